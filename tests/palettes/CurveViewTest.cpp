// The tone-curve view: 2 to 16 points, adding, dragging, deleting and resetting with the mouse,
// the reports to its owner, the develop engine's Hermite evaluation, and the drawing.
#include "PaletteTestSupport.h"

#include "palettes/FQCurveView.h"

#include "develop/core/DevelopTables.h"

#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <algorithm>

namespace fq {
namespace {

using Change = FQCurveEditor::Change;

// Checks the tone curve at three levels: the engine's evaluation against a double-precision
// reference, FQCurveEditor's editing rules without a widget, and FQCurveView's reports and
// drawing. The editor tests pass mouse positions in view points together with the view size, and
// read the returned Change to tell a live step from a final edit. Several of them build on the
// points left by the step before, so the order of the calls within a test matters. The view tests
// send real mouse events or paint into an image and read pixels back.
const QSizeF kSize(200, 200);

// Turns curve coordinates into view points. Curve y grows upwards and view y downwards, hence 1 -
// y: at(0.25, 0.6) is (50, 80).
QPointF at(double x, double y)
{
    return { x * kSize.width(), (1 - y) * kSize.height() };
}

// The curve evaluation as written down for the develop engine, in double precision.
double hermite(const std::vector<double> &x, const std::vector<double> &y, double at)
{
    const std::size_t n = x.size();
    if (n < 2)
        return at;
    // Outside the points the curve stays flat at the end values. The two checks also bound the
    // search below: past them, at is less than the last x, so i stops at n - 2 at the latest.
    if (at <= x[0])
        return y[0];
    if (at >= x[n - 1])
        return y[n - 1];
    std::size_t i = 0;
    // Finds the first segment whose right end is not below at, so an x exactly on an interior
    // point belongs to the segment on its left.
    while (!(at <= x[i + 1]))
        ++i;
    // The floor keeps the divisions finite when two points share an x.
    const double h = std::max(x[i + 1] - x[i], 0.00001);
    const double t = (at - x[i]) / h;
    // The slope at an interior point is taken across its two neighbours, and at an end point along
    // its single segment. In the five-point curve below, the slope at x 0.25 is (0.5 - 0.1) / (0.5
    // - 0) = 0.8.
    const double d0 = i == 0 ? (y[1] - y[0]) / h : (y[i + 1] - y[i - 1]) / std::max(x[i + 1] - x[i - 1], 0.00001);
    const double d1 = i + 2 >= n ? (y[n - 1] - y[n - 2]) / h
                                 : (y[i + 2] - y[i]) / std::max(x[i + 2] - x[i], 0.00001);
    // The slopes are per unit of x while t runs from 0 to 1 over the segment, so they are
    // multiplied by h. At t = 0 the sum is y[i], at t = 1 it is y[i + 1].
    return (2 * t * t * t - 3 * t * t + 1) * y[i] + (t * t * t - 2 * t * t + t) * h * d0
        + (-2 * t * t * t + 3 * t * t) * y[i + 1] + (t * t * t - t * t) * h * d1;
}

TEST(ToneCurveEvaluation, TheDevelopEngineFollowsTheHermiteRule)
{
    const std::vector<std::vector<std::pair<double, double>>> curves {
        { { 0, 0 }, { 1, 1 } },
        { { 0, 0 }, { 0.5, 0.5 }, { 1, 1 } },
        { { 0, 0.1 }, { 0.25, 0.35 }, { 0.5, 0.5 }, { 0.75, 0.8 }, { 1, 0.9 } },
        { { 0.1, 0.2 }, { 0.3, 0.9 }, { 0.31, 0.1 }, { 0.9, 0.95 } }, // steep, with overshoot
    };
    for (const auto &curve : curves) {
        std::vector<double> xs, ys;
        std::vector<float> fx, fy;
        for (auto [x, y] : curve) {
            xs.push_back(x), ys.push_back(y);
            fx.push_back(float(x)), fy.push_back(float(y));
        }
        for (int k = 0; k <= 100; ++k) {
            const double x = k / 100.0;
            // The engine works on floats and the reference on doubles, so they agree only within a
            // tolerance.
            ASSERT_NEAR(FQEvaluateToneCurve(fx.data(), fy.data(), int(fx.size()), float(x)), hermite(xs, ys, x), 2e-5)
                << "x " << x << ", " << curve.size() << " points";
        }
    }
    const float one[] = { 0.4f };
    EXPECT_FLOAT_EQ(FQEvaluateToneCurve(one, one, 1, 0.3f), 0.3f) << "fewer than 2 points: x itself";
}

TEST(ToneCurveEditor, SettingPointsKeepsTwoToSixteen)
{
    FQCurveEditor editor;
    EXPECT_EQ(editor.count(), 3);
    std::vector<float> twenty;
    for (int i = 0; i < 20; ++i)
        twenty.insert(twenty.end(), { i / 19.0f, i / 19.0f });
    EXPECT_TRUE(editor.setCurvePoints(twenty.data(), 20));
    EXPECT_EQ(editor.count(), 16);
    // The point at index 15 is still 15/19: the surplus points are cut off, not resampled over the
    // range.
    EXPECT_FLOAT_EQ(editor.xs()[15], 15 / 19.0f);
    const float squeezed[] = { 0.5f, 0.2f, 0.51f, 0.8f };
    editor.setCurvePoints(squeezed, 2);
    EXPECT_EQ(editor.xs(), (std::vector<float> { 0, 1 })) << "ends forced apart";
    const float single[] = { 0.3f, 0.3f };
    // Rejected input leaves the two earlier points in place, which the count below confirms.
    EXPECT_FALSE(editor.setCurvePoints(single, 1));
    EXPECT_FALSE(editor.setCurvePoints(nullptr, 4));
    EXPECT_EQ(editor.count(), 2);
    float out[4] = {};
    // The result is the number of points the curve has, not the number copied. With room for one
    // point only out[0] and out[1] are written; a second point would have put its x, 1, into
    // out[2].
    EXPECT_EQ(editor.getCurvePoints(out, 1), 2);
    EXPECT_EQ(out[2], 0) << "copies no more than the capacity";
    EXPECT_EQ(editor.getCurvePoints(nullptr, 0), 2);
}

TEST(ToneCurveEditor, AddingDraggingAndDeleting)
{
    FQCurveEditor editor;
    // The click lands at (50, 80). The new editor has points at x 0, 0.5 and 1, the nearest 50
    // points away, so a point is added and sorts in at index 1.
    EXPECT_EQ(editor.mouseDown(at(0.25, 0.6), kSize, 1, false), Change::live) << "a click on empty space adds";
    EXPECT_EQ(editor.count(), 4);
    EXPECT_EQ(editor.dragPoint(), 1);
    EXPECT_FLOAT_EQ(editor.ys()[1], 0.6f);
    EXPECT_EQ(editor.mouseUp(), Change::final);
    EXPECT_EQ(editor.mouseUp(), Change::none);

    // A click within 14 points horizontally but over 12 away grabs the point and moves it there.
    EXPECT_EQ(editor.mouseDown(at(0.25, 0.6) + QPointF(10, 40), kSize, 1, false), Change::live);
    EXPECT_EQ(editor.count(), 4);
    // The grab is at (60, 120): 60 / 200 gives x 0.3 and 1 - 120 / 200 gives y 0.4, where the next
    // press picks the point up.
    EXPECT_FLOAT_EQ(editor.xs()[1], 0.3f);
    editor.mouseUp();

    // Dragging past a neighbour reorders and keeps the same point.
    editor.mouseDown(at(0.3, 0.4), kSize, 1, false);
    editor.mouseDragged(at(0.7, 0.4), kSize);
    EXPECT_EQ(editor.dragPoint(), 2);
    EXPECT_FLOAT_EQ(editor.xs()[2], 0.7f);
    EXPECT_FLOAT_EQ(editor.xs()[1], 0.5f);
    // Closer than 0.002 to a neighbour: left 0.002 away.
    editor.mouseDragged(QPointF(0.5005 * 200, 100), kSize);
    // The pointer is at x 0.5005, only 0.0005 right of the neighbour at 0.5, so the point stops at
    // 0.5 + 0.002.
    EXPECT_FLOAT_EQ(editor.xs()[2], 0.502f);
    editor.mouseUp();

    // A double click removes an interior point; on an end point it starts a drag instead.
    EXPECT_EQ(editor.mouseDown(at(editor.xs()[1], editor.ys()[1]), kSize, 2, false), Change::final);
    EXPECT_EQ(editor.count(), 3);
    EXPECT_EQ(editor.mouseDown(at(0, 0), kSize, 2, false), Change::live);
    EXPECT_EQ(editor.count(), 3);
    EXPECT_EQ(editor.dragPoint(), 0);
    editor.mouseUp();

    // A right click removes the horizontally nearest interior point within 14 points.
    EXPECT_EQ(editor.rightMouseDown(QPointF(5, 5), kSize), Change::none);
    // The click is far from the point vertically, which does not matter: a right click measures
    // the horizontal distance alone.
    EXPECT_EQ(editor.rightMouseDown(at(editor.xs()[1], 0.9), kSize), Change::final);
    EXPECT_EQ(editor.count(), 2);
    EXPECT_EQ(editor.rightMouseDown(at(0.5, 0.5), kSize), Change::none) << "only two points";

    // Alt and a double click reset the identity curve.
    EXPECT_EQ(editor.mouseDown(QPointF(10, 10), kSize, 2, true), Change::final);
    EXPECT_EQ(editor.xs(), (std::vector<float> { 0, 0.5f, 1 }));
    EXPECT_EQ(editor.mouseDown(QPointF(3, 3), QSizeF(7, 200), 1, false), Change::none) << "too small";
}

TEST(ToneCurveEditor, SixteenPointsAddNoMore)
{
    FQCurveEditor editor;
    // Two points here, thirteen from x 0.55 to 0.67 and one at x 1 make sixteen. The gap between 0
    // and 0.5 leaves room for a click that hits none of them.
    std::vector<float> sixteen { 0, 0.5f, 0.5f, 0.5f };
    for (int i = 0; i < 13; ++i)
        sixteen.insert(sixteen.end(), { 0.55f + 0.01f * float(i), 0.5f });
    sixteen.insert(sixteen.end(), { 1, 0.5f });
    editor.setCurvePoints(sixteen.data(), int(sixteen.size() / 2));
    ASSERT_EQ(editor.count(), 16);
    EXPECT_EQ(editor.mouseDown(at(0.25, 0.95), kSize, 1, false), Change::none)
        << "empty space, more than 14 points from every point";
    EXPECT_EQ(editor.count(), 16);
}

TEST(ToneCurveView, ReportsLiveStepsAndFinalEdits)
{
    FQCurveView view;
    view.resize(200, 200);
    view.show();
    std::vector<std::pair<std::vector<float>, bool>> reports;
    // The count is in points, and each takes two floats, x then y. The values are copied out
    // because only a pointer is handed over.
    view.onChanged = [&](const float *xy, int count, bool final) {
        reports.push_back({ std::vector<float>(xy, xy + 2 * count), final });
    };
    // The press adds a point at (0.25, 0.75), making four points or eight floats. The move takes
    // it to 60 / 200 = 0.3 and 1 - 40 / 200 = 0.8.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(50, 50));
    test::sendMouse(&view, QEvent::MouseMove, QPointF(60, 40), Qt::NoButton);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(60, 40));
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_FALSE(reports[0].second);
    EXPECT_FALSE(reports[1].second);
    EXPECT_TRUE(reports[2].second);
    EXPECT_EQ(reports[2].first.size(), 8u);
    EXPECT_FLOAT_EQ(reports[2].first[2], 0.3f);
    EXPECT_FLOAT_EQ(reports[2].first[3], 0.8f);

    reports.clear();
    const float points[] = { 0, 0.1f, 1, 0.9f };
    view.setCurvePoints(points, 2);
    EXPECT_TRUE(reports.empty()) << "loading reports nothing";
    // The first click of the pair may report as well, so only the last report is checked: final,
    // with the three points of the identity curve.
    test::doubleClick(&view, QPoint(100, 100), Qt::AltModifier);
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(reports.back().second);
    EXPECT_EQ(reports.back().first.size(), 6u);
}

TEST(ToneCurveView, DrawnAtOneAndTwoTimes)
{
    FQCurveView view;
    view.resize(160, 160);
    const float points[] = { 0, 0, 0.5f, 0.7f, 1, 1 };
    view.setCurvePoints(points, 3);
    std::array<float, 64> histogram;
    histogram.fill(0.5f);
    view.updateHistogramBefore(histogram.data(), nullptr);
    EXPECT_TRUE(view.hasHistogramBefore());
    EXPECT_FALSE(view.hasHistogramAfter());
    for (double scale : { 1.0, 2.0 }) {
        SCOPED_TRACE(scale);
        QImage image = test::blankImage(160, 160, scale);
        {
            // The inner block ends the painter before the image is read.
            QPainter painter(&image);
            view.drawCurve(painter);
        }
        EXPECT_TRUE(test::near(test::pixelAt(image, 30, 30), qRgb(22, 22, 22), 2)) << "background";
        EXPECT_GT(qGray(test::pixelAt(image, 20, 30)), 30) << "grid line at W / 8";
        EXPECT_GT(qGray(test::pixelAt(image, 30, 130)), 60) << "histogram below half height";
        // The curve through the develop engine's evaluation.
        const float y = FQEvaluateToneCurve(view.editor().xs().data(), view.editor().ys().data(), 3, 0.3f);
        EXPECT_GT(qGray(test::pixelAt(image, 0.3 * 160, (1 - y) * 160)), 200);
        // The middle handle: a dark square with a light edge at (80, 48).
        EXPECT_TRUE(test::near(test::pixelAt(image, 80, 48), qRgb(22, 22, 22), 4));
        // The handle's centre is (0.5 * 160, (1 - 0.7) * 160), or (80, 48), so 75.2 lies 4.8
        // points to its left, on the light edge.
        EXPECT_GT(qGray(test::pixelAt(image, 75.2, 48)), 150);
    }
}

} // namespace
} // namespace fq
