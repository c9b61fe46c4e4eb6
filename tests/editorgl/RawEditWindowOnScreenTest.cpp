// The editor window with the program's own view on the X server: a raw opens and draws, a user
// edit reaches the sidecar, a hovered preset is drawn and put back, Right moves to the next raw
// with a history version of the one left, and closing keeps the sidecar as edited.
#include "develop/DevelopPresets.h"
#include "develop/EditHistoryStore.h"
#include "editor/FQRawEditWidget.h"
#include "editor/RawEditMenuPopup.h"
#include "editor/RawEditViewAdapter.h"
#include "editor/RawEditWindowController.h"
#include "support/DngWriter.h"
#include "support/MainQueuePump.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace fq {
namespace {

using namespace std::chrono_literals;
using RawDevelopClipboard::Payload;

std::optional<double> sidecarExposure(const QString &image)
{
    XMPSidecarManager::invalidateMemo(image);
    const auto xmp = XMPSidecarManager().readMetadata(image);
    if (!xmp || !xmp->cameraRawSettings)
        return std::nullopt;
    return xmp->cameraRawSettings->exposure2012;
}

TEST(RawEditWindowOnScreen, OpenEditHoverNavigateClose)
{
    QTemporaryDir folder;
    QStringList images;
    for (const char *name : { "a.dng", "b.dng" }) {
        images.append(folder.filePath(QString::fromLatin1(name)));
        test::DngSpec spec;
        spec.width = 320;
        spec.height = 240;
        ASSERT_TRUE(test::writeDng(images.last(), spec));
    }
    RawEditWindowServices services;
    services.filteredImageURLs = [&] { return images; };
    RawEditWindowServices::install(services);
    RawEditWindowParts parts;
    parts.makeView = &makeRawEditWindowView;
    RawEditWindowParts::install(parts);
    Payload bright = Payload::neutral();
    bright.values[0] = 1.5;
    ASSERT_TRUE(RawDevelopPresets::save(QStringLiteral("Bright"), bright));

    RawEditWindowController *window = RawEditWindowController::open(images[0]);
    ASSERT_NE(window, nullptr);
    FQRawEditWidget &widget = *rawEditWidget(window->view());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
    ASSERT_TRUE(test::pumpMainQueueUntil(
        [&] { return widget.view().images().haveFullRes && widget.framesDrawn() > 0; }));

    // A user edit: the view reports it, the window persists it.
    widget.view().setAdjustmentValues({ 0.75 });
    widget.view().notifyAdjustmentsChanged();
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return sidecarExposure(images[0]) == 0.75; }));

    // A hovered preset is drawn, then the edit comes back; nothing of it is written.
    std::vector<float> shown;
    RawEditMenuPopup::setRunnerForTesting([&](const std::vector<RawEditMenuItem> &items, QWidget *,
                                              const RawEditMenuHighlight &highlight) -> std::optional<RawEditMenuItem> {
        const int before = widget.framesDrawn();
        highlight(&items.front());
        EXPECT_TRUE(test::pumpMainQueueUntil([&] { return widget.framesDrawn() > before; }));
        shown.push_back(widget.view().adjustmentValues()[0]);
        return std::nullopt;
    });
    window->showPresetsMenu();
    RawEditMenuPopup::setRunnerForTesting({});
    EXPECT_EQ(shown, std::vector<float> { 1.5f });
    EXPECT_FLOAT_EQ(widget.view().adjustmentValues()[0], 0.75f);

    window->navigate(1);
    EXPECT_EQ(window->fileURL(), images[1]);
    EXPECT_EQ(window->window()->windowTitle(), QStringLiteral("b.dng"));
    EXPECT_FLOAT_EQ(widget.view().adjustmentValues()[0], 0.0f);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] {
        RawEditHistory::queue().sync([] {});
        return RawEditHistory::versions(images[0]).size() == 1;
    }));

    window->window()->close();
    test::pumpMainQueueUntil([] { return RawEditWindowController::openEditorWindows(RawEditWindowKind::Own).isEmpty(); });
    EXPECT_TRUE(RawEditWindowController::openEditorWindows(RawEditWindowKind::Own).isEmpty());
    EXPECT_EQ(sidecarExposure(images[0]), 0.75);
    EXPECT_FALSE(sidecarExposure(images[1]).has_value()) << "b.dng was not edited: no sidecar";

    for (const auto &entry : RawDevelopPresets::all())
        RawDevelopPresets::remove(entry.url);
    RawEditWindowServices::install({});
    RawEditWindowParts::install({});
}

} // namespace
} // namespace fq
