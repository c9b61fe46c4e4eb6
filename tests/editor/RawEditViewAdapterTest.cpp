// The window's bookkeeping around the program's real editor view (its core on manual queues, no
// GL): sidecars in the shapes other raw developers write stay byte for byte as they were after
// opening and closing, the whole tone curve is read back, and an edit lands in a sidecar that
// Exiv2 reads with exactly the edited values.
#include "EditorTestSupport.h"
#include "ForeignSidecars.h"

#include "editor/FQRawEditWidget.h"
#include "editor/RawEditPersistence.h"
#include "editor/RawEditViewAdapter.h"
#include "support/MainQueuePump.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QFile>
#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <cmath>

namespace fq {
namespace {

using namespace std::chrono_literals;
using RawDevelopClipboard::Payload;

using test::readFile;

// Most tests here call open(), which builds the view on fake sources and hand-run queues and then
// the persistence that reads and writes through it. They edit with applyPayload, ask the
// persistence to save, and call drain() before they look at the sidecar. The cursor test skips
// that path: it makes its own widget and sends it mouse and key events.
class RawEditViewAdapterTest : public ::testing::Test
{
protected:
    RawEditViewAdapterTest()
    {
        // The image file stays empty: the view takes its picture from the fake sources, and the
        // tests look at the sidecar beside it.
        image = folder.filePath(QStringLiteral("DSC_0042.NEF"));
        QFile file(image);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        sidecar = folder.filePath(QStringLiteral("DSC_0042.xmp"));
        services.log = [this](const QString &line) { logLines.append(line); };
    }
    ~RawEditViewAdapterTest() override
    {
        // The persistence was built on a reference to the view, so it goes first. The queue is
        // then emptied while the folder still exists, because the members are destroyed after this
        // body.
        persistence.reset();
        view.reset();
        rawEditSidecarQueue(RawEditWindowKind::Own).sync([] {});
        // The condition is never true, so this runs the main queue for the full 20 ms and lets
        // posted results arrive.
        test::pumpMainQueueUntil([] { return false; }, 20ms);
        XMPSidecarManager::invalidateAllMemos();
    }
    void open()
    {
        FQRawEditView::Options options;
        options.sources = sources;
        options.queues = q.queues();
        auto core = std::make_unique<FQRawEditView>(image, std::nullopt, options);
        view = wrapRawEditWidget(new FQRawEditWidget(std::move(core)));
        view->setColorProfiles({ QStringLiteral("sRGB (default)"), QStringLiteral("Display P3") }, { QString(), QString() });
        // The view's queued loading finishes before the sidecar's settings are put into it.
        q.drain();
        persistence = std::make_unique<RawEditPersistence>(RawEditWindowKind::Own, image, *view, services);
        persistence->loadDevelopSettingsFromSidecar();
    }
    // The order follows the work: the view's queues may lead to a sidecar job, and that job may
    // post back to the main queue.
    void drain()
    {
        q.drain();
        rawEditSidecarQueue(RawEditWindowKind::Own).sync([] {});
        test::pumpMainQueueUntil([] { return false; }, 20ms);
    }

    QTemporaryDir folder;
    QString image;
    QString sidecar;
    // Declared before the view, so it is destroyed after it and the queues outlive their user.
    test::ManualQueues q;
    std::shared_ptr<test::FakeSources> sources = std::make_shared<test::FakeSources>();
    RawEditWindowServices services;
    QStringList logLines;
    std::unique_ptr<RawEditWindowView> view;
    std::unique_ptr<RawEditPersistence> persistence;
};

TEST_F(RawEditViewAdapterTest, ForeignSidecarsStayByteIdenticalAroundTheRealView)
{
    for (const auto &shape : test::foreignSidecarShapes()) {
        SCOPED_TRACE(shape.name);
        ASSERT_TRUE(test::writeFile(sidecar, shape.text));
        // The shapes share one path, so a memo of the previous one must not answer for the text
        // just written.
        XMPSidecarManager::invalidateMemo(image);
        logLines.clear();
        open();
        persistence->persistIfChanged();
        persistence->recordHistoryVersionIfChanged(image);
        drain();
        EXPECT_EQ(readFile(sidecar), shape.text);
        // Equal bytes could also come from a rewrite with the same content; the log shows that no
        // write was begun at all.
        EXPECT_TRUE(logLines.filter(QStringLiteral("💾 persist: writing")).isEmpty()) << logLines.join('\n').toStdString();
    }
}

TEST_F(RawEditViewAdapterTest, TheWholeToneCurveIsReadBack)
{
    // Twenty points as x, y pairs make 40 floats. For i = 10, x is about 0.526 and y about 0.638;
    // the ends are 0, 0 and 1, 1.
    std::vector<float> curve;
    for (int i = 0; i < 20; ++i)
        curve.insert(curve.end(), { i / 19.0f, std::pow(i / 19.0f, 0.7f) });
    open();
    Payload payload = Payload::neutral();
    payload.toneCurve = curve;
    view->applyPayload(payload);
    // The curve is read by two routes, and a limit on the number of points in either would give
    // fewer than 40 floats.
    EXPECT_EQ(view->currentPayload().toneCurve.size(), 40u);
    EXPECT_EQ(view->toneCurvePoints().size(), 40u);
}

TEST_F(RawEditViewAdapterTest, AnEditLandsInASidecarExiv2ReadsExactly)
{
    open();
    // Starting from the view's own payload leaves two fields changed, which is what the checks for
    // absent keys below depend on.
    Payload edited = view->currentPayload();
    edited.values[RawDevelopClipboard::Exposure] = 0.75;
    edited.values[RawDevelopClipboard::Saturation] = -12;
    view->applyPayload(edited);
    persistence->persistIfChanged();
    drain();

    initializeExiv2();
    Exiv2::XmpData xmp;
    const std::string text = readFile(sidecar).toStdString();
    ASSERT_EQ(Exiv2::XmpParser::decode(xmp, text), 0) << text;
    // A missing key gives an empty optional instead of an exception, so the same helper serves the
    // checks for presence, value and absence.
    const auto value = [&](const char *key) -> std::optional<std::string> {
        const auto found = xmp.findKey(Exiv2::XmpKey(key));
        return found == xmp.end() ? std::nullopt : std::optional(found->toString());
    };
    ASSERT_TRUE(value("Xmp.crs.Exposure2012"));
    // Exposure is compared as a number, so its sign and trailing zeros are free. Saturation is
    // compared as text and must be a plain integer.
    EXPECT_DOUBLE_EQ(std::stod(*value("Xmp.crs.Exposure2012")), 0.75);
    EXPECT_EQ(value("Xmp.crs.Saturation"), "-12");
    EXPECT_FALSE(value("Xmp.crs.Temperature")) << "untouched values stay out";
    EXPECT_FALSE(value("Xmp.crs.FQCurve"));
    EXPECT_FALSE(value("Xmp.crs.FQLUTPath"));
}

// The tool's cursor shows over the preview only, the side panel keeps the arrow, and Alt turns the
// zoom lens into the zoom-out lens while it is held.
TEST_F(RawEditViewAdapterTest, TheZoomCursorStaysOnThePreviewAndAltTurnsItAround)
{
    FQRawEditView::Options options;
    options.sources = sources;
    options.queues = q.queues();
    FQRawEditWidget widget(std::make_unique<FQRawEditView>(image, std::nullopt, options));
    widget.resize(1000, 700);
    q.drain();
    const FQRawLayout layout = widget.view().currentLayout();
    const QPointF overPreview(layout.preview.left + layout.preview.width() / 2, layout.preview.top + layout.preview.height() / 2);
    const QPointF overPanel(layout.panel.left + layout.panel.width() / 2, layout.panel.top + layout.panel.height() / 2);
    // The panel point must lie outside the preview, or the arrow checks would prove nothing.
    ASSERT_FALSE(layout.preview.contains(overPanel.x(), overPanel.y()));
    // sendEvent delivers before it returns, so the cursor can be checked on the next line without
    // pumping.
    const auto move = [&](const QPointF &point, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QMouseEvent event(QEvent::MouseMove, point, widget.mapToGlobal(point), Qt::NoButton, Qt::NoButton, modifiers);
        QCoreApplication::sendEvent(&widget, &event);
    };
    const auto key = [&](QEvent::Type type, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(type, Qt::Key_Alt, modifiers);
        QCoreApplication::sendEvent(&widget, &event);
    };

    widget.view().armTool(QStringLiteral("zoom"));
    move(overPanel);
    EXPECT_EQ(widget.shownCursor(), RawCursor::Arrow) << "the side panel keeps the arrow";
    move(overPreview);
    EXPECT_EQ(widget.shownCursor(), RawCursor::ZoomIn);
    // The press of Alt alone may not carry its own modifier yet.
    key(QEvent::KeyPress, Qt::NoModifier);
    EXPECT_EQ(widget.shownCursor(), RawCursor::ZoomOut);
    move(overPanel, Qt::AltModifier);
    EXPECT_EQ(widget.shownCursor(), RawCursor::Arrow);
    move(overPreview, Qt::AltModifier);
    EXPECT_EQ(widget.shownCursor(), RawCursor::ZoomOut);
    // This release still carries Alt among its modifiers, yet the cursor has to turn back: the key
    // going up decides, not the flag.
    key(QEvent::KeyRelease, Qt::AltModifier);
    EXPECT_EQ(widget.shownCursor(), RawCursor::ZoomIn);
    // Alt released over another window: the next move tells.
    key(QEvent::KeyPress, Qt::AltModifier);
    move(overPreview, Qt::NoModifier);
    EXPECT_EQ(widget.shownCursor(), RawCursor::ZoomIn);

    // No move is sent between arming and the check: the pointer still rests over the preview, and
    // a change of tool must update the cursor by itself.
    widget.view().armTool(QStringLiteral("pan"));
    EXPECT_EQ(widget.shownCursor(), RawCursor::OpenHand);
    move(overPanel);
    EXPECT_EQ(widget.shownCursor(), RawCursor::Arrow);
}

} // namespace
} // namespace fq
