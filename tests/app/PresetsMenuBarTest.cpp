// The presets menu in the menu bar: the hover preview follows the highlighted entry and ends when
// the pointer leaves the entries while the menu stays open.
#include "app/PresetsMenuBar.h"
#include "commands/PresetHoverPreview.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtGui/QAction>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <gtest/gtest.h>

namespace fq {
namespace {

class RecordingSurface final : public PresetHoverPreviewSurface
{
public:
    std::optional<int> hoverPreviewPixelSize(const QString &) override { return std::nullopt; }
    void prepareHoverPreview(const QString &) override { }
    void showHoverPreview(const QImage &, const QString &) override { }
    void endHoverPreview() override { ++ended; }
    int ended = 0;
};

TEST(PresetsMenuBar, LeavingTheEntriesEndsTheHoverPreview)
{
    QMenuBar bar;
    PresetsMenuController controller;
    PresetsMenuBar host(&bar, controller);
    ASSERT_TRUE(host.insertMenu(QStringLiteral("Presets"), 0));
    PresetsMenuEntry preset;
    preset.kind = PresetsMenuEntry::Kind::preset;
    preset.title = QStringLiteral("Warm");
    preset.presetURL = QStringLiteral("/presets/warm.json");
    preset.enabled = true;
    host.setEntries({ preset });
    auto surface = std::make_shared<RecordingSurface>();
    PresetHoverPreviewCenter::shared().setGrid(surface);

    QMenu *menu = host.menu();
    menu->popup(QPoint(10, 10));
    menu->setActiveAction(menu->actions().first());
    EXPECT_EQ(surface->ended, 0);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(menu, &leave);
    EXPECT_EQ(surface->ended, 1);
    // Leaving again with nothing highlighted ends nothing more.
    QCoreApplication::sendEvent(menu, &leave);
    EXPECT_EQ(surface->ended, 1);
    menu->close();
    PresetHoverPreviewCenter::shared().unregister(surface.get());
}

} // namespace
} // namespace fq
