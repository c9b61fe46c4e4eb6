// The indexer's three feeds from the browsing model: a browsed folder, the whole catalog and a
// disk that comes or goes, with indexing switched on and off.
#include "search/SearchIndexer.h"

#include "browser/BrowserHooks.h"
#include "platform/defaults/Defaults.h"
#include "platform/volumes/Volumes.h"
#include "search/SearchIndex.h"
#include "search/SearchModelInterpretation.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace fq {
namespace {

// Drives a SearchIndexer over a real SearchIndex in a temporary directory and checks the rows that
// result. Items go in through ingestFolder, ingestFiles, reconcileCatalog or setVolumeAvailable,
// and row() flushes the indexer before it reads the index, so an assertion sees finished work.
// Progress comes back by way of the main queue, so the test for it pumps that queue instead.
// Defaults, browser hooks and the mount table are shared by the whole process; the fixture gives
// each test its own defaults store and undoes the other overrides afterwards.
const QDateTime kWhen = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// The size of 1234 bytes is there to be ignored: the first test expects 0 in the index for such an
// item, so a size taken over from the listing would show up.
BrowserItem imageItem(const QString &path)
{
    return BrowserItem::image(ImageFile::make(path, QUuid(), kWhen, qint64(1234)));
}

// Owns one index and one indexer per test. The indexer is given a bare pointer to the index, so
// the index is made first and destroyed last.
class SearchIndexerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The indexing switches live in Defaults. An empty store of its own lets a test check that
        // a key is absent until a switch is written.
        Defaults::setStoreForTesting(m_dir.filePath(QStringLiteral("defaults.ini")));
        m_index = std::make_unique<SearchIndex>(m_dir.filePath(QStringLiteral("search.sqlite")));
        m_indexer = std::make_unique<SearchIndexer>(m_index.get());
        SearchIndexer::Environment environment;
        // Replaces the waiting of the indexer's passes, so tests do not take real time. The mutex
        // lets the passes call this from a thread other than the test's.
        environment.sleep = [this](double seconds) {
            const std::lock_guard guard(m_sleepsLock);
            m_sleeps.append(seconds);
        };
        m_indexer->setEnvironment(environment);
    }
    void TearDown() override
    {
        // Hooks go first: start() connects the browsing model's hook to this indexer, and a hook
        // left in place would outlive it.
        BrowserHooks::resetForTesting();
        m_indexer.reset();
        m_index.reset();
        volumes::setMountInfoForTesting(std::nullopt);
        volumes::setFileSystemRootForTesting(std::nullopt);
    }
    // Flushes before looking up, so work queued by an earlier call is already in the index. The
    // result is empty when the path has no row, which is how tests check for removal.
    std::optional<SearchIndex::IndexedImage> row(const QString &path)
    {
        m_indexer->flushForTesting();
        return m_index->indexedImage(path);
    }

    QList<double> sleeps()
    {
        const std::lock_guard guard(m_sleepsLock);
        return m_sleeps;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<SearchIndex> m_index;
    std::unique_ptr<SearchIndexer> m_indexer;
    std::mutex m_sleepsLock;
    QList<double> m_sleeps; // what the passes waited, instead of waiting
};

TEST_F(SearchIndexerTest, ABrowsedFolderIsIndexedAndServedFirst)
{
    // Reached through the browsing model's hook once started.
    m_indexer->start();
    // The folder is handed over with a trailing slash, yet the root stored with the row has none.
    BrowserHooks::call(BrowserHooks::ingestFolder, QStringLiteral("/home/a/One/"),
        QList<BrowserItem> { BrowserItem::folder(QStringLiteral("/home/a/One/Sub")), imageItem("/home/a/One/x.jpg") });
    const auto x = row(QStringLiteral("/home/a/One/x.jpg"));
    ASSERT_TRUE(x);
    EXPECT_EQ(x->rootPath, QStringLiteral("/home/a/One"));
    EXPECT_EQ(x->fileMTime, 1'700'000'000.0);
    EXPECT_EQ(x->fileSize, 0) << "the listing's size is not handed over";
    EXPECT_FALSE(row(QStringLiteral("/home/a/One/Sub")));

    // Together with the hook call above, the folders arrive as One, Two, Three, One, Four.
    for (const char *folder : { "/home/a/Two", "/home/a/Three", "/home/a/One", "/home/a/Four" })
        m_indexer->ingestFolder(QString::fromUtf8(folder), { imageItem(QString::fromUtf8(folder) + "/y.jpg") });
    // A listing without images does not enter the priority list, so Empty is missing from the
    // result below.
    m_indexer->ingestFolder(QStringLiteral("/home/a/Empty"), { BrowserItem::folder(QStringLiteral("/home/a/Empty/s")) });
    // Newest first, without repeats, and three at most: the second visit moves One ahead of Three,
    // then Four goes in front, and Two drops off the end.
    EXPECT_EQ(m_indexer->priorityPrefixes(),
        (QStringList { QStringLiteral("/home/a/Four"), QStringLiteral("/home/a/One"), QStringLiteral("/home/a/Three") }));
}

TEST_F(SearchIndexerTest, FilesRenamedOrDeletedOutsideTheProgramLeaveWithTheNextListing)
{
    // The last three paths are near misses for the folder /p/One: one lies in a subfolder, one in
    // a folder whose name merely starts the same, and "/p/Onf" is what "/p/One" becomes when its
    // last letter is raised by one, the edge of a text range over that prefix.
    const QStringList before { "/p/One/a.jpg", "/p/One/b.jpg", "/p/One/c.jpg", "/p/One/Sub/d.jpg", "/p/One2/e.jpg",
        "/p/Onf.jpg" };
    for (const QString &path : before)
        m_indexer->ingestFolder(path.left(path.lastIndexOf(u'/')), { imageItem(path) });
    // b.jpg was deleted and c.jpg renamed while the program looked away.
    m_indexer->ingestFolder(QStringLiteral("/p/One"), { imageItem("/p/One/a.jpg"), imageItem("/p/One/c2.jpg") });
    // A listing speaks only for the files directly in its folder, so the subfolder's row and both
    // lookalikes survive the new listing of /p/One.
    for (const char *path : { "/p/One/a.jpg", "/p/One/c2.jpg", "/p/One/Sub/d.jpg", "/p/One2/e.jpg", "/p/Onf.jpg" })
        EXPECT_TRUE(row(QString::fromUtf8(path))) << path;
    for (const char *path : { "/p/One/b.jpg", "/p/One/c.jpg" })
        EXPECT_FALSE(row(QString::fromUtf8(path))) << path;
    // One file indexed again is no listing: its neighbours stay.
    m_indexer->ingestFiles(QStringLiteral("/p/One"), { imageItem("/p/One/a.jpg") });
    EXPECT_TRUE(row(QStringLiteral("/p/One/c2.jpg")));
    // The folder's last image went: its listing holds only a subfolder, and its rows go too.
    m_indexer->ingestFolder(QStringLiteral("/p/One2"), { BrowserItem::folder(QStringLiteral("/p/One2/Later")) });
    EXPECT_FALSE(row(QStringLiteral("/p/One2/e.jpg")));
    EXPECT_TRUE(row(QStringLiteral("/p/One/Sub/d.jpg")));
}

TEST_F(SearchIndexerTest, TheCatalogDecidesRootsAndWhatAnUnpluggedDiskKeeps)
{
    // Moves the file system root into the temporary directory, so that the mount points under
    // /media are folders the test can create.
    volumes::setFileSystemRootForTesting(m_dir.path());
    const QString card = m_dir.path() + QStringLiteral("/media/u/Card");
    const QString gone = m_dir.path() + QStringLiteral("/media/u/Gone");
    // Only the card's folder is made. The other disk has neither a folder nor a line in the mount
    // table, which makes it the unplugged one.
    QDir().mkpath(card);
    volumes::setMountInfoForTesting("28 1 8:2 / / rw - ext4 /dev/sda2 rw\n90 28 8:17 / " + QFile::encodeName(card)
        + " rw - exfat /dev/sdq1 rw\n");
    // Photos is a textual prefix of Photos2. A root has to match whole path components, or a.jpg
    // in Photos2 could be filed under Photos.
    const QStringList roots { QStringLiteral("/home/a/Photos"), QStringLiteral("/home/a/Photos2"), card, gone };
    const auto image = [](const QString &path) { return ImageFile::make(path, QUuid(), kWhen, qint64(5)); };
    m_indexer->reconcileCatalog({ image("/home/a/Photos2/a.jpg"), image("/home/a/Photos/b.jpg"), image(card + "/c.jpg"),
                                    image(card + "/old.jpg"), image(gone + "/d.jpg") },
        roots);
    EXPECT_EQ(row(QStringLiteral("/home/a/Photos2/a.jpg"))->rootPath, QStringLiteral("/home/a/Photos2"));
    EXPECT_EQ(row(QStringLiteral("/home/a/Photos/b.jpg"))->rootPath, QStringLiteral("/home/a/Photos"));
    EXPECT_EQ(row(card + "/c.jpg")->mountPoint, card);

    // The next catalog misses a file of the mounted card (deleted) and the file of the disk that is
    // not mounted (kept, unavailable).
    m_indexer->reconcileCatalog({ image("/home/a/Photos2/a.jpg"), image("/home/a/Photos/b.jpg"), image(card + "/c.jpg") }, roots);
    EXPECT_FALSE(row(card + "/old.jpg"));
    const auto d = row(gone + "/d.jpg");
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->available);

    // An empty catalog is never taken for "every file is gone".
    m_indexer->reconcileCatalog({}, roots);
    EXPECT_TRUE(row(QStringLiteral("/home/a/Photos/b.jpg")));

    // The disk comes back.
    QDir().mkpath(gone);
    // The text replaces the whole mount table, so the system disk and the card are listed again
    // beside the returning disk.
    volumes::setMountInfoForTesting("28 1 8:2 / / rw - ext4 /dev/sda2 rw\n90 28 8:17 / " + QFile::encodeName(card)
        + " rw - exfat /dev/sdq1 rw\n91 28 8:18 / " + QFile::encodeName(gone) + " rw - exfat /dev/sdr1 rw\n");
    // The row comes back without a new catalog: d.jpg was missing from the last one that had
    // images, and the kept row only has its availability turned on again.
    m_indexer->setVolumeAvailable(gone, true);
    EXPECT_TRUE(row(gone + "/d.jpg")->available);
}

TEST_F(SearchIndexerTest, WhileIndexingIsOffOnlyAvailabilityFollows)
{
    m_indexer->ingestFolder(QStringLiteral("/media/u/X"), { imageItem("/media/u/X/a.jpg") });
    // Besides checking the row, this flushes the first listing, so its work is finished before
    // indexing is switched off.
    ASSERT_TRUE(row(QStringLiteral("/media/u/X/a.jpg")));
    Defaults::shared().setValue(QStringLiteral("TWSearchIndexingEnabled"), false);
    ASSERT_FALSE(SearchIndexer::isIndexingEnabled());

    m_indexer->ingestFolder(QStringLiteral("/home/a"), { imageItem("/home/a/new.jpg") });
    m_indexer->reconcileCatalog({ ImageFile::make("/home/a/other.jpg", QUuid(), kWhen, qint64(1)) }, { "/home/a" });
    // Still acts while indexing is off, unlike the two calls before it: the existing row is marked
    // unavailable, not removed.
    m_indexer->setVolumeAvailable(QStringLiteral("/media/u/X"), false);
    EXPECT_FALSE(row(QStringLiteral("/home/a/new.jpg")));
    EXPECT_FALSE(row(QStringLiteral("/home/a/other.jpg")));
    EXPECT_FALSE(row(QStringLiteral("/media/u/X/a.jpg"))->available);
    // The folder listed while indexing was off has not joined the priority list either.
    EXPECT_EQ(m_indexer->priorityPrefixes(), QStringList { QStringLiteral("/media/u/X") });
}

TEST_F(SearchIndexerTest, ProgressFollowsTheIndexAndTheRebuilds)
{
    int catalogRebuilds = 0;
    m_indexer->setCatalogRebuilder([&] { ++catalogRebuilds; });
    int published = 0;
    QObject::connect(m_indexer.get(), &SearchIndexer::progressChanged, [&] { ++published; });
    m_indexer->ingestFolder(QStringLiteral("/home/a/One"),
        { imageItem("/home/a/One/1.jpg"), imageItem("/home/a/One/2.jpg"), imageItem("/home/a/One/3.jpg") });
    // Progress is updated from the main queue, so reading it straight after a call could give the
    // old value. This pumps the queue until the wanted total appears.
    const auto progressReaches = [&](qint64 total) {
        return test::pumpMainQueueUntil([&] { return m_indexer->progress().total == total; });
    };
    ASSERT_TRUE(progressReaches(3));
    EXPECT_EQ(m_indexer->progress().available, 3);
    EXPECT_EQ(m_indexer->progress().done, 0) << "no metadata read yet";
    EXPECT_TRUE(m_indexer->progress().visionEnabled);

    m_indexer->rebuildVisionIndex();
    m_indexer->flushForTesting();
    EXPECT_EQ(m_index->rowCount(), 3) << "only the analysis is forgotten";

    m_indexer->rebuildIndex();
    ASSERT_TRUE(progressReaches(0));
    EXPECT_EQ(m_index->rowCount(), 0);
    // The rebuilder is also reached through the main queue, hence the wait. The index is emptied
    // first and relies on this callback to have the catalog supplied again.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return catalogRebuilds == 1; }));
    // A lower bound, as changes may be announced more than once: the total went from 0 to 3 and
    // back to 0, which takes at least two signals.
    EXPECT_GE(published, 2);
}

TEST_F(SearchIndexerTest, SwitchesAreWrittenAndAnalysisIsOffWithIndexing)
{
    Defaults &defaults = Defaults::shared();
    EXPECT_TRUE(SearchIndexer::isIndexingEnabled());
    EXPECT_TRUE(SearchIndexer::isVisionEnabled());
    EXPECT_FALSE(defaults.contains(QStringLiteral("TWSearchIndexingEnabled")));

    m_indexer->setIndexingEnabled(false);
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("TWSearchIndexingEnabled")));
    // Analysis counts as on only when both switches are. Here it reads as off because of indexing,
    // while its own key stays unwritten.
    EXPECT_FALSE(SearchIndexer::isVisionEnabled());
    EXPECT_FALSE(defaults.contains(QStringLiteral("TWSearchVisionEnabled")));
    // Writes the analysis switch while indexing is off. Turning indexing on again then leaves
    // analysis off, so the user's choice is not lost.
    m_indexer->setVisionEnabled(false);
    m_indexer->setIndexingEnabled(true);
    EXPECT_FALSE(SearchIndexer::isVisionEnabled());

    EXPECT_TRUE(isModelInterpretationEnabled());
    defaults.setValue(QStringLiteral("TWSearchModelInterpretation"), false);
    EXPECT_FALSE(isModelInterpretationEnabled());
    EXPECT_FALSE(modelSearchAvailabilityMessage(ModelSearchAvailability::available));
    // Interpretation has just been switched off, so the current state is one that has a message,
    // while "available" above has none.
    EXPECT_TRUE(modelSearchAvailabilityMessage(modelSearchAvailability()));
}

} // namespace
} // namespace fq
