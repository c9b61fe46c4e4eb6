// The presets menu's items in the menu bar: a preset's name reads as typed, in its title and in
// its tool tip.
#include "app/PresetsMenuBar.h"
#include "commands/PresetsMenuController.h"
#include "platform/ui/PlainToolTip.h"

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

} // namespace
} // namespace fq
