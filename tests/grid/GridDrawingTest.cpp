// The drawing pass, probed by pixels on painted images at 1× and 2×, and the label and badge
// tables it draws from.
#include "GridTestSupport.h"

#include "grid/GridBadges.h"
#include "xmp/XMPMetadata.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <gtest/gtest.h>

#include <cmath>

namespace fq {

// Paints grid views into images and reads pixels back, so cells, colours and badges are tested
// through the finished frame. The painting tests set up a view, call paint, then probe the frame
// in view coordinates or compare whole frames. Probe positions follow from the view and cell size
// a test sets, so a changed size means working them out again. The later tests call the metric,
// badge and text functions directly. ellipsize is declared outside the unnamed namespace, where it
// would name a different function.
QString ellipsize(const QString &text, const QFontMetricsF &metrics, double maxWidth);

namespace {

// The device pixel ratio lets the view keep drawing in its own coordinates: a view of 608 by 600
// at scale 2 fills 1216 by 1200 pixels.
QImage paint(FQGridView &view, double scale)
{
    QImage image(int(view.width() * scale), int(view.height() * scale), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(QColor(26, 26, 26));
    QPainter painter(&image);
    view.drawGridOn(painter);
    return image;
}

// Takes view coordinates and truncates to a device pixel: y 255.2 reads row 255 at 1× and row 510
// at 2×. Alpha is forced to opaque, so comparisons rest on red, green and blue alone.
QRgb at(const QImage &image, double x, double y)
{
    const double s = image.devicePixelRatio();
    return image.pixel(int(x * s), int(y * s)) | 0xFF000000;
}

bool near(QRgb a, QRgb b, int tolerance = 12)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

TEST(GridDrawing, CellsAtOneAndTwoTimes)
{
    for (double scale : { 1.0, 2.0 }) {
        FQGridView view;
        test::RecordingGridDelegate delegate;
        view.setDelegate(&delegate);
        view.resize(608, 600);
        auto plain = test::imageItem(0);
        auto labelled = test::imageItem(1);
        labelled->labelColor = QColor(255, 0, 0);
        labelled->rating = 3;
        auto withThumb = test::imageItem(2);
        view.setItems({ plain, labelled, withThumb });
        view.setSelectedItemID(plain->itemID);
        QImage green(256, 256, QImage::Format_ARGB32_Premultiplied);
        green.fill(Qt::green);
        view.store().install(GridThumbnailStore::makeKey(withThumb->url, 256), green, 1);

        const QImage image = paint(view, scale);
        SCOPED_TRACE(scale);
        EXPECT_TRUE(near(at(image, 9.5, 150), 0xFFC66633));   // selection outline
        EXPECT_TRUE(near(at(image, 300, 6), 0xFF3A3A3A));     // lattice through the gutter
        EXPECT_TRUE(near(at(image, 150, 150), 0xFF242424));   // placeholder without thumbnail
        EXPECT_TRUE(near(at(image, 580, 16), 0xFFFF0000));    // colour-label corner
        EXPECT_TRUE(near(at(image, 427, 255.2), 0xFFFFCC00)); // first star of the rating pill
        EXPECT_TRUE(near(at(image, 150, 450), 0xFF00FF00));   // thumbnail, fitted in its box
        EXPECT_FALSE(near(at(image, 300, 150), 0xFFC66633));  // only the current cell is outlined
        // The first frame asked for the two missing thumbnails and reported the range.
        EXPECT_EQ(delegate.requests.size(), 2u);
        ASSERT_EQ(delegate.ranges.size(), 1u);
        EXPECT_EQ(delegate.ranges[0], std::make_pair(qint64(0), qint64(2)));
        // The delegate is declared after the view and so is destroyed first; detaching it keeps
        // the view from pointing at a dead object.
        view.setDelegate(nullptr);
    }
}

TEST(GridDrawing, EmptyListDrawsOnlyTheBackground)
{
    FQGridView view;
    test::RecordingGridDelegate delegate;
    view.setDelegate(&delegate);
    view.resize(300, 300);
    const QImage image = paint(view, 1);
    EXPECT_EQ(at(image, 6, 6), 0xFF1A1A1A);
    EXPECT_TRUE(delegate.ranges.empty());
    view.setDelegate(nullptr);
}

TEST(GridDrawing, PendingRotationTurnsAThumbnailDrawnBeforeIt)
{
    FQGridView view;
    view.resize(316, 316);
    auto item = test::imageItem(0);
    view.setItems({ item });
    view.setThumbnailSize(280);
    // A wide image: green left half, blue right half.
    QImage wide(256, 128, QImage::Format_ARGB32_Premultiplied);
    wide.fill(Qt::green);
    // The temporary painter ends with this statement, as it must before the image is handed to the
    // store.
    QPainter(&wide).fillRect(128, 0, 128, 128, Qt::blue);
    view.store().install(GridThumbnailStore::makeKey(item->url, 256), wide, 1);
    view.noteRotation(item->url, 1);
    const QImage image = paint(view, 1);
    // Turned a quarter clockwise the left half ends on top; the box is still fully used.
    EXPECT_TRUE(near(at(image, 152, 60), 0xFF00FF00));
    // The probes also tell a turned image from an unturned one: a 2:1 picture at most 316 wide is
    // at most 158 tall, so centred in the view it would span 79 to 237 and miss both 60 and 240.
    EXPECT_TRUE(near(at(image, 152, 240), 0xFF0000FF));
}

// A sidecar dragged over an image and files dragged over a folder outline their cell, each only
// over its own kind of cell.
TEST(GridDrawing, DropOutlinesOnlyOnTheirKindOfCell)
{
    struct Case {
        const char *name;
        void (FQGridView::*set)(qint64);
        qint64 cell;
        qint64 otherCell;
        QPointF outline;
        QPointF otherOutline;
        QRgb colour;
    };
    const Case cases[] = {
        { "sidecar", &FQGridView::setXMPDropIndex, 1, 0, { 307, 150 }, { 16, 150 }, 0xFFFFB300 },
        { "folder", &FQGridView::setFolderDropIndex, 0, 1, { 12, 150 }, { 304, 150 }, 0xFF007AFF },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FQGridView view;
        view.resize(608, 316);
        view.setItems({ test::folderItem(QStringLiteral("F")), test::imageItem(1) });
        (view.*c.set)(c.cell);
        QImage image = paint(view, 1);
        // Finding the colour here first proves that the probe hits the outline; otherwise the
        // later check that it is gone could pass by looking at the wrong spot.
        EXPECT_TRUE(near(at(image, c.outline.x(), c.outline.y()), c.colour, 40));
        (view.*c.set)(c.otherCell);
        image = paint(view, 1);
        EXPECT_FALSE(near(at(image, c.otherOutline.x(), c.otherOutline.y()), c.colour, 40));
        // Moving to a cell of the wrong kind must not leave the former outline standing.
        EXPECT_FALSE(near(at(image, c.outline.x(), c.outline.y()), c.colour, 40));
    }
}

// Largest difference of any channel between two frames of one size.
int largestDifference(const QImage &a, const QImage &b)
{
    // Two empty frames also give 0, which is why the sprite test checks separately that it got a
    // picture.
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({ largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                std::abs(qBlue(p) - qBlue(q)) });
        }
    }
    return largest;
}

TEST(GridDrawing, BadgeSpritesLookLikeBadgesFilledInPlace)
{
    struct Case {
        double scale;
        double thumb;
        double scroll;
    };
    // Whole, half and odd fractions of a device pixel, small cells (dots) and labelled ones (pills).
    const Case cases[] = { { 1, 100, 0 }, { 2, 100, 0 }, { 1, 280, 0 }, { 2, 280, 0 }, { 1.5, 280, 0 },
        { 2, 280, 3.3 }, { 1, 100, 7.7 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << "x, cell " << c.thumb << ", scroll " << c.scroll);
        FQGridView view;
        view.resize(608, 400);
        QList<FQGridItemPtr> items;
        for (int i = 0; i < 8; ++i) {
            // The remainders mix the badges: item 0 is HDR with a label and no stars, while item 5
            // has five stars, edits, the web badge and a missing original but no label.
            auto item = test::imageItem(i);
            item->rating = i % 6;
            item->editsMask = i % 2 ? 1 : 0;
            item->isHDR = i % 3 == 0;
            item->isWebPublished = i % 4 == 1;
            item->isOriginalMissing = i == 5;
            if (i % 2 == 0)
                item->labelColor = systemLabelColor(i / 2);
            items.append(item);
        }
        view.setItems(items);
        view.setThumbnailSize(c.thumb);
        view.setScrollOffset(c.scroll);
        const QImage blitted = paint(view, c.scale);
        // The second frame comes from sprites the first one built.
        EXPECT_EQ(paint(view, c.scale), blitted);
        view.setBadgeSpritesEnabled(false);
        const QImage filled = paint(view, c.scale);
        // Sprites sit within a sixteenth of a device pixel of the filled shapes: edges may differ a
        // little.
        EXPECT_LE(largestDifference(blitted, filled), 32);
        EXPECT_NE(blitted, QImage());
    }
}

TEST(GridDrawing, PrescaledCopyLandsPixelForPixelAtTwoTimes)
{
    FQGridView view;
    view.resize(316, 316);
    auto item = test::imageItem(0);
    view.setItems({ item });
    // A 130 pt cell insets its box by 2.6 pt: the box does not start on a device pixel.
    view.setThumbnailSize(130);
    const QRectF cell = view.cellRectForIndex(0);
    const QRectF box = cell.adjusted(cell.width() * 0.02, cell.width() * 0.02, -cell.width() * 0.02,
        -cell.width() * 0.02);
    // For a cell 130 wide the box is 124.8, or 249.6 device pixels, which rounds to 250. The 2 %
    // inset above has to match the one used for drawing, or the checkerboard would be scaled.
    const int side = qRound(box.width() * 2);
    // A one-pixel checkerboard, already at the drawn pixel size: any filtering turns it grey.
    QImage checks(side, side, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x)
            checks.setPixel(x, y, (x + y) % 2 ? 0xFFFFFFFF : 0xFF000000);
    }
    view.store().install(GridThumbnailStore::makeKey(item->url, 256), checks, 1);
    const QImage image = paint(view, 2);
    int grey = 0;
    // Starts four pixels inside the box to keep clear of its border, and reads only half its
    // height: a side of 250 gives 242 by 125 pixels.
    const QRect inner = QRect(int(box.left() * 2) + 4, int(box.top() * 2) + 4, side - 8, side / 2);
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        for (int x = inner.left(); x <= inner.right(); ++x) {
            const int level = qGreen(image.pixel(x, y));
            // The pattern has equal channels, so green speaks for all three; a level from 9 to 246
            // counts as blended.
            grey += level > 8 && level < 247;
        }
    }
    EXPECT_EQ(grey, 0);
}

// Widths 119 and 120 pin a step: the strip goes from 16 for a font of 10 to 1.8 times the font,
// 10.5 giving 18.9. The same factor holds at 300, where 16 gives 28.8.
TEST(GridLabelMetrics, ByCellWidth)
{
    const auto m119 = GridLabelMetrics::forCellWidth(119);
    EXPECT_EQ(m119.nameFont, 10);
    EXPECT_EQ(m119.stripHeight, 16);
    const auto m120 = GridLabelMetrics::forCellWidth(120);
    EXPECT_DOUBLE_EQ(m120.nameFont, 10.5);
    EXPECT_NEAR(m120.stripHeight, 18.9, 1e-9);
    const auto m300 = GridLabelMetrics::forCellWidth(300);
    EXPECT_EQ(m300.nameFont, 16);
    EXPECT_NEAR(m300.stripHeight, 28.8, 1e-9);
    EXPECT_NEAR(m300.pillFont, 12.16, 1e-9);
    EXPECT_NEAR(m300.pillHeight, 16.78, 0.01);
    EXPECT_NEAR(m300.baselineInset, 8.06, 0.01);
    EXPECT_EQ(m300.starRadius, 7.5);
    // Comparisons with NaN are false, so a plain clamp can pass it through; the font size must
    // still come out finite.
    const auto nan = GridLabelMetrics::forCellWidth(std::nan(""));
    EXPECT_TRUE(std::isfinite(nan.nameFont));
}

TEST(GridBadges, RatingRowLayout)
{
    // A cell of 109 gets no row and one of 110 does, which pins the limit between them.
    EXPECT_FALSE(ratingRowLayout(QRectF(0, 0, 109, 109), 0));
    const auto row = ratingRowLayout(QRectF(0, 0, 110, 110), 0);
    ASSERT_TRUE(row);
    EXPECT_FLOAT_EQ(row->radius, 5.5f);
    EXPECT_FLOAT_EQ(row->pitch, 15.125f);
    EXPECT_FLOAT_EQ(row->width, 86.625f);
    const QPainterPath star = starPath(10, 10, 5);
    // The path starts at the tip straight above the centre: y grows downwards, so 10 - 5 = 5.
    EXPECT_EQ(star.elementAt(0).x, 10);
    EXPECT_EQ(star.elementAt(0).y, 5);
}

TEST(GridBadges, TypeColoursAndLabelNames)
{
    EXPECT_EQ(fileTypeColorForExtension(QStringLiteral("dng")), 0xFFF97316u);
    // Extensions are matched as written, so upper-case DNG gets a different colour from dng. Label
    // names, checked below, are matched whatever their case.
    EXPECT_EQ(fileTypeColorForExtension(QStringLiteral("DNG")), 0xFF6B7280u);
    EXPECT_EQ(fileTypeColorForExtension(QStringLiteral("jpeg")), 0xFF3B82F6u);
    EXPECT_EQ(fileTypeColorForExtension(QStringLiteral("eps")), 0xFFEF4444u);
    EXPECT_EQ(labelColorForName(QStringLiteral("VioLet")), systemLabelColor(4));
    EXPECT_EQ(labelColorForName(QStringLiteral("Red")), systemLabelColor(0));
    EXPECT_FALSE(labelColorForName(QStringLiteral("orange")));
    EXPECT_FALSE(labelColorForName(std::nullopt));
    EXPECT_EQ(argbFromColor(QColor(255, 0, 0)), 0xFFFF0000u);
}

TEST(GridBadges, EditsMaskFromSidecar)
{
    EXPECT_EQ(editsMaskFromXMP(std::nullopt).mask, 0u);
    XMPMetadata rotated;
    rotated.tiffOrientation = 6;
    EXPECT_EQ(editsMaskFromXMP(rotated).mask, 32u);
    rotated.tiffOrientation = 1;
    EXPECT_FALSE(editsMaskFromXMP(rotated).hasEdits);

    XMPMetadata settings;
    settings.cameraRawSettings.emplace();
    settings.cameraRawSettings->fqCurve = QStringLiteral("0,0;255,255");
    settings.cameraRawSettings->printSimulation = true;
    EXPECT_EQ(editsMaskFromXMP(settings).mask, 0u); // hasSettings is false
    settings.cameraRawSettings->hasSettings = true;
    settings.cameraRawSettings->lutPath = QStringLiteral("/l.cube");
    settings.cameraRawSettings->lutEnabled = false;
    settings.cameraRawSettings->ofxPlugin = QStringLiteral("org.example");
    settings.cameraRawSettings->fqStraighten = 0.005;
    // Five settings are filled in, yet only three bits come out, so not each of them counts as an
    // edit. Bit 32 stays clear because this metadata has no orientation.
    EXPECT_EQ(editsMaskFromXMP(settings).mask, 2u | 16u | 64u);
}

TEST(GridLabels, EllipsizeKeepsBothEnds)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    const QFontMetricsF metrics(font);
    EXPECT_EQ(ellipsize(QStringLiteral("short"), metrics, 200), QStringLiteral("short"));
    const QString longName = QStringLiteral("a_very_long_file_name_from_a_camera_0001");
    const QString fitted = ellipsize(longName, metrics, 120);
    EXPECT_LE(metrics.horizontalAdvance(fitted), 120);
    EXPECT_TRUE(fitted.contains(QStringLiteral("…")));
    EXPECT_TRUE(fitted.startsWith(QStringLiteral("a_")));
    EXPECT_TRUE(fitted.endsWith(QStringLiteral("01")));
    // Not even the ellipsis fits in a width of 1, but it is returned all the same, so at tiny
    // widths the result can be wider than asked.
    EXPECT_EQ(ellipsize(longName, metrics, 1), QStringLiteral("…"));
}

} // namespace
} // namespace fq
