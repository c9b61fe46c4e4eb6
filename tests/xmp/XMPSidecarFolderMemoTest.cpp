// The folder memos through this program's own sidecar writes and removals: they follow the change
// without listing the folder again, and a change made by another program still shows.
#include "SidecarTestSupport.h"

#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPSidecarState.h"
#include "xmp/XMPWriter.h"

#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace fq {
namespace {

using test::SidecarFolder;

// What a look-up sees of the folder: every sidecar and the one name answering for each stem.
std::pair<QStringList, std::map<QString, QString>> seenListing(const QString &folder)
{
    const detail::FolderSidecarListing listing = detail::folderSidecarListing(folder);
    std::map<QString, QString> byStem;
    for (const auto &[stem, name] : listing.byStem)
        byStem.emplace(stem.toLower(), name);
    return { listing.sidecars, byStem };
}

class XMPSidecarFolderMemoTest : public ::testing::Test
{
protected:
    void SetUp() override { XMPSidecarManager::invalidateAllMemos(); }
    void TearDown() override { XMPSidecarManager::invalidateAllMemos(); }

    // The listing a fresh read of the folder gives, memos left as they were found.
    std::pair<QStringList, std::map<QString, QString>> freshListing() const
    {
        const auto held = seenListing(folder.path());
        XMPSidecarManager::invalidateAllMemos();
        auto fresh = seenListing(folder.path());
        EXPECT_EQ(held, fresh) << "the held listing drifted from the disk";
        return fresh;
    }

    SidecarFolder folder;
    XMPSidecarManager manager;
};

TEST_F(XMPSidecarFolderMemoTest, ManyWritesIntoOneFolderListItOnce)
{
    constexpr int count = 60;
    QStringList images;
    for (int index = 0; index < count; ++index)
        images.append(folder.touch(QStringLiteral("IMG_%1.JPG").arg(index, 4, 10, QLatin1Char('0'))));
    // A raw twin makes the JPEG's sidecar name depend on the stem index too.
    const QString raw = folder.touch(QStringLiteral("IMG_0000.CR2"));

    EXPECT_FALSE(manager.findSidecar(images.first()));
    const qint64 listed = detail::folderListingsForTesting();
    for (const QString &image : std::as_const(images)) {
        ASSERT_FALSE(manager.findSidecar(image));
        ASSERT_TRUE(XMPWriter::writeSidecar(test::ratingOnly(3), image));
        ASSERT_TRUE(manager.findSidecar(image));
    }
    EXPECT_LE(detail::folderListingsForTesting() - listed, 1) << "listed once per write";

    EXPECT_EQ(manager.findSidecar(images.first()), folder.file(QStringLiteral("IMG_0000.JPG.xmp")));
    EXPECT_EQ(manager.findSidecar(images.last()), folder.file(QStringLiteral("IMG_0059.xmp")));
    EXPECT_FALSE(manager.findSidecar(raw));
    EXPECT_EQ(freshListing().first.size(), count);
}

TEST_F(XMPSidecarFolderMemoTest, ThreadsLookingUpInOneFolderTogetherListItAsOneThreadDoes)
{
    // The grid's workers look up the sidecars of a large folder's images all at once.
    const auto fill = [](const SidecarFolder &into) {
        QStringList images;
        for (int index = 0; index < 3000; ++index)
            images.append(into.touch(QStringLiteral("IMG_%1.JPG").arg(index, 5, 10, QLatin1Char('0'))));
        return images;
    };
    const QStringList alone = fill(folder);
    qint64 before = detail::folderListingsForTesting();
    EXPECT_FALSE(manager.findSidecar(alone.first()));
    const qint64 once = detail::folderListingsForTesting() - before;
    ASSERT_GT(once, 0);

    SidecarFolder other;
    const QStringList images = fill(other);
    constexpr int threads = 8;
    std::latch start(threads);
    std::vector<std::thread> workers;
    before = detail::folderListingsForTesting();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            XMPSidecarManager own;
            start.arrive_and_wait();
            EXPECT_FALSE(own.findSidecar(images[t * 100]));
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_EQ(detail::folderListingsForTesting() - before, once);
}

TEST_F(XMPSidecarFolderMemoTest, AnotherProgramsSidecarStillShows)
{
    const QString first = folder.touch(QStringLiteral("A.JPG"));
    const QString second = folder.touch(QStringLiteral("B.JPG"));
    const QString third = folder.touch(QStringLiteral("C.JPG"));
    ASSERT_TRUE(XMPWriter::writeSidecar(test::ratingOnly(1), first));
    EXPECT_TRUE(manager.findSidecar(first));

    // Written after the memo was current; the folder's time moves as any other program's write
    // moves it (set outright, so that the test does not depend on the clock's granularity).
    folder.write(QStringLiteral("B.xmp"), QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"));
    SidecarFolder::setModificationTime(folder.path(), 1000);
    EXPECT_EQ(manager.findSidecar(second), folder.file(QStringLiteral("B.xmp")));

    // A foreign write just before one of ours: our change must not hide it.
    folder.write(QStringLiteral("C.xmp"), QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"));
    SidecarFolder::setModificationTime(folder.path(), 2000);
    ASSERT_TRUE(XMPWriter::writeSidecar(test::ratingOnly(2), first));
    EXPECT_EQ(manager.findSidecar(third), folder.file(QStringLiteral("C.xmp")));
    EXPECT_EQ(freshListing().first.size(), 3);
}

// Own changes applied to a current memo, each compared with a fresh read of the folder: names in
// either case for one stem, the first in name order answering for it, and removals.
TEST_F(XMPSidecarFolderMemoTest, OwnChangesMatchAFreshListing)
{
    struct Step {
        const char *name;
        bool remove;
    };
    const QList<Step> steps {
        { "m.xmp", false },
        { "M.xmp", false }, // sorts first: answers for the stem now
        { "a.XMP", false },
        { "notes.txt", false }, // not a sidecar: only the time moves
        { "M.xmp", true }, // the other name of the stem takes over
        { "m.xmp", true },
        { "missing.xmp", true },
    };
    folder.touch(QStringLiteral("seed.jpg"));
    for (const Step &step : steps) {
        const QString path = folder.file(QString::fromLatin1(step.name));
        seenListing(folder.path()); // current before the change
        const qint64 listed = detail::folderListingsForTesting();
        {
            const detail::OwnSidecarChange change(path);
            if (step.remove)
                QFile::remove(path);
            else
                folder.touch(QString::fromLatin1(step.name));
        }
        const auto held = seenListing(folder.path());
        EXPECT_EQ(detail::folderListingsForTesting(), listed) << step.name;
        EXPECT_EQ(held, freshListing()) << step.name;
    }
    EXPECT_EQ(freshListing().first, QStringList { folder.file(QStringLiteral("a.XMP")) });
}

TEST_F(XMPSidecarFolderMemoTest, RemovalIsSeenAndImageMemoDropStillRereads)
{
    const QString image = folder.touch(QStringLiteral("P.JPG"));
    ASSERT_TRUE(XMPWriter::writeSidecar(test::ratingOnly(4), image));
    const QString sidecar = *manager.findSidecar(image);
    {
        const detail::OwnSidecarChange change(sidecar);
        ASSERT_TRUE(QFile::remove(sidecar));
    }
    EXPECT_FALSE(manager.findSidecar(image));

    // A listing that did not come from an own change is dropped with the image's memo, even when
    // the folder's time did not move (a change inside one tick of the clock).
    XMPSidecarManager::invalidateAllMemos();
    EXPECT_FALSE(manager.findSidecar(image));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(folder.path()).constData(), &before), 0);
    folder.write(QStringLiteral("P.xmp"), QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"));
    const struct timespec times[2] { before.st_atim, before.st_mtim };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder.path()).constData(), times, 0), 0);
    XMPSidecarManager::invalidateMemo(image);
    EXPECT_EQ(manager.findSidecar(image), folder.file(QStringLiteral("P.xmp")));
}

} // namespace
} // namespace fq
