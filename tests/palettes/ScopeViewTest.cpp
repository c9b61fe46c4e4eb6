// The vectorscope: the radius, pictures of changing and refused sizes, the marker, the back-end
// setting, and the graticule as drawn at 1× and 2×.
#include "PaletteTestSupport.h"

#include "palettes/FQScopeView.h"

#include "platform/defaults/Defaults.h"

#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <limits>

namespace fq {
namespace {

// Feeds the scope solid-colour pictures and inspects both the image it keeps and the pixels it
// draws. solidPicture makes the raw bytes, four per pixel in the order red, green, blue, alpha,
// and paint draws the view into an off-screen image without showing it. updateHistogram only
// accepts or refuses the bytes; the kept image changes at the next draw, so tests call paint
// before they look at pictureImage. Other tests cover the marker, the choice of back end, which is
// read from the shared Defaults, and mouse clicks passing through.
QByteArray solidPicture(int width, int height, QRgb colour)
{
    // Widening the first factor makes the whole product 64-bit, so it is not computed in int.
    QByteArray bytes(qsizetype(width) * height * 4, '\0');
    for (qsizetype i = 0; i < bytes.size(); i += 4) {
        bytes[i] = char(qRed(colour));
        bytes[i + 1] = char(qGreen(colour));
        bytes[i + 2] = char(qBlue(colour));
        bytes[i + 3] = char(255);
    }
    return bytes;
}

// Draws at the given scale into a black image whose device pixel ratio is set, so the view works
// in points and the probes can use the same coordinates at 1× and 2×. The call also brings
// pictureImage up to date with the last picture.
QImage paint(FQScopeView &view, double scale)
{
    QImage image = test::blankImage(view.width(), view.height(), scale);
    QPainter painter(&image);
    view.drawScope(painter);
    return image;
}

// The expected values fit half the shorter side less 5 points, 60 / 2 - 5 = 25, with a lower
// bound: for 12 that would leave 1, and 4 is expected.
TEST(ScopeView, Radius)
{
    EXPECT_EQ(FQScopeView::scopeRadius(100, 60), 25);
    EXPECT_EQ(FQScopeView::scopeRadius(12, 12), 4);
}

// Mended: a later picture of another size gets a new image instead of being read past its end.
TEST(ScopeView, PicturesOfAnotherSizeGetANewImage)
{
    FQScopeView view;
    view.resize(120, 120);
    const QByteArray small = solidPicture(4, 4, qRgb(200, 0, 0));
    view.updateHistogram(small, 4, 4);
    paint(view, 1);
    EXPECT_EQ(view.pictureImage().size(), QSize(4, 4));
    const QByteArray large = solidPicture(256, 256, qRgb(0, 200, 0));
    view.updateHistogram(large, 256, 256);
    paint(view, 1);
    EXPECT_EQ(view.pictureImage().size(), QSize(256, 256));
    // The last pixel shows that the larger picture was taken over to its very end.
    EXPECT_EQ(view.pictureImage().pixel(255, 255), qRgb(0, 200, 0));
    view.updateHistogram(small, 4, 4);
    paint(view, 1);
    EXPECT_EQ(view.pictureImage().size(), QSize(4, 4));

    // No bytes for a stated 4 × 4 is refused at once, so hasPicture turns false while the old
    // image stays until the next draw.
    view.updateHistogram({}, 4, 4);
    EXPECT_FALSE(view.hasPicture());
    EXPECT_FALSE(view.pictureImage().isNull()) << "dropped at the next draw";
    paint(view, 1);
    EXPECT_TRUE(view.pictureImage().isNull());
}

// Mended: sizes in 64 bits; pictures too large or shorter than their size are refused.
TEST(ScopeView, HugeOrShortPicturesAreRefused)
{
    FQScopeView view;
    const QByteArray picture = solidPicture(8, 8, qRgb(9, 9, 9));
    struct Case {
        const char *name;
        int width, height;
        qsizetype bytes;
    };
    const int huge = std::numeric_limits<int>::max();
    // The picture holds 8 × 8 × 4 = 256 bytes. 65536 × 65536 × 4 is 2^34, which wraps to 0 in 32
    // bits and would pass a check for enough bytes. For int max the product comes close to 2^64,
    // too much even for signed 64 bits, so a byte count alone cannot refuse it; the limit on the
    // sides must.
    for (const Case &c : { Case { "2^16 × 2^16 would overflow 32 bits", 65536, 65536, picture.size() },
             Case { "wider than the limit", FQScopeView::kMaximumPictureSide + 1, 1, picture.size() },
             Case { "int max", huge, huge, picture.size() },
             Case { "fewer bytes than the size says", 8, 8, picture.size() - 1 },
             Case { "negative", -8, 8, picture.size() } }) {
        SCOPED_TRACE(c.name);
        // A good picture goes in first, so each case shows that a refusal also drops the picture
        // held before.
        view.updateHistogram(picture, 8, 8);
        ASSERT_TRUE(view.hasPicture());
        // The view states a length of its own, which lets one case claim 255 bytes without another
        // buffer.
        view.updateHistogram(QByteArrayView(picture.constData(), c.bytes), c.width, c.height);
        EXPECT_FALSE(view.hasPicture());
    }
}

TEST(ScopeView, TheSameMarkerTwiceAsksForOneDraw)
{
    FQScopeView view;
    EXPECT_TRUE(view.answersWBMarker());
    // Counted from here, because building the view may already have asked for draws.
    const int before = view.drawRequests();
    view.setWBMarker(0.1f, 0.2f, true);
    view.setWBMarker(0.1f, 0.2f, true);
    EXPECT_EQ(view.drawRequests(), before + 1);
    EXPECT_EQ(view.backendName(), QStringLiteral("nanovg"));
}

TEST(ScopeView, TheBackEndSetting)
{
    EXPECT_EQ(scopeBackendFromName(QStringLiteral("off")), ScopeBackend::off);
    EXPECT_EQ(scopeBackendFromName(QStringLiteral("wgpu")), ScopeBackend::wgpu);
    EXPECT_EQ(scopeBackendFromName(QStringLiteral("nanovg")), ScopeBackend::drawn);
    // An unknown name falls back to the drawn back end instead of switching the scope off.
    EXPECT_EQ(scopeBackendFromName(QStringLiteral("something")), ScopeBackend::drawn);
    // Asked for directly, wgpu gives no view; asked for through the setting, as in the loop below,
    // it falls back to the drawn one. A null from the setting therefore means "off" here.
    EXPECT_FALSE(makeScopeView(ScopeBackend::wgpu));
    EXPECT_FALSE(makeScopeViewForSetting(QStringLiteral("off")));
    for (const char *value : { "nanovg", "wgpu", "else" }) {
        std::unique_ptr<FQScopeRendererView> view(makeScopeViewForSetting(QString::fromLatin1(value)));
        ASSERT_TRUE(view) << value;
        EXPECT_EQ(view->backendName(), QStringLiteral("nanovg"));
    }
    // Removed first so that the next line reads the default and not a stored value.
    Defaults::shared().remove(kRawScopeBackendKey);
    EXPECT_EQ(scopeBackendSetting(), QStringLiteral("nanovg"));
    Defaults::shared().setValue(kRawScopeBackendKey, QStringLiteral("off"));
    EXPECT_EQ(scopeBackendSetting(), QStringLiteral("off"));
    // Leaves the shared Defaults without "off", which later tests would otherwise read.
    Defaults::shared().remove(kRawScopeBackendKey);
}

TEST(ScopeView, ClicksGoThroughToTheEditor)
{
    QWidget editor;
    editor.resize(300, 300);
    int clicks = 0;
    struct Counter : QObject {
        int *count;
        explicit Counter(int *c) : count(c) { }
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::MouseButtonPress)
                ++*count;
            // Returning false lets the event go on to the editor; the filter only counts.
            return false;
        }
    } counter(&clicks);
    editor.installEventFilter(&counter);
    auto *scope = new FQScopeView(&editor);
    scope->setGeometry(10, 10, 200, 200);
    editor.show();
    EXPECT_TRUE(scope->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The point lies inside the scope's rectangle, but childAt passes over widgets that are
    // transparent for the mouse, so no child is found and the click belongs to the editor.
    EXPECT_EQ(editor.childAt(50, 50), nullptr);
    QTest::mouseClick(&editor, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(clicks, 1);
}

TEST(ScopeView, GraticuleAndPictureAtOneAndTwoTimes)
{
    FQScopeView view;
    view.resize(210, 210); // R = 100, centre (105, 105)
    view.updateHistogram(solidPicture(16, 16, qRgb(0, 0, 120)), 16, 16);
    view.setWBMarker(0.5f, 0.0f, true);
    for (double scale : { 1.0, 2.0 }) {
        SCOPED_TRACE(scale);
        const QImage image = paint(view, scale);
        // This corner is about 146 points from the centre, well outside the radius of 100.
        EXPECT_TRUE(test::near(test::pixelAt(image, 2, 2), qRgb(10, 10, 11), 2)) << "outside the circle";
        // The picture adds to the background inside the circle.
        const QRgb inside = test::pixelAt(image, 105 + 40, 105 + 30);
        EXPECT_GT(qBlue(inside), 110);
        // The outer circle, in gold, on the right edge of the circle.
        const QRgb rim = test::pixelAt(image, 205, 105 - 7.5);
        EXPECT_GT(qRed(rim), qBlue(rim) + 40);
        // The white-balance cross at (u, v) = (0.5, 0): orange.
        const QRgb marker = test::pixelAt(image, 155 + 3, 105);
        EXPECT_GT(qRed(marker), 200);
        EXPECT_GT(qRed(marker), qBlue(marker) + 100);
        // The red target's letter beside its box (up and a little left of the centre).
        const double letterTop = 105 - 0.629555 * 100 + 8.5 - 0.5 * 5.8;
        const double letterLeft = 105 - 0.144259 * 100 + 8.5 + 0.35 * 5.8;
        const QRgb stem = test::pixelAt(image, letterLeft, letterTop + 0.25 * 5.8);
        EXPECT_GT(qRed(stem), qGreen(stem) + 60) << "the R's upright";
    }
}

} // namespace
} // namespace fq
