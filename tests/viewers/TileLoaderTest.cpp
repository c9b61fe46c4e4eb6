// The tile loader and the tile manager on generated files: scaled copies decoded once, the
// 500 MiB cap, edge tiles, the placeholder for files that cannot be read (also those above the
// pixel ceiling), and the manager's requests.
#include "viewers/TileLoader.h"
#include "viewers/TileManager.h"

#include "support/MainQueuePump.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>
#include <QtGui/QImageReader>

#include <future>

namespace fq {
namespace {

ImageDocument documentFor(const QString &path, qint64 width, qint64 height)
{
    ImageDocument document;
    document.id = QUuid::createUuid();
    document.url = path;
    document.pyramidLevels = ImageDocument::pyramidLevelsFor(width, height);
    return document;
}

// Loads one tile and waits for it on this thread.
TileLoader::Result loadTile(TileLoader &loader, const ImageDocument &document, const TileKey &key)
{
    std::promise<TileLoader::Result> promise;
    loader.loadTile(document, key, [&](const TileKey &, TileLoader::Result result) { promise.set_value(std::move(result)); });
    auto future = promise.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
}

quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, 0);
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray chunk(const QByteArray &type, const QByteArray &data)
{
    const QByteArray body = type + data;
    return be32(quint32(data.size())) + body + be32(crc32(body));
}

// A PNG that states the size given and holds almost no pixel data: a reader answers its size
// from the header.
QByteArray pngHeader(quint32 width, quint32 height)
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8)
        + chunk("IHDR", be32(width) + be32(height) + QByteArray("\x08\x06\x00\x00\x00", 5))
        + chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", QByteArray());
}

class TileLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("picture.png"));
        // 600 × 300: left half red, right half blue.
        QImage image(600, 300, QImage::Format_RGB32);
        image.fill(Qt::blue);
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 300; ++x)
                image.setPixel(x, y, qRgb(255, 0, 0));
        ASSERT_TRUE(image.save(path));
    }
    QTemporaryDir dir;
    QString path;
};

TEST_F(TileLoaderTest, TilesAreCutFromOneDecodedCopyPerLevel)
{
    const auto loader = TileLoader::create();
    const ImageDocument document = documentFor(path, 600, 300);
    auto first = loadTile(*loader, document, { document.id, 0, 0, 0 });
    auto edge = loadTile(*loader, document, { document.id, 0, 2, 1 });
    ASSERT_TRUE(first && edge);
    EXPECT_EQ(loader->decodeCount(), 1);
    EXPECT_EQ(first.value()->size(), QSize(256, 256));
    EXPECT_EQ(first.value()->pixels().pixelColor(0, 0), QColor(Qt::red));
    // The right-most tile is 88 pixels wide, the bottom row 44 high, and blue.
    EXPECT_EQ(edge.value()->size(), QSize(88, 44));
    EXPECT_EQ(edge.value()->pixels().pixelColor(87, 43), QColor(Qt::blue));
    // Level 1 is half the width and, rounded down, half the height.
    const std::optional<QImage> half = loader->scaledLevel(document, 1);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->size(), QSize(300, 150));
    EXPECT_EQ(loader->decodeCount(), 2);
    EXPECT_EQ(loader->cacheMemoryUsage(), 600 * 300 * 4 + 300 * 150 * 4);
    loader->clear();
    EXPECT_EQ(loader->cacheMemoryUsage(), 0);
    EXPECT_FALSE(loader->hasScaledLevel(document.id, 0));
}

TEST_F(TileLoaderTest, LargeLevelsAreReadInBandsThatMatchOneRead)
{
    // Bands of 32 rows of the 600-pixel-wide level (64 of the half-size one), joined.
    const QString jpeg = dir.filePath(QStringLiteral("picture.jpg"));
    QImage gradient(600, 300, QImage::Format_RGB32);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 600; ++x)
            gradient.setPixel(x, y, qRgb(x * 255 / 600, y * 255 / 300, 90));
    ASSERT_TRUE(gradient.save(jpeg, "JPEG", 95));
    const ImageDocument document = documentFor(jpeg, 600, 300);
    const auto whole = TileLoader::create();
    const auto banded = TileLoader::create(TileLoader::defaultMaxCacheMemory, 600 * 4 * 32);
    std::optional<QImage> one, joined;
    whole->decodeQueue().sync([&] { one = whole->scaledLevel(document, 0); });
    banded->decodeQueue().sync([&] { joined = banded->scaledLevel(document, 0); });
    ASSERT_TRUE(one && joined);
    ASSERT_EQ(joined->size(), QSize(600, 300));
    int worst = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 600; ++x) {
            const QColor a = one->pixelColor(x, y), b = joined->pixelColor(x, y);
            worst = std::max({ worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                std::abs(a.blue() - b.blue()) });
        }
    EXPECT_LE(worst, 3);
    // Half size, in bands of 64 rows.
    std::optional<QImage> half;
    banded->decodeQueue().sync([&] { half = banded->scaledLevel(document, 1); });
    ASSERT_TRUE(half);
    EXPECT_EQ(half->size(), QSize(300, 150));
}

TEST_F(TileLoaderTest, TheCapEvictsWholeDocumentsAndStillStoresTheNewLevel)
{
    // Room for one full level and a bit: the second document's level pushes out the first.
    const auto loader = TileLoader::create(600 * 300 * 4 + 1000);
    const ImageDocument a = documentFor(path, 600, 300);
    const ImageDocument b = documentFor(path, 600, 300);
    ASSERT_TRUE(loader->decodeCount() == 0);
    std::promise<void> done;
    loader->decodeQueue().async([&] {
        (void)loader->scaledLevel(a, 1);
        (void)loader->scaledLevel(a, 0); // evicts a's own level 1 with the rest of a
        (void)loader->scaledLevel(b, 0);
        done.set_value();
    });
    done.get_future().wait();
    EXPECT_FALSE(loader->hasScaledLevel(a.id, 0));
    EXPECT_FALSE(loader->hasScaledLevel(a.id, 1));
    EXPECT_TRUE(loader->hasScaledLevel(b.id, 0));
    EXPECT_EQ(loader->cacheMemoryUsage(), 600 * 300 * 4);
    loader->clear(b.id);
    EXPECT_EQ(loader->cacheMemoryUsage(), 0);
}

TEST_F(TileLoaderTest, UnreadableAndOversizedFilesGivePlaceholders)
{
    const QString broken = dir.filePath(QStringLiteral("broken.jpg"));
    const QString huge = dir.filePath(QStringLiteral("huge.png"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not an image");
        QFile big(huge);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(pngHeader(20000, 20000)); // 4 × 10^8 pixels, above 2^28
    }
    ASSERT_EQ(QImageReader(huge).size(), QSize(20000, 20000));
    const auto loader = TileLoader::create();
    for (const auto &[url, width] : { std::pair(broken, qint64(600)), std::pair(huge, qint64(20000)) }) {
        const ImageDocument document = documentFor(url, width, width);
        auto tile = loadTile(*loader, document, { document.id, 0, 1, 1 });
        ASSERT_TRUE(tile) << url.toStdString();
        const QImage &pixels = tile.value()->pixels();
        ASSERT_EQ(pixels.size(), QSize(256, 256));
        EXPECT_EQ(pixels.pixelColor(0, 0), QColor(0, 0, 128, 255));
        EXPECT_EQ(pixels.pixelColor(255, 0).red(), 254);
        EXPECT_EQ(pixels.pixelColor(0, 255).green(), 254);
    }
    // Refused before any decode was tried.
    EXPECT_EQ(loader->decodeCount(), 0);
    EXPECT_EQ(loader->cacheMemoryUsage(), 0);
}

TEST_F(TileLoaderTest, ManagerRequestsOnlyTilesNeitherCachedNorLoading)
{
    const ImageDocument document = documentFor(path, 600, 300);
    auto cache = std::make_shared<TileCache>();
    const auto manager = TileManager::create(document, cache);
    std::atomic<int> stored { 0 };
    manager->setTileStored([&] { ++stored; });
    manager->update(QSizeF(1000, 800), 1.0, ImageTransform {});
    EXPECT_EQ(manager->visibleTiles().size(), 6);
    // Asked twice before anything arrives: each tile is requested once.
    manager->loadVisibleTiles();
    manager->loadVisibleTiles();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return stored == 6; }));
    EXPECT_EQ(cache->cache.size(), 6);
    // All cached: nothing more is asked for, and a frame's call changes nothing.
    manager->loadVisibleTiles();
    manager->queue().sync([] { });
    manager->tileLoader()->decodeQueue().sync([] { });
    manager->queue().sync([] { });
    EXPECT_EQ(stored, 6);
    EXPECT_EQ(manager->tileLoader()->decodeCount(), 1);
}

} // namespace
} // namespace fq
