// Folder composites: source search, layout, disk files, one generation per folder, invalidation,
// and composites whose tiles were withdrawn.
#include "thumbnails/FolderPreviewCache.h"

#include "platform/notifications/NotificationNames.h"
#include "support/MainQueuePump.h"
#include "thumbnails/FolderPreviewFile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>

namespace fq {
namespace {

class TileLevels : public ThumbnailLevelSource
{
public:
    // No level ever counts as cached, so each tile has to come through generateTinyLevel, where it
    // is counted.
    bool isCacheValid(const QString &, Resolution) override { return false; }
    QImage cachedImage(const QString &, Resolution) override { return {}; }
    // The completion runs on the calling thread before this returns. Its second argument tells a
    // withdrawn job from one that ran.
    void generateTinyLevel(const QString &path, const QList<Resolution> &,
        std::function<void(const QImage &, bool)> completion) override
    {
        ++generated;
        // A withdrawn job answers with a null image and true. It has already been counted above,
        // so the counter holds calls, not delivered tiles.
        if (withdraw.contains(QFileInfo(path).fileName())) {
            completion({}, true);
            return;
        }
        QImage tile(256, 192, QImage::Format_ARGB32_Premultiplied);
        tile.fill(colour);
        completion(tile, false);
    }
    // Bare file names, not paths. The tests change this and the colour only between requests, when
    // no generation is running.
    QSet<QString> withdraw;
    QColor colour = Qt::red;
    std::atomic<int> generated { 0 };
};

// The file stays empty because the fake source never opens it; only its name, its place and its
// fresh modification time matter.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}

// The cache is built from the levels and the disk folder, so it is declared after both and goes
// away before them.
struct PreviewFixture : ::testing::Test {
    QTemporaryDir root;
    QTemporaryDir disk;
    std::shared_ptr<TileLevels> levels = std::make_shared<TileLevels>();
    std::shared_ptr<FolderPreviewCache> cache = FolderPreviewCache::create(levels, disk.path(), nullptr);

    QString folder(const QString &name) { return QDir(root.path()).filePath(name); }

    // Requests and waits on the main queue for the answer.
    QImage request(const QString &path)
    {
        bool done = false;
        QImage result;
        cache->requestPreview(path, false, [&](const QImage &image) {
            result = image;
            done = true;
        });
        // EXPECT is used because an ASSERT cannot return from a function with a result. A null
        // image therefore means an empty answer, or a timeout that has already been recorded as a
        // failure.
        EXPECT_TRUE(test::pumpMainQueueUntil([&] { return done; }));
        return result;
    }
};

TEST(FolderPreviewSort, NaturalCaseInsensitiveOrder)
{
    // Digits compare by value, so 2 comes before 10, and case is ignored; in plain byte order
    // IMG2.jpg would come before b.jpg.
    QStringList names { "/f/img10.jpg", "/f/IMG2.jpg", "/f/img1.jpg", "/f/b.jpg" };
    FolderPreviewCache::sortURLsByName(names);
    EXPECT_EQ(names, (QStringList { "/f/b.jpg", "/f/img1.jpg", "/f/IMG2.jpg", "/f/img10.jpg" }));
}

TEST_F(PreviewFixture, SourcesAreSearchedTwoLevelsDownNearestFirst)
{
    // This image is in a folder two levels below "deep", the last depth that is searched. The one
    // under "deeper" sits a level further down and must not be found.
    touch(folder("deep/a/b/img.jpg"));
    touch(folder("deeper/a/b/c/img.jpg"));
    // Created out of order, with a 10 among them. Only four sources are kept, so the list has to
    // be sorted by number before it is cut: by text, p10 would come second and p4 would be lost.
    for (int i : { 1, 2, 10, 3, 4, 5 })
        touch(folder(QStringLiteral("six/p%1.jpg").arg(i)));
    touch(folder("six/notes.txt"));
    EXPECT_EQ(FolderPreviewCache::collectSources(folder("deep"))->size(), 1);
    EXPECT_TRUE(FolderPreviewCache::collectSources(folder("deeper"))->isEmpty());
    const QStringList six = *FolderPreviewCache::collectSources(folder("six"));
    ASSERT_EQ(six.size(), 4);
    EXPECT_TRUE(six[1].endsWith("p2.jpg"));
    EXPECT_TRUE(six[3].endsWith("p4.jpg"));
    // A folder that cannot be listed gives no value, while one without images gives an empty list.
    // The difference matters: the empty folder is known as such after one request, the unlisted
    // one only after repeated failures.
    EXPECT_FALSE(FolderPreviewCache::collectSources(folder("missing")));

    EXPECT_FALSE(request(folder("deep")).isNull());
    EXPECT_TRUE(request(folder("deeper")).isNull());
    EXPECT_TRUE(cache->isKnownEmpty(folder("deeper")));
}

TEST_F(PreviewFixture, OneImageFillsOnlyTheUpperLeftTile)
{
    touch(folder("one/a.jpg"));
    const QImage composite = request(folder("one"));
    ASSERT_EQ(composite.size(), QSize(512, 512));
    // Each quarter of the 512-pixel square is probed near its middle. The bound of 240 rather than
    // 255 leaves room for small colour changes from scaling.
    EXPECT_GT(composite.pixelColor(120, 120).red(), 240);
    EXPECT_EQ(composite.pixelColor(390, 120).alpha(), 0);
    EXPECT_EQ(composite.pixelColor(120, 390).alpha(), 0);
    // The corner stays transparent too, so the tile does not reach the edge of the composite.
    EXPECT_EQ(composite.pixelColor(2, 2).alpha(), 0);
    EXPECT_TRUE(QFile::exists(cache->diskURL(folder("one"))));
    // A second cache finds the file.
    auto again = FolderPreviewCache::create(levels, disk.path(), nullptr);
    bool done = false;
    QImage fromDisk;
    again->requestPreview(folder("one"), false, [&](const QImage &image) { fromDisk = image; done = true; });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return done; }));
    ASSERT_FALSE(fromDisk.isNull());
    // The unused quarter must still be transparent after writing and reading, so the file format
    // has to keep alpha.
    EXPECT_EQ(fromDisk.pixelColor(390, 120).alpha(), 0);
}

TEST_F(PreviewFixture, TwoRequestsOneGenerationAnsweredInOrder)
{
    touch(folder("pair/a.jpg"));
    QList<int> order;
    cache->requestPreview(folder("pair"), false, [&](const QImage &) { order << 1; });
    // Made before the main queue has run, so the first request has not been answered yet; this one
    // joins its generation instead of starting another.
    cache->requestPreview(folder("pair"), false, [&](const QImage &) { order << 2; });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (QList<int> { 1, 2 }));
    // The folder holds one image, so one generation asks for exactly one tile; a second generation
    // would make it two.
    EXPECT_EQ(levels->generated.load(), 1);
    // Known now: answered at once on the caller's thread.
    bool immediate = false;
    cache->requestPreview(folder("pair"), false, [&](const QImage &image) { immediate = !image.isNull(); });
    EXPECT_TRUE(immediate);
}

TEST_F(PreviewFixture, StaleDiskFileIsNotUsed)
{
    touch(folder("stale/a.jpg"));
    QImage old(512, 512, QImage::Format_ARGB32_Premultiplied);
    // Blue in the old file and red from the source make it visible which of the two was used.
    old.fill(Qt::blue);
    ASSERT_TRUE(folderpreviewfile::write(cache->diskURL(folder("stale")), old));
    QFile file(cache->diskURL(folder("stale")));
    // The file must be open for its time to be set. WriteOnly alone would empty it, and the test
    // would then check a broken file instead of an old one.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Two days back makes the preview older than the image touched a moment ago.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
    file.close();
    const QImage composite = request(folder("stale"));
    const QColor centre = composite.pixelColor(120, 120);
    EXPECT_GT(centre.red(), 240);
    EXPECT_LT(centre.blue(), 16);
}

// A folder change withdraws queued prefetch jobs: the composite must not be kept with holes, and
// the folder must not be given up because of it.
TEST_F(PreviewFixture, WithdrawnTilesAreNeitherStoredNorFailures)
{
    touch(folder("partial/a.jpg"));
    touch(folder("partial/b.jpg"));
    levels->withdraw.insert("b.jpg");
    // One tile arrives and the other is withdrawn. The whole request is then answered with null,
    // and nothing is kept in memory or on disk.
    EXPECT_TRUE(request(folder("partial")).isNull());
    EXPECT_TRUE(cache->cachedPreview(folder("partial")).isNull());
    EXPECT_FALSE(QFile::exists(cache->diskURL(folder("partial"))));
    EXPECT_EQ(cache->failedAttempts(folder("partial")), 0);

    // Now no tile arrives at all. Four requests are one more than the three failures after which a
    // folder is given up, so withdrawals counted as failures would show.
    levels->withdraw.insert("a.jpg");
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(request(folder("partial")).isNull());
    EXPECT_FALSE(cache->isKnownEmpty(folder("partial")));
    EXPECT_EQ(cache->failedAttempts(folder("partial")), 0);

    levels->withdraw.clear();
    const QImage whole = request(folder("partial"));
    ASSERT_FALSE(whole.isNull());
    // This point lies in the upper right quarter, the tile of b.jpg, so the rebuilt composite has
    // no hole.
    EXPECT_GT(whole.pixelColor(390, 120).red(), 240);
}

TEST_F(PreviewFixture, ListingFailuresGiveUpAfterThree)
{
    // The folder is never created, so each listing fails. request waits for its answer every time,
    // which keeps the three attempts from merging into one generation.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(request(folder("gone")).isNull());
    EXPECT_TRUE(cache->isKnownEmpty(folder("gone")));
    EXPECT_EQ(cache->failedAttempts(folder("gone")), 3);
}

TEST_F(PreviewFixture, ChangedSourceRebuildsAndAnnounces)
{
    touch(folder("live/a.jpg"));
    // The composite must exist first: only a folder whose sources are known can be matched to a
    // changed image.
    ASSERT_FALSE(request(folder("live")).isNull());
    QStringList announced;
    auto token = NotificationCenter::defaultCenter().addObserver(notification::TWFolderPreviewDidChange, nullptr,
        [&](const Notification &note) { announced << note.userInfo.value(QStringLiteral("path")).toString(); });
    // A new colour distinguishes the rebuilt composite from the first one.
    levels->colour = Qt::green;
    // An image beside the folder, not in it. It is posted first, so a rebuild caused by it would
    // add an extra entry to the announced list.
    NotificationCenter::defaultCenter().post(notification::CacheInvalidated, nullptr,
        { { QStringLiteral("imageURL"), folder("unrelated.jpg") } });
    NotificationCenter::defaultCenter().post(notification::CacheInvalidated, nullptr,
        { { QStringLiteral("imageURL"), folder("live/a.jpg") } });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !announced.isEmpty(); }));
    EXPECT_EQ(announced, QStringList { folder("live") });
    // By the time of the announcement the new composite is already in memory, so an observer can
    // fetch it without another request.
    EXPECT_GT(cache->cachedPreview(folder("live")).pixelColor(120, 120).green(), 240);
    // The observer writes to a local list by reference and must be gone before that list is.
    NotificationCenter::defaultCenter().removeObserver(token);
}

} // namespace
} // namespace fq
