// Favourite previews: file names, layouts, scans, persistence and folded forced refreshes.
#include "thumbnails/FavoriteThumbnailStore.h"

#include "platform/dispatch/DispatchSemaphore.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

namespace fq {
namespace {

// Tiles in one colour per file name, from the cached 256-pixel level.
class ColourLevels : public ThumbnailLevelSource
{
public:
    // The requested resolution is ignored, and a name missing from the table gives a grey tile, so
    // tests that only count files need not set any colours.
    QImage cachedImage(const QString &path, Resolution) override
    {
        QImage tile(200, 200, QImage::Format_ARGB32_Premultiplied);
        tile.fill(colours.value(QFileInfo(path).fileName(), Qt::gray));
        return tile;
    }
    // Keyed by bare file name, without the folder, so two files of the same name in different
    // folders share a colour.
    QHash<QString, QColor> colours;
};

// A larger age means an older file, which is what decides the newest-first order of the tiles. The
// assertion only leaves this helper, so a failed open is recorded but the calling test goes on.
void writeFile(const QString &path, int bytes, int ageSeconds)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
    // The bytes have to be written out before the time is set, because a buffered write at close
    // would move the modification time back to now.
    file.flush();
    file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
}

// The store is declared last because it is built from the levels and the disk folder; it is
// therefore also destroyed before the temporary folders are removed.
struct FavouriteFixture : ::testing::Test {
    QTemporaryDir root;
    QTemporaryDir disk;
    std::shared_ptr<ColourLevels> levels = std::make_shared<ColourLevels>();
    FavoriteThumbnailStore store { levels, disk.path(), nullptr };

    QString path(const QString &name) { return QDir(root.path()).filePath(name); }
    // The empty sync lets work already on the store's queue finish, and the pump then runs what
    // that work posted to the main queue. A folder that already has a count meets the condition at
    // once, so this only waits for a first result.
    void settle(const QString &folder)
    {
        ASSERT_TRUE(test::pumpMainQueueUntil([&] {
            store.queue().sync([] { });
            return store.photoCount(folder).has_value();
        }));
    }
};

TEST(FavoritePreviewNames, HashAndKeys)
{
    // The hash, padded to sixteen hex digits, is also the file name expected from diskURL below. A
    // different hash would no longer find previews already on disk.
    EXPECT_EQ(QStringLiteral("%1").arg(FavoriteThumbnailStore::previewPathHash("/a"), 16, 16, QLatin1Char('0')),
        QStringLiteral("9af44a00c5bee5df"));
    FavoriteThumbnailStore store(ThumbnailLevelSource::idle(), QStringLiteral("/tmp/x"), nullptr);
    EXPECT_EQ(store.diskURL(QStringLiteral("/a/")), QStringLiteral("/tmp/x/9af44a00c5bee5df"));
    // Paths are normalised before hashing: "/b/../a/." and "/a/" both reduce to "/a" and so share
    // one file.
    EXPECT_EQ(store.diskURL(QStringLiteral("/b/../a/.")), store.diskURL(QStringLiteral("/a")));
}

TEST(FavoritePreviewLayouts, ByTileCount)
{
    EXPECT_EQ(FavoriteThumbnailStore::favoriteCompositeLayouts(1), QList<QRect> { QRect(0, 0, 256, 256) });
    // The second of three tiles starts at x = 131 and is 125 wide, so it ends exactly at 256; its
    // height of 125 leaves the space below it for the third.
    EXPECT_EQ(FavoriteThumbnailStore::favoriteCompositeLayouts(3)[1], QRect(131, 0, 125, 125));
    // More than four images still give four tiles.
    EXPECT_EQ(FavoriteThumbnailStore::favoriteCompositeLayouts(6).size(), 4);
}

TEST_F(FavouriteFixture, ThreeImagesNewestLeftThenStacked)
{
    levels->colours = { { "new.jpg", Qt::red }, { "mid.jpg", Qt::green }, { "old.jpg", Qt::blue } };
    writeFile(path("fav/old.jpg"), 10, 300);
    writeFile(path("fav/mid.jpg"), 20, 200);
    writeFile(path("fav/new.jpg"), 30, 100);
    // Younger than every image directly in the folder, so it would take the left tile if
    // subfolders fed the composite. It only adds to the totals.
    writeFile(path("fav/sub/deep.jpg"), 40, 50);
    writeFile(path("fav/readme.txt"), 50, 10);
    store.refreshPreview(path("fav"), true);
    settle(path("fav"));
    const QImage image = store.previewImage(path("fav"));
    ASSERT_EQ(image.size(), QSize(256, 256));
    // Row 128 lies below the upper right tile, which ends at 125, so red here shows that the left
    // tile runs down the full height.
    EXPECT_EQ(image.pixelColor(60, 128), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(190, 60), QColor(Qt::green));
    EXPECT_EQ(image.pixelColor(190, 190), QColor(Qt::blue));
    EXPECT_EQ(*store.photoCount(path("fav")), 4);
    // The four images add up to 10 + 20 + 30 + 40 = 100 bytes; the 50 of the text file are left
    // out.
    EXPECT_EQ(*store.totalBytes(path("fav")), 100);
    // settle only waits for the count in memory, so the files on disk are waited for separately.
    // Without the second wait the next line could dereference an empty optional.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return QFile::exists(store.diskURL(path("fav")) + ".png"); }));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return store.loadPersistedCounts(path("fav")).has_value(); }));
    EXPECT_EQ(store.loadPersistedCounts(path("fav"))->first, 4);
}

TEST_F(FavouriteFixture, ImagesOnlyInSubfoldersAndSinglePhotos)
{
    writeFile(path("nested/a/one.jpg"), 7, 10);
    store.refreshPreview(path("nested"), true);
    settle(path("nested"));
    // No image lies directly in the folder, so there is no composite, yet the count and size below
    // still take in the subfolder.
    EXPECT_TRUE(store.previewImage(path("nested")).isNull());
    EXPECT_EQ(*store.photoCount(path("nested")), 1);
    EXPECT_EQ(*store.totalBytes(path("nested")), 7);

    levels->colours = { { "solo.jpg", Qt::yellow } };
    writeFile(path("solo.jpg"), 5, 10);
    store.refreshPreview(path("solo.jpg"), true);
    settle(path("solo.jpg"));
    // A point near the corner shows that a single photo fills the whole 256-pixel square.
    EXPECT_EQ(store.previewImage(path("solo.jpg")).pixelColor(250, 250), QColor(Qt::yellow));
    EXPECT_EQ(*store.photoCount(path("solo.jpg")), 1);
}

// Pasting settings onto many images posts one invalidation per image; the folder is scanned once
// for all those that arrive while a forced refresh is still waiting.
TEST_F(FavouriteFixture, ForcedRefreshesWaitingTogetherScanOnce)
{
    writeFile(path("busy/a.jpg"), 1, 10);
    DispatchSemaphore gate(0);
    // Holding the store's queue here means all 500 calls are made before any scan can start. The
    // lambda has its own copy of the semaphore and relies on copies sharing one count.
    store.queue().async([gate] { gate.wait(); });
    for (int i = 0; i < 500; ++i)
        store.refreshPreview(path("busy"), true);
    gate.signal();
    settle(path("busy"));
    EXPECT_EQ(store.scanCount(), 1);
    // Not forced, within 8 seconds: nothing more.
    store.refreshPreview(path("busy"), false);
    store.queue().sync([] { });
    EXPECT_EQ(store.scanCount(), 1);
    // The earlier scan has finished, so there is nothing left to fold into, and a forced refresh
    // is not held back by the 8 seconds.
    store.refreshPreview(path("busy"), true);
    store.queue().sync([] { });
    EXPECT_EQ(store.scanCount(), 2);
}

TEST_F(FavouriteFixture, PersistedCountsAndLaunchLoad)
{
    QDir().mkpath(disk.path());
    QFile json(store.diskURL(path("old")) + ".json");
    ASSERT_TRUE(json.open(QIODevice::WriteOnly));
    json.write(R"({"path":"x","count":12})");
    json.close();
    // The file has a count but no size; the missing size is reported as -1, and the launch load
    // further down turns it into 0 bytes.
    EXPECT_EQ(store.loadPersistedCounts(path("old"))->second, -1);
    QFile bad(store.diskURL(path("bad")) + ".json");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // Valid JSON, but an array where an object is expected: it has to read as no counts at all,
    // not as zero.
    bad.write("[1,2]");
    bad.close();
    EXPECT_FALSE(store.loadPersistedCounts(path("bad")));
    store.loadPersistedPreviews({ path("old"), path("bad") });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return store.photoCount(path("old")).has_value(); }));
    EXPECT_EQ(*store.totalBytes(path("old")), 0);
    EXPECT_FALSE(store.photoCount(path("bad")));
}

} // namespace
} // namespace fq
