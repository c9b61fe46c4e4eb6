// The tiled viewer's placement maths: which level a zoom uses, the fit, which tiles cover the
// view, and where each tile lands, at several levels and backing scales.
#include "viewers/ImageDocument.h"
#include "viewers/TileGeometry.h"

#include <gtest/gtest.h>

#include <QtCore/QSet>

#include <cmath>

namespace fq {
namespace {

ImageDocument documentOfSize(qint64 width, qint64 height)
{
    ImageDocument document;
    document.id = QUuid::createUuid();
    document.url = QStringLiteral("/images/picture.jpg");
    document.pyramidLevels = ImageDocument::pyramidLevelsFor(width, height);
    return document;
}

TEST(TiledViewerMathTest, LevelForScale)
{
    struct Case {
        float scale;
        qint64 levelCount;
        qint64 level;
    };
    const float infinity = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        { 1.0f, 8, 0 }, { 3.0f, 8, 0 }, { 0.5f, 8, 1 }, { 0.3f, 8, 2 }, { 0.25f, 8, 2 }, { 0.2f, 8, 3 },
        { 0.2f, 3, 2 }, { 0.01f, 8, 7 }, { 0.01f, 4, 3 },
        // A scale that is not a positive number (a view without size) takes the coarsest level.
        { 0.0f, 5, 4 }, { -1.0f, 5, 4 }, { std::nanf(""), 5, 4 }, { infinity, 5, 4 },
        // No levels: no level.
        { 0.5f, 0, -1 }, { 0.0f, 0, -1 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(tiles::levelForScale(c.scale, c.levelCount), c.level) << c.scale << " of " << c.levelCount;
}

TEST(TiledViewerMathTest, PyramidHalvesToTheLongEdgeOf256WithTheLoadersRounding)
{
    const QList<PyramidLevel> levels = ImageDocument::pyramidLevelsFor(4001, 2999);
    ASSERT_EQ(levels.size(), 5);
    for (int i = 0; i < levels.size(); ++i) {
        EXPECT_EQ(levels[i].index, i);
        EXPECT_EQ(levels[i].width, 4001 >> i);
        // The height the loader cuts: the integer part of (width ratio × full height).
        EXPECT_EQ(levels[i].height, qint64(double(4001 >> i) / 4001.0 * 2999.0));
    }
    EXPECT_LE(std::max(levels.last().width, levels.last().height), 256);
    EXPECT_EQ(ImageDocument::pyramidLevelsFor(200, 100).size(), 1);
    EXPECT_TRUE(ImageDocument::pyramidLevelsFor(0, 100).isEmpty());
}

TEST(TiledViewerMathTest, DocumentsAreEqualByIdentityAlone)
{
    ImageDocument a = documentOfSize(4000, 3000);
    ImageDocument b = a;
    b.url = QStringLiteral("/elsewhere.png");
    b.pyramidLevels = ImageDocument::pyramidLevelsFor(10, 10);
    b.metadata = ImageMetadata {};
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    ImageDocument c = a;
    c.id = QUuid::createUuid();
    EXPECT_FALSE(a == c);
}

TEST(TiledViewerMathTest, FitIs95PercentOfTheViewAndWaitsForASize)
{
    const PyramidLevel first { 0, 4000, 2000, false };
    EXPECT_FLOAT_EQ(*tiles::fitScale(QSizeF(1000, 800), first), 0.2375f);
    EXPECT_FALSE(tiles::fitScale(QSizeF(0, 0), first));
    EXPECT_FALSE(tiles::fitScale(QSizeF(1000, 0), first));
    EXPECT_FALSE(tiles::fitScale(QSizeF(1000, 800), PyramidLevel { 0, 0, 0, false }));
}

TEST(TiledViewerMathTest, VisibleTilesOfASmallLevelSeenWhole)
{
    // 600 × 300 at scale 1 in a 1000 × 800 view: three columns, two rows, edges cut.
    ImageDocument document = documentOfSize(600, 300);
    ASSERT_EQ(document.pyramidLevels.size(), 3);
    const QList<TileInfo> tiles = tiles::visibleTiles(document, QSizeF(1000, 800), 1.0, ImageTransform {});
    ASSERT_EQ(tiles.size(), 6);
    QSet<QPair<qint64, qint64>> positions;
    for (const TileInfo &tile : tiles) {
        positions.insert({ tile.key.x, tile.key.y });
        EXPECT_EQ(tile.key.level, 0);
        EXPECT_EQ(tile.key.imageID, document.id);
        EXPECT_DOUBLE_EQ(tile.rect.width(), tile.key.x == 2 ? 88.0 : 256.0);
        EXPECT_DOUBLE_EQ(tile.rect.height(), tile.key.y == 1 ? 44.0 : 256.0);
    }
    EXPECT_EQ(positions.size(), 6);
    for (int i = 1; i < tiles.size(); ++i)
        EXPECT_LE(tiles[i - 1].priority, tiles[i].priority);
}

TEST(TiledViewerMathTest, VisibleTilesStayInsideTheLevelAndKeepRowOrderOnTies)
{
    ImageDocument document = documentOfSize(4096, 4096);
    // Zoomed in on the centre: a 512-point view at scale 1 sees pixels 1792 … 2304, the far edge
    // rounding up takes in one more column and row.
    QList<TileInfo> tiles = tiles::visibleTiles(document, QSizeF(512, 512), 1.0, ImageTransform {});
    ASSERT_EQ(tiles.size(), 9);
    // The four tiles around the centre are at the same distance: row-major order.
    EXPECT_EQ(std::pair(tiles[0].key.x, tiles[0].key.y), std::pair(qint64(7), qint64(7)));
    EXPECT_EQ(std::pair(tiles[1].key.x, tiles[1].key.y), std::pair(qint64(8), qint64(7)));
    EXPECT_EQ(std::pair(tiles[2].key.x, tiles[2].key.y), std::pair(qint64(7), qint64(8)));
    EXPECT_EQ(std::pair(tiles[3].key.x, tiles[3].key.y), std::pair(qint64(8), qint64(8)));

    // Panned so that the view reaches past the right and bottom edges: never beyond the last
    // column or row, never below 0.
    ImageTransform panned;
    panned.translation = QPointF(-2000, 2000);
    tiles = tiles::visibleTiles(document, QSizeF(512, 512), 1.0, panned);
    ASSERT_FALSE(tiles.isEmpty());
    for (const TileInfo &tile : tiles) {
        EXPECT_GE(tile.key.x, 0);
        EXPECT_LE(tile.key.x, 15);
        EXPECT_LE(tile.key.y, 15);
    }
    // Panned wholly off the image, or a scale that draws nothing: no tiles.
    panned.translation = QPointF(10000, 0);
    EXPECT_TRUE(tiles::visibleTiles(document, QSizeF(512, 512), 1.0, panned).isEmpty());
    ImageTransform zero;
    zero.scale = 0;
    EXPECT_TRUE(tiles::visibleTiles(document, QSizeF(512, 512), 1.0, zero).isEmpty());
    EXPECT_TRUE(tiles::visibleTiles(document, QSizeF(0, 0), 1.0, ImageTransform {}).isEmpty());
    EXPECT_TRUE(tiles::visibleTiles(ImageDocument {}, QSizeF(512, 512), 1.0, ImageTransform {}).isEmpty());
}

// Applies the column-major matrix to a quad point.
QPointF project(const std::array<float, 16> &m, double u, double v)
{
    return QPointF(m[0] * u + m[4] * v + m[12], m[1] * u + m[5] * v + m[13]);
}

TEST(TiledViewerMathTest, TilesOfEveryLevelLandWhereTheFullImageWould)
{
    // 3000 × 2000 has levels 0 … 3 and more; each case zooms so that the level wanted is chosen
    // at the backing scale given, panned off centre.
    const ImageDocument document = documentOfSize(3001, 1999);
    const PyramidLevel &first = document.pyramidLevels.first();
    const QSizeF imageSize(double(first.width), double(first.height));
    const QSizeF view(900, 700);
    struct Case {
        qint64 level;
        double backing;
        float scale;
    };
    const Case cases[] = {
        { 0, 1, 1.5f }, { 1, 1, 0.6f }, { 2, 1, 0.3f }, { 3, 1, 0.15f },
        { 0, 2, 0.75f }, { 1, 2, 0.3f }, { 2, 2, 0.15f }, { 3, 2, 0.075f },
    };
    for (const Case &c : cases) {
        ImageTransform transform;
        transform.scale = c.scale;
        transform.translation = QPointF(37, -21);
        const QList<TileInfo> tiles = tiles::visibleTiles(document, view, c.backing, transform);
        ASSERT_FALSE(tiles.isEmpty());
        const PyramidLevel &level = document.pyramidLevels[int(c.level)];
        const double rx = double(level.width) / double(first.width), ry = double(level.height) / double(first.height);
        for (const TileInfo &tile : tiles) {
            ASSERT_EQ(tile.key.level, c.level) << "backing " << c.backing << " scale " << c.scale;
            const std::array<float, 16> m = tiles::tileMatrix(first, level, tile.rect, view, transform);
            // Every corner and the centre of the tile lands where that image point belongs.
            for (const auto &[u, v] : { std::pair(0.0, 0.0), std::pair(1.0, 0.0), std::pair(0.0, 1.0), std::pair(1.0, 1.0),
                     std::pair(0.5, 0.5) }) {
                const QPointF imagePoint((tile.rect.x() + u * tile.rect.width()) / rx, (tile.rect.y() + v * tile.rect.height()) / ry);
                const QPointF expected = tiles::viewPointOfImagePoint(imagePoint, imageSize, transform);
                const QPointF ndc = project(m, u, v);
                EXPECT_NEAR(ndc.x(), 2 * expected.x() / view.width(), 1e-4);
                EXPECT_NEAR(ndc.y(), 2 * expected.y() / view.height(), 1e-4);
            }
        }
        // The tiles cover the view wherever the image is: the view's corners and centre, taken
        // back into the image, fall inside a listed tile.
        for (const auto &[vx, vy] : { std::pair(-450.0, -350.0), std::pair(449.0, 349.0), std::pair(0.0, 0.0) }) {
            const QPointF imagePoint(imageSize.width() / 2 + (vx - 37) / c.scale, imageSize.height() / 2 - (vy + 21) / c.scale);
            if (!QRectF(QPointF(), imageSize).contains(imagePoint))
                continue;
            const QPointF inLevel(imagePoint.x() * rx, imagePoint.y() * ry);
            const bool covered = std::any_of(tiles.cbegin(), tiles.cend(), [&](const TileInfo &tile) {
                return tile.rect.adjusted(0, 0, 1e-9, 1e-9).contains(inLevel);
            });
            EXPECT_TRUE(covered) << "level " << c.level << " at (" << vx << ", " << vy << ")";
        }
    }
}

TEST(TiledViewerMathTest, TileRowsRunDownTheImageAndUpTheView)
{
    // Unrotated, at scale 1 in a view the image's size: the top-left tile's texture row 0 is at
    // the top of the view.
    const ImageDocument document = documentOfSize(512, 512);
    const PyramidLevel &first = document.pyramidLevels.first();
    const std::array<float, 16> m = tiles::tileMatrix(first, first, QRectF(0, 0, 256, 256), QSizeF(512, 512), ImageTransform {});
    EXPECT_NEAR(project(m, 0, 0).x(), -1, 1e-6);
    EXPECT_NEAR(project(m, 0, 0).y(), 1, 1e-6);
    EXPECT_NEAR(project(m, 1, 1).x(), 0, 1e-6);
    EXPECT_NEAR(project(m, 1, 1).y(), 0, 1e-6);
    // A quarter turn counter-clockwise takes the image's top-left corner to the bottom-left.
    ImageTransform turned;
    turned.rotation = float(M_PI / 2);
    const std::array<float, 16> r = tiles::tileMatrix(first, first, QRectF(0, 0, 256, 256), QSizeF(512, 512), turned);
    EXPECT_NEAR(project(r, 0, 0).x(), -1, 1e-5);
    EXPECT_NEAR(project(r, 0, 0).y(), -1, 1e-5);
}

} // namespace
} // namespace fq
