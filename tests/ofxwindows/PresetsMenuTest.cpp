/*
 * Follows plug-in presets through their menu: saving under a typed name, listing, applying and
 * deleting. The menu is built from the palette's controller, prompts and beeps go to scripted
 * services that record them, and the results are read from the preset files, the owner's reports
 * and the controls. The long test is one chain in which each stage uses the presets left by the
 * one before, so its steps cannot be reordered.
 */
#include "OFXPaletteFixture.h"

#include "ofx/OFXPluginPresets.h"
#include "ofxwindows/FQOFXPresetsMenu.h"
#include "platform/ui/ScriptedUiServices.h"

#include <QtCore/QFile>
#include <QtTest/QTest>
#include <QtWidgets/QMenu>

using namespace fq;
using namespace fq::test;

namespace {

// The menu's rows as text: "-" for a separator, "✓" before a checked preset, "[disabled]" after
// a disabled item, "▸" before a submenu.
QStringList rows(const QMenu &menu)
{
    QStringList list;
    for (const QAction *action : menu.actions()) {
        if (action->isSeparator()) {
            list.append(QStringLiteral("-"));
            continue;
        }
        // Qt reads a single "&" in menu text as a shortcut mark and "&&" as a real ampersand. The
        // text is kept raw, so "Warm & Soft" is listed as "Warm && Soft".
        QString text = action->text();
        if (action->isChecked())
            text.prepend(QStringLiteral("✓ "));
        if (action->menu())
            text.prepend(QStringLiteral("▸ "));
        if (!action->isEnabled())
            text.append(QStringLiteral(" [disabled]"));
        list.append(text);
    }
    return list;
}

// Returns null for an unknown title, which has to be given in its menu form, with "&&" for an
// ampersand.
QAction *actionNamed(const QMenu &menu, const QString &title)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

class PresetsMenuTest : public OFXPaletteTest
{
protected:
    // Saves the palette's current values through the menu under the name the user types.
    void saveThroughMenu(const QString &typed)
    {
        // The answer has to be queued before the trigger, because the prompt is answered while the
        // action runs.
        ui.promptAnswers.push_back(typed);
        std::unique_ptr<QMenu> menu(FQOFXPresetsMenu::build(palette->controller(), nullptr));
        actionNamed(*menu, QStringLiteral("Save preset…"))->trigger();
    }

    void setGain(const char *text)
    {
        FQPaletteTextField *field = row("gain")->fields[0];
        field->setText(QString::fromLatin1(text));
        QTest::keyClick(field, Qt::Key_Return);
    }

    ScriptedUiServices ui;
};

TEST_F(PresetsMenuTest, WithoutPresets)
{
    open();
    std::unique_ptr<QMenu> menu(FQOFXPresetsMenu::build(palette->controller(), nullptr));
    // With no preset there is nothing to delete either, so the "Manage" submenu is left out.
    EXPECT_EQ(rows(*menu), QStringList({ QStringLiteral("No saved presets [disabled]"), QStringLiteral("-"),
                               QStringLiteral("Save preset…") }));
}

TEST_F(PresetsMenuTest, SavedListedAppliedAndDeletedThroughTheMenu)
{
    // The editor is the palette's anchor and stays alive for the whole test, since a palette whose
    // anchor is gone does not ask for a name.
    QWidget editor;
    open({}, kGainId, &editor);
    drain();
    // The owner's snapshot: a red picture, 320 × 200.
    palette->setSnapshotRequest([](int longEdge, std::function<void(const QImage &)> done) {
        EXPECT_EQ(longEdge, 320);
        QImage picture(320, 200, QImage::Format_RGB32);
        picture.fill(Qt::red);
        done(picture);
    });
    setGain("2");
    saveThroughMenu(QStringLiteral("  Warm & Soft  "));
    ASSERT_EQ(ui.prompts.size(), 1u);
    EXPECT_EQ(ui.prompts[0].title, QStringLiteral("Save plugin preset"));
    EXPECT_EQ(ui.prompts[0].label,
        QStringLiteral("The plugin's current parameters are saved under this name. A preset with the same name is replaced."));
    EXPECT_EQ(ui.prompts[0].text, QStringLiteral("Test Gain")) << "the proposed name";
    EXPECT_EQ(ui.prompts[0].okText, QStringLiteral("Save"));
    EXPECT_EQ(ui.prompts[0].placeholder, QStringLiteral("Preset name"));

    // An empty picture from here on: the next two presets are saved all the same, but without a
    // thumbnail.
    palette->setSnapshotRequest([](int, std::function<void(const QImage &)> done) { done(QImage()); });
    setGain("3");
    saveThroughMenu(QStringLiteral("b 10"));
    setGain("4");
    saveThroughMenu(QStringLiteral("b 9"));
    // Queued ahead of "ignored", so the prompt takes this cancellation first. The unused name is
    // then cleared, or it would answer a later prompt.
    ui.promptAnswers.push_back(std::nullopt);
    setGain("5");
    saveThroughMenu(QStringLiteral("ignored"));
    ui.promptAnswers.clear();
    EXPECT_EQ(OFXPluginPresets::list(kGainId).size(), 3u) << "a cancelled name saves nothing";

    // Listed in the file manager's order, the preset equal to the current values checked, the
    // thumbnail 72 points high at its own width.
    setGain("4");
    std::unique_ptr<QMenu> menu(FQOFXPresetsMenu::build(palette->controller(), nullptr));
    // "b 9" comes before "b 10" because digits are compared as numbers. It is checked because gain
    // is 4 again, the value it was saved with, and the typed spaces around "Warm & Soft" are gone.
    EXPECT_EQ(rows(*menu), QStringList({ QStringLiteral("✓ b 9"),
                               QStringLiteral("b 10"), QStringLiteral("Warm && Soft"), QStringLiteral("-"),
                               QStringLiteral("Save preset…"), QStringLiteral("-"), QStringLiteral("▸ Manage") }));
    QAction *warm = actionNamed(*menu, QStringLiteral("Warm && Soft"));
    ASSERT_FALSE(warm->icon().isNull());
    // The 320 × 200 picture scaled to a height of 72 is 320 × 72 / 200 = 115.2 wide, cut to 115.
    EXPECT_EQ(warm->icon().availableSizes().value(0), QSize(115, 72));
    EXPECT_TRUE(actionNamed(*menu, QStringLiteral("b 10"))->icon().isNull());
    QMenu *manage = actionNamed(*menu, QStringLiteral("Manage"))->menu();
    EXPECT_EQ(rows(*manage), QStringList({ QStringLiteral("Delete “b 9”"), QStringLiteral("Delete “b 10”"),
                                 QStringLiteral("Delete “Warm && Soft”") }));

    // The thumbnail shows in the menu's row.
    menu->adjustSize();
    const QImage drawn = menu->grab().toImage();
    const QRect warmRow = menu->actionGeometry(warm);
    EXPECT_EQ(warmRow.height(), 72 + 6);
    int red = 0;
    for (int y = warmRow.top(); y <= warmRow.bottom(); ++y) {
        for (int x = warmRow.left(); x <= warmRow.right(); ++x) {
            // The row's rectangle is in logical pixels and the grabbed image in device pixels, so
            // both coordinates are multiplied by the image's pixel ratio.
            const QRgb pixel = drawn.pixel(x * drawn.devicePixelRatio(), y * drawn.devicePixelRatio());
            red += qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60;
        }
    }
    // The whole thumbnail would be 115 × 72 = 8280 red pixels. Asking for 7700 leaves room for
    // blended edges but not for a cropped or smaller picture.
    EXPECT_GE(red, 110 * 70);

    // Applied: the owner gets the preset's values as final, the controls show them.
    reports.clear();
    warm->trigger();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].final);
    EXPECT_EQ(reports[0].overrides.value(QStringLiteral("gain")).toList(), QVariantList { 2.0 });
    EXPECT_EQ(row("gain")->fields[0]->text(), QStringLiteral("2"));
    EXPECT_EQ(hostValue(QStringLiteral("gain")).toList(), QVariantList { 2.0 });
    EXPECT_TRUE(log.contains(QStringLiteral("🎛️ OFX preset applied: “Warm & Soft” → org.fenquill.test.gain")));

    // A preset whose file went bad sounds the beep and changes nothing.
    QFile broken(OFXPluginPresets::list(kGainId).at(0).url);
    // The first in the list is "b 9", and its file is cut down to a single brace.
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("{");
    broken.close();
    // The menu was built while the file was still good, so the damage is met only when the action
    // reads the file.
    actionNamed(*menu, QStringLiteral("b 9"))->trigger();
    EXPECT_EQ(ui.beeps, 1);
    EXPECT_EQ(row("gain")->fields[0]->text(), QStringLiteral("2"));

    // Deleted through "Manage": the file and its thumbnail go, the values stay.
    const OFXPluginPresets::ListedPreset warmPreset = OFXPluginPresets::list(kGainId).last();
    // Stops here without a thumbnail, as its path is dereferenced below. The entry is copied
    // before the deletion because both paths are needed afterwards.
    ASSERT_TRUE(warmPreset.thumbnail);
    actionNamed(*manage, QStringLiteral("Delete “Warm && Soft”"))->trigger();
    EXPECT_FALSE(QFile::exists(warmPreset.url));
    EXPECT_FALSE(QFile::exists(*warmPreset.thumbnail));
    EXPECT_EQ(row("gain")->fields[0]->text(), QStringLiteral("2"));
}

TEST_F(PresetsMenuTest, TheButtonPopsTheMenuUnderItself)
{
    open();
    drain();
    FQPaletteButton *button = palette->body()->presetsButton();
    // The click returns with the menu still open, so it can be looked up as the application's
    // active popup.
    QTest::mouseClick(button, Qt::LeftButton);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    // The menu's top left corner belongs at the button's bottom left corner, in screen
    // coordinates.
    EXPECT_EQ(menu->pos(), button->mapToGlobal(QPoint(0, button->height())));
    EXPECT_EQ(rows(*menu).value(0), QStringLiteral("No saved presets [disabled]"));
    menu->close();
    drain();
}

TEST_F(PresetsMenuTest, AClosedEditorIsNotAsked)
{
    auto editor = std::make_unique<QWidget>();
    open({}, kGainId, editor.get());
    // Destroys the anchor while the palette stays open, so the save below starts from a palette
    // whose editor no longer exists.
    editor.reset();
    saveThroughMenu(QStringLiteral("Late"));
    // The queued name stays unused: the save stops before the prompt, so no preset is written.
    EXPECT_TRUE(ui.prompts.empty());
    EXPECT_TRUE(OFXPluginPresets::list(kGainId).isEmpty());
}

} // namespace
