// The presets menu in the menu bar: a preset's name reads as typed, in its title and in its tool
// tip; the hover preview follows the highlighted entry and ends when the pointer leaves the entries
// while the menu stays open.
#include "app/PresetsMenuBar.h"
#include "commands/PresetHoverPreview.h"
#include "commands/PresetsMenuController.h"
#include "platform/ui/PlainToolTip.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtGui/QAction>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <gtest/gtest.h>

namespace fq {
namespace {

TEST(PresetsMenuBarTest, PresetNamesReadAsTyped)
{
    QMenuBar menuBar;
    PresetsMenuController controller;
    PresetsMenuBar bar(&menuBar, controller);
    ASSERT_TRUE(bar.insertMenu(QStringLiteral("Presets"), 0));
    QList<PresetsMenuEntry> entries;
    for (const QString &name : { QStringLiteral("Black & White"), QStringLiteral("<b>Bold</b> look") }) {
        PresetsMenuEntry entry;
        entry.kind = PresetsMenuEntry::Kind::preset;
        entry.title = name;
        entry.enabled = true;
        entry.toolTip = QStringLiteral("Apply “%1” to 2 selected image(s)").arg(name);
        entries << entry;
    }
    bar.setEntries(entries);
    const QList<QAction *> actions = bar.menu()->actions();
    ASSERT_EQ(actions.size(), entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // The form that reads as typed, whether Qt takes it for plain or rich text.
        EXPECT_EQ(actions[i]->toolTip(), plainToolTip(entries[i].toolTip));
        EXPECT_EQ(actions[i]->text().replace(QStringLiteral("&&"), QStringLiteral("&")), entries[i].title);
    }
}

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
