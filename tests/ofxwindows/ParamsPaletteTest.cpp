/*
 * Drives a whole parameter palette for the test plug-in and checks three places after each action:
 * what the controls show, what the live instance holds and what the owner was told. Input goes in
 * through a control, by synthetic events or signals, or straight into the controller. Interim
 * reports reach the owner alone, while a final one goes with a value committed to the live
 * instance. Timing is checked by moving the fixture's replaceable clock, so a test has to advance
 * it before a delayed report or a cleared status can appear.
 */
#include "OFXPaletteFixture.h"

#include "ofxwindows/FQOFXParamControls.h"
#include "palettes/FQPaletteChromeView.h"
#include "palettes/FQPaletteControls.h"
#include "palettes/FQPaletteLabel.h"
#include "palettes/FQPaletteSectionStack.h"
#include "platform/defaults/Defaults.h"

#include <QtGui/QScreen>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMenu>

using namespace fq;
using namespace fq::test;
using namespace std::chrono_literals;

namespace {

using Kind = OFXParamRow::Kind;
using Reports = QList<std::pair<double, bool>>;

// Gives an empty string for a row without a label, so a comparison fails cleanly instead of
// reading a missing element.
QString firstLabel(const FQOFXParamRowView &row)
{
    const auto labels = row.findChildren<FQPaletteLabel *>();
    return labels.isEmpty() ? QString() : labels.first()->text();
}

QStringList popupItems(const FQPalettePopUpButton &popup)
{
    QStringList items;
    for (int i = 0; i < popup.count(); ++i)
        items.append(popup.itemText(i));
    return items;
}

QStringList fieldTexts(const FQOFXParamRowView &row)
{
    QStringList texts;
    for (const FQPaletteTextField *field : row.fields)
        texts.append(field->text());
    return texts;
}

// Returns null when no title matches. Callers use the result at once, so the title has to match
// the menu's text exactly.
QAction *menuAction(QMenu &menu, const QString &title)
{
    for (QAction *action : menu.actions()) {
        if (action->text() == title)
            return action;
    }
    return nullptr;
}

// The Return key commits the text as a user would; the text itself is set in one go rather than
// key by key.
void typeInto(FQPaletteTextField *field, const QString &text)
{
    field->setText(text);
    QTest::keyClick(field, Qt::Key_Return);
}

TEST_F(OFXPaletteTest, RowsFromTheGainDescriptions)
{
    FQOFXParamsPalette &p = open();
    FQPalettePanel *panel = p.panel();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Test Gain"));
    EXPECT_EQ(panel->paletteChrome->titleLabel()->text(), QStringLiteral("Test Gain"));
    EXPECT_TRUE(panel->paletteChrome->optionsButton->isVisibleTo(panel));
    EXPECT_EQ(panel->width(), 380);
    EXPECT_EQ(panel->height(), p.preferredContentHeight());
    EXPECT_EQ(panel->minimumWidth(), 360);
    EXPECT_EQ(p.body()->presetsButton()->text(), QStringLiteral("Presets ▾"));
    EXPECT_EQ(p.body()->presetsButton()->toolTip(), QStringLiteral("Saved parameter presets for this plugin"));
    EXPECT_EQ(p.body()->resetButton()->text(), QStringLiteral("Reset to defaults"));

    // One row of the right kind per parameter, labelled, showing its default.
    struct Expected {
        const char *name;
        Kind kind;
        const char *label;
        QStringList fields;
    };
    // The number of field texts is the number of components, so "offset" has two and "box" three.
    // Colour wells, checkboxes and popups have no fields, hence the empty lists.
    const Expected expected[] = {
        { "gain", Kind::Numeric, "Gain", { QStringLiteral("1") } },
        { "offset", Kind::Numeric, "Offset", { QStringLiteral("0.5"), QStringLiteral("1.5") } },
        { "position", Kind::Numeric, "position", { QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0") } },
        { "tint", Kind::ColorWell, "Tint", {} },
        { "overlay", Kind::ColorWell, "Overlay", {} },
        { "radius", Kind::Numeric, "Radius", { QStringLiteral("3") } },
        { "size", Kind::Numeric, "Size", { QStringLiteral("4"), QStringLiteral("5") } },
        { "box", Kind::Numeric, "Box", { QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3") } },
        { "preview", Kind::Checkbox, "Preview", {} },
        { "mode", Kind::Popup, "Mode", {} },
        { "blend", Kind::Popup, "Blend", {} },
        { "channel", Kind::Popup, "Channel", {} },
        { "caption", Kind::TextField, "Caption", { QStringLiteral("hello") } },
        { "curve", Kind::TextField, "Curve", { QStringLiteral("0,0;1,1") } },
        { "locked", Kind::Numeric, "Locked", { QStringLiteral("0") } },
    };
    for (const Expected &e : expected) {
        const FQOFXParamRowView *view = row(e.name);
        ASSERT_NE(view, nullptr) << e.name;
        EXPECT_EQ(view->model().kind, e.kind) << e.name;
        EXPECT_EQ(firstLabel(*view), QString::fromLatin1(e.label)) << e.name;
        EXPECT_EQ(fieldTexts(*view), e.fields) << e.name;
        // Numeric rows pair each field with a slider. "caption" has one field too, but as a text
        // row it must have no slider.
        EXPECT_EQ(view->sliders.size(), e.kind == Kind::Numeric ? e.fields.size() : 0) << e.name;
    }
    // A secret parameter gets no row at all, not a hidden one, so the lookup gives null.
    EXPECT_EQ(row("secretKey"), nullptr);
    EXPECT_EQ(row("reset")->button->text(), QStringLiteral("Reset Gain"));
    EXPECT_EQ(row("reset")->findChildren<FQPaletteLabel *>().size(), 0) << "a push button stands alone";

    // Ranges and defaults of the sliders.
    const FQOFXParamSlider &gain = *row("gain")->sliders[0];
    EXPECT_EQ(gain.paramRange().minimum, 0);
    EXPECT_EQ(gain.paramRange().maximum, 4);
    EXPECT_DOUBLE_EQ(gain.paramValue(), 1.0);
    EXPECT_EQ(gain.toolTip(), QStringLiteral("Multiplies red, green and blue"));
    // Object names are the parameter's name, "#" and the component index counted from zero, so
    // "offset#1" is the second component.
    EXPECT_EQ(gain.objectName(), QStringLiteral("gain#0"));
    EXPECT_EQ(row("offset")->fields[1]->objectName(), QStringLiteral("offset#1"));
    const FQOFXParamSlider &radius = *row("radius")->sliders[0];
    EXPECT_EQ(radius.minimum(), 0);
    EXPECT_EQ(radius.maximum(), 10);
    EXPECT_EQ(radius.value(), 3);
    EXPECT_EQ(radius.tickPosition(), QSlider::TicksBelow);
    EXPECT_EQ(row("size")->sliders[1]->maximum(), 1000);
    // From 0 to 1000 there would be far too many ticks to tell apart, while the radius slider's 0
    // to 10 shows them.
    EXPECT_EQ(row("size")->sliders[1]->tickPosition(), QSlider::NoTicks);
    EXPECT_EQ(row("offset")->sliders[1]->paramRange().maximum, 3);
    EXPECT_EQ(row("radius")->fields[0]->width(), 62);

    EXPECT_FALSE(row("preview")->checkbox->isChecked());
    EXPECT_EQ(popupItems(*row("mode")->popup), QStringList({ QStringLiteral("Soft"), QStringLiteral("Hard"), QStringLiteral("Linear") }));
    EXPECT_EQ(row("mode")->popup->currentIndex(), 2);
    EXPECT_EQ(row("blend")->popup->currentIndex(), 0);
    EXPECT_EQ(row("channel")->popup->currentIndex(), 1);
    EXPECT_EQ(row("tint")->colorWell->color(), QColor(Qt::white));
    EXPECT_EQ(row("overlay")->colorWell->color(), QColor::fromRgbF(0.25f, 0.5f, 0.75f, 1.0f));
    EXPECT_EQ(row("overlay")->colorWell->size(), QSize(44, 22));
    EXPECT_FALSE(row("locked")->sliders[0]->isEnabled());
    EXPECT_FALSE(row("locked")->fields[0]->isEnabled());
    EXPECT_TRUE(row("gain")->sliders[0]->isEnabled());

    // Sections for the groups, nested ones indented.
    const auto headers = p.body()->findChildren<FQPaletteCollapsibleSection *>();
    // Stops the test here if sections are missing, since the lines below index the first two. More
    // may follow for other groups.
    ASSERT_GE(headers.size(), 2);
    EXPECT_EQ(headers[0]->path(), QStringList { QStringLiteral("Tone") });
    EXPECT_EQ(headers[1]->path(), QStringList({ QStringLiteral("Tone"), QStringLiteral("Detail") }));
    EXPECT_EQ(headers[1]->titleLabel()->text(), QStringLiteral("DETAIL"));
    // Reads the left margin of the row's inner layout. Each level of nesting adds 10: 6 outside
    // the visible groups, 16 inside Tone and 26 inside Detail.
    const auto indent = [](const FQOFXParamRowView *view) { return view->findChild<QWidget *>()->layout()->contentsMargins().left(); };
    EXPECT_EQ(indent(row("gain")), 16);
    EXPECT_EQ(indent(row("offset")), 26);
    EXPECT_EQ(indent(row("onPage")), 6);

    // The loop chain's row, nested sixteen deep, needs more than the window's width: it is cut
    // short, and every other row keeps its value fields in view.
    drain();
    // The drain before this lets pending layout work finish, so the widths measured below are the
    // settled ones.
    const QWidget *viewport = p.body()->scroll()->viewport();
    EXPECT_LE(p.body()->scroll()->widget()->width(), viewport->width());
    const FQPaletteTextField *gainField = row("gain")->fields[0];
    // Maps the field's right edge into the viewport's coordinates. A field pushed out of view by
    // the deeply nested row would give an x beyond the viewport's width.
    EXPECT_LE(gainField->mapTo(viewport, QPoint(gainField->width(), 0)).x(), viewport->width());
}

// Runs on the replaceable clock, so the delays are exact. Counted from the first move, the moves
// come at 0, 40 and 80 ms, the interim reports at 0 and 100 ms and the final one at 450 ms.
TEST_F(OFXPaletteTest, SliderDragReportsThrottledAndSettles)
{
    open();
    drain();
    FQOFXParamSlider *slider = row("gain")->sliders[0];
    FQPaletteTextField *field = row("gain")->fields[0];
    // The tolerance below depends on this width: over 100 pixels a range of 4 gives 0.04 per
    // pixel, just inside the 0.05 allowed.
    ASSERT_GT(slider->width(), 100);
    const double y = slider->height() / 2.0;
    // A move changes no button, so the event names none and only lists the left one as held.
    // Without the held button the slider would not treat it as a drag.
    const auto move = [&](int position) {
        sendMouse(slider, QEvent::MouseMove, QPointF(knobCentre(*slider, position).x(), y), Qt::NoButton, Qt::LeftButton);
    };

    // Pressing at the knob's own centre grabs it without an offset, so later moves to a computed
    // centre bring the knob to that position.
    sendMouse(slider, QEvent::MouseButtonPress, knobCentre(*slider, slider->value()), Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(slider->isSliderDown()) << "the press holds the knob";
    move(5000);
    const double first = slider->paramValue();
    EXPECT_NEAR(first, 2.0, 0.05) << "as near as a pixel of the track allows";
    EXPECT_EQ(takeGainReports(), (Reports { { first, false } })) << "the first interim report goes at once";
    EXPECT_EQ(field->text(), formatParamNumber(first, false)) << "the field follows the knob";
    advance(40ms);
    move(6000);
    advance(40ms);
    move(7000);
    const double latest = slider->paramValue();
    // Only 80 ms have passed since the first report, so the moves to 6000 and 7000 are still held
    // back. The first of them is never reported, as the later one replaces it.
    EXPECT_TRUE(takeGainReports().isEmpty());
    advance(20ms);
    EXPECT_EQ(takeGainReports(), (Reports { { latest, false } })) << "one report per 0.1 s, with the latest value";
    EXPECT_EQ(hostValue(QStringLiteral("gain")).toList(), QVariantList { 1.0 }) << "the live instance waits for the release";
    // The wait is measured from the interim report at 100 ms: 340 ms later there is still nothing,
    // and the 10 ms after that complete the 350.
    advance(340ms);
    EXPECT_TRUE(takeGainReports().isEmpty());
    advance(10ms);
    EXPECT_EQ(takeGainReports(), (Reports { { latest, true } })) << "final 0.35 s after the last change";

    // Moved again and released within 0.1 s: one interim report, then the final one on release.
    move(3000);
    // More than 100 ms have passed since the last interim report, so this move is reported at
    // once, and the release 30 ms later need not wait for a timer.
    const double released = slider->paramValue();
    advance(30ms);
    sendMouse(slider, QEvent::MouseButtonRelease, QPointF(knobCentre(*slider, 3000).x(), y), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(slider->isSliderDown());
    EXPECT_EQ(takeGainReports(), (Reports { { released, false }, { released, true } }));
    EXPECT_NEAR(hostValue(QStringLiteral("gain")).toList().value(0).toDouble(), released, 1e-9);
    // A whole second covers both delays. A settle timer left running after the release would show
    // here as a second final report.
    advance(1s);
    EXPECT_TRUE(takeGainReports().isEmpty());
}

TEST_F(OFXPaletteTest, ControlsReachTheLiveInstance)
{
    FQOFXParamsPalette &p = open();
    drain();

    // Typed numbers are clamped into the slider's range and rounded for integers.
    typeInto(row("radius")->fields[0], QStringLiteral("50"));
    // The radius slider ends at 10, so 50 becomes 10 in the live instance, the field and the
    // slider alike.
    EXPECT_EQ(hostValue(QStringLiteral("radius")).toList(), QVariantList { 10 });
    EXPECT_EQ(row("radius")->fields[0]->text(), QStringLiteral("10"));
    EXPECT_EQ(row("radius")->sliders[0]->value(), 10);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_TRUE(reports.last().final);
    typeInto(row("caption")->fields[0], QStringLiteral("world"));
    EXPECT_EQ(hostValue(QStringLiteral("caption")).toList(), QVariantList { QStringLiteral("world") });

    // Setting the index from code does not send activated, the signal for a user's own choice, so
    // the test sends it itself.
    row("blend")->popup->setCurrentIndex(1);
    Q_EMIT row("blend")->popup->activated(1);
    // This parameter stores its choice as a string, so the live instance holds the option's text
    // value and not the index 1.
    EXPECT_EQ(hostValue(QStringLiteral("blend")).toList(), QVariantList { QStringLiteral("multiply") });
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(row("mode")->popup, &wheel);
    EXPECT_EQ(row("mode")->popup->currentIndex(), 2) << "the wheel scrolls the palette, not the choice";

    // The colour chooser: a typed colour is one change; a drag in it commits on the release.
    QTest::mouseClick(row("overlay")->colorWell, Qt::LeftButton);
    auto *chooser = row("overlay")->colorWell->findChild<QColorDialog *>();
    ASSERT_NE(chooser, nullptr);
    chooser->setCurrentColor(QColor::fromRgbF(0.5f, 0.25f, 1.0f, 0.5f));
    // No mouse button is held here, so the new colour is committed straight away. The four
    // components include the alpha, read at index 3 below.
    EXPECT_EQ(hostValue(QStringLiteral("overlay")).toList().size(), 4);
    EXPECT_NEAR(hostValue(QStringLiteral("overlay")).toList().at(3).toDouble(), 0.5, 1e-2);
    reports.clear();
    // The press goes to the chooser's window, not to a colour field. What matters is that the
    // button is held: a colour set before the release counts as part of a drag.
    QTest::mousePress(chooser->windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
    chooser->setCurrentColor(QColor::fromRgbF(1.0f, 0.0f, 0.0f, 1.0f));
    ASSERT_EQ(reports.size(), 1);
    EXPECT_FALSE(reports[0].final) << "still dragging in the chooser";
    // The red component still has the 0.5 from the typed colour, as an interim report leaves the
    // live instance alone.
    EXPECT_NEAR(hostValue(QStringLiteral("overlay")).toList().at(0).toDouble(), 0.5, 1e-2);
    QTest::mouseRelease(chooser->windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(reports.size(), 2);
    EXPECT_TRUE(reports[1].final);
    // The release commits the last colour of the drag, so red goes from 0.5 to 1.0 with just one
    // more report.
    EXPECT_NEAR(hostValue(QStringLiteral("overlay")).toList().at(0).toDouble(), 1.0, 1e-6);
    chooser->hide();

    // The plug-in's own change after a button press shows in the row; a success clears the status.
    typeInto(row("gain")->fields[0], QStringLiteral("3"));
    // Puts an old message in place so that the empty status after the press proves it was cleared,
    // not that it was never set.
    p.controller().showStatus(QStringLiteral("⚠️ earlier"));
    reports.clear();
    row("reset")->button->click();
    EXPECT_EQ(row("gain")->fields[0]->text(), QStringLiteral("1"));
    // The field and the slider must both follow the value the plug-in set itself, since neither
    // was touched by the user.
    EXPECT_DOUBLE_EQ(row("gain")->sliders[0]->paramValue(), 1.0);
    EXPECT_TRUE(p.body()->statusLabel()->text().isEmpty());
    EXPECT_TRUE(reports.isEmpty()) << "a button press reports nothing";

    // A switch the plug-in answers by hiding another row: the window refits, its top edge kept.
    const int stack = p.body()->stackHeight();
    // Makes the window shorter than its content first, so the height check below can tell a refit
    // from a window that was left as it was.
    p.panel()->resize(380, 300);
    const int top = p.panel()->y();
    QTest::mouseClick(row("preview")->checkbox, Qt::LeftButton);
    EXPECT_EQ(hostValue(QStringLiteral("preview")).toList(), QVariantList { 1 });
    EXPECT_TRUE(row("caption")->isHidden());
    EXPECT_LT(p.body()->stackHeight(), stack);
    EXPECT_EQ(p.panel()->y(), top);
    EXPECT_EQ(p.panel()->height(), p.preferredContentHeight());
    // The second click undoes the first: the plug-in shows the caption row again, so hiding a row
    // must not destroy it.
    QTest::mouseClick(row("preview")->checkbox, Qt::LeftButton);
    EXPECT_FALSE(row("caption")->isHidden());
}

TEST_F(OFXPaletteTest, ResetStatusAndOwnerValues)
{
    FQOFXParamsPalette &p = open({ { QStringLiteral("gain"), QVariantList { 2.0 } } });
    EXPECT_EQ(row("gain")->fields[0]->text(), QStringLiteral("2"));

    // The owner's values: shown, sent to the live instance, never reported back.
    p.applyValues({ { QStringLiteral("radius"), QVariantList { 4 } } });
    EXPECT_EQ(row("radius")->fields[0]->text(), QStringLiteral("4"));
    // The owner's values replace the whole set instead of adding to it: gain is not in the new
    // map, so it falls from 2 back to its default of 1.
    EXPECT_EQ(row("gain")->fields[0]->text(), QStringLiteral("1"));
    EXPECT_EQ(hostValue(QStringLiteral("radius")).toList(), QVariantList { 4 });
    // Covers the opening values as well as the applied ones. Reporting either back would make the
    // owner handle its own change as a user's edit.
    EXPECT_TRUE(reports.isEmpty());

    // Reset from the footer and from the options menu: every control back, an empty final report.
    typeInto(row("caption")->fields[0], QStringLiteral("changed"));
    reports.clear();
    p.body()->resetButton()->click();
    ASSERT_EQ(reports.size(), 1);
    // An empty map is how "all defaults" is reported: only values that differ are listed, so
    // nothing remains after a reset.
    EXPECT_TRUE(reports[0].overrides.isEmpty());
    EXPECT_TRUE(reports[0].final);
    EXPECT_EQ(row("radius")->fields[0]->text(), QStringLiteral("3"));
    EXPECT_EQ(row("caption")->fields[0]->text(), QStringLiteral("hello"));
    // Moves gain off its default again, so the reset from the menu has something to undo and
    // cannot pass on the footer's work.
    typeInto(row("gain")->fields[0], QStringLiteral("2"));
    reports.clear();
    // The test owns the menu, and its actions live no longer than it does, so it has to stay in
    // scope until the trigger below.
    std::unique_ptr<QMenu> options = p.buildOptionsMenu();
    QStringList titles;
    for (QAction *action : options->actions())
        titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles, QStringList({ QStringLiteral("Reset to defaults"), QStringLiteral("-"), QStringLiteral("Expand all"),
                          QStringLiteral("Collapse all"), QStringLiteral("-"), QStringLiteral("Close") }));
    menuAction(*options, QStringLiteral("Reset to defaults"))->trigger();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].overrides.isEmpty());
    EXPECT_EQ(row("gain")->fields[0]->text(), QStringLiteral("1"));

    // The status line shows the text as its tooltip too, for six seconds.
    p.controller().showStatus(QStringLiteral("⚠️ Could not save preset “x”"));
    EXPECT_EQ(p.body()->statusLabel()->text(), QStringLiteral("⚠️ Could not save preset “x”"));
    EXPECT_EQ(p.body()->statusLabel()->toolTip(), QStringLiteral("⚠️ Could not save preset “x”"));
    advance(5900ms);
    EXPECT_FALSE(p.body()->statusLabel()->text().isEmpty());
    // 5900 and 100 ms make exactly the six seconds. The check just before shows that the text does
    // not vanish early.
    advance(100ms);
    EXPECT_TRUE(p.body()->statusLabel()->text().isEmpty());
    EXPECT_TRUE(p.body()->statusLabel()->toolTip().isEmpty());
}

TEST_F(OFXPaletteTest, AFailingPlugInsPalette)
{
    FQOFXParamsPalette &p = open({}, QStringLiteral("org.fenquill.test.createfails"));
    EXPECT_EQ(p.panel()->height(), 180) << "little content: the smallest height";
    // The palette opens even though the plug-in's instance cannot be created. The press then puts
    // the host's error into the status line, warning sign included, instead of failing silently.
    p.controller().pushButtonPressed(QStringLiteral("amount"));
    EXPECT_EQ(p.body()->statusLabel()->text(), QStringLiteral("⚠️ CreateInstance failed (stat 1)"));
}

TEST_F(OFXPaletteTest, SectionsCollapseAndTheWindowFollows)
{
    const QString key = QStringLiteral("FQOFXCollapsed.") + kGainId;
    // The collapsed state outlives a palette in the defaults, so the key is removed first to be
    // sure that all sections start expanded.
    Defaults::shared().remove(key);
    FQOFXParamsPalette &p = open();
    const int expandedStack = p.body()->stackHeight();
    const int expandedHeight = p.panel()->height();
    // The user made it shorter; a change of the sections fits it to its content again.
    p.panel()->resize(380, 300);
    const int top = p.panel()->y();
    std::unique_ptr<QMenu> options = p.buildOptionsMenu();
    menuAction(*options, QStringLiteral("Collapse all"))->trigger();
    // Looks at the row's parent because collapsing hides the section's container. The row's own
    // isHidden() only tells whether the row itself was hidden.
    EXPECT_TRUE(row("gain")->parentWidget()->isHidden());
    EXPECT_TRUE(row("offset")->parentWidget()->isHidden());
    EXPECT_FALSE(row("tint")->parentWidget()->isHidden()) << "rows outside any group stay";
    EXPECT_TRUE(Defaults::shared().storedStringList(key).has_value());
    EXPECT_LT(p.body()->stackHeight(), expandedStack);
    EXPECT_EQ(p.panel()->height(), p.preferredContentHeight());
    EXPECT_EQ(p.panel()->y(), top) << "the top edge stays";
    p.close();

    // The collapsed sections are the plug-in's: the next palette starts with them.
    open();
    // From here on the fixture's pointer is the one to use: p still names the first palette, which
    // is closed and deletes itself later.
    EXPECT_TRUE(row("gain")->parentWidget()->isHidden());
    palette->setAllSections(true);
    EXPECT_FALSE(row("gain")->parentWidget()->isHidden());
    // With nothing collapsed the key is removed, not stored as an empty list.
    EXPECT_FALSE(Defaults::shared().contains(key));
    // Expanding everything leads back to the height of the first palette, though that one was
    // resized by hand and then collapsed.
    EXPECT_EQ(palette->panel()->height(), expandedHeight);
}

// Leaves a change pending, closes the palette in each of four ways and compares the order of the
// callbacks. The owner must have the final values before it hears that the palette is gone.
TEST_F(OFXPaletteTest, EveryCloseCommitsThenTellsTheOwner)
{
    struct Way {
        const char *name;
        std::function<void(FQOFXParamsPalette &)> close;
    };
    // The options menu here is a temporary that lives to the end of the full expression, so its
    // action still exists while it is triggered.
    const Way ways[] = {
        { "close button", [](FQOFXParamsPalette &p) { p.panel()->paletteChrome->closeButton()->click(); } },
        { "Esc", [](FQOFXParamsPalette &p) { QTest::keyClick(p.panel(), Qt::Key_Escape); } },
        { "options menu", [](FQOFXParamsPalette &p) { menuAction(*p.buildOptionsMenu(), QStringLiteral("Close"))->trigger(); } },
        { "owner", [](FQOFXParamsPalette &p) { p.close(); } },
    };
    for (const Way &way : ways) {
        closed = 0;
        QStringList order;
        // Opened directly instead of through the fixture's helper, because both callbacks have to
        // write into one list for their order to be compared.
        palette = FQOFXParamsPalette::open(kGainId, QStringLiteral("Test Gain"), {},
            [&order](const QVariantMap &, bool final) { order.append(final ? QStringLiteral("final") : QStringLiteral("interim")); },
            [&order] { order.append(QStringLiteral("closed")); }, nullptr);
        drain();
        // With mouseUp false the change is only reported as interim and would settle later.
        // Closing must therefore bring the final report forward.
        palette->controller().sliderChanged(QStringLiteral("gain"), 0, 2.5, /*mouseUp=*/false);
        way.close(*palette);
        EXPECT_EQ(order, QStringList({ QStringLiteral("interim"), QStringLiteral("final"), QStringLiteral("closed") })) << way.name;
        // The palette must still exist right after closing, as its deletion is deferred. The
        // checks below use it until drain() runs that deletion.
        ASSERT_TRUE(palette) << way.name;
        EXPECT_TRUE(palette->isClosed()) << way.name;
        EXPECT_FALSE(palette->panel()->isVisible()) << way.name;
        // Closing twice must do nothing more: a second final report or closed callback would make
        // the list longer than three.
        palette->close();
        drain();
        EXPECT_TRUE(palette.isNull()) << way.name << ": a closed palette deletes itself";
        // Goes well past the 350 ms settle time, so a timer that outlived the palette would add a
        // fourth entry.
        advance(1s);
        EXPECT_EQ(order.size(), 3) << way.name;
    }
}

TEST_F(OFXPaletteTest, EveryPaletteStartsCentredWithoutASavedFrame)
{
    QStringList written;
    // Collects every defaults key written from here on, so a frame saved at any point while
    // moving, closing or reopening is noticed.
    const QMetaObject::Connection watch = QObject::connect(
        &Defaults::shared(), &Defaults::changed, [&written](const QString &key) { written.append(key); });
    QWidget anchor;
    anchor.resize(300, 200);
    anchor.show();
    FQOFXParamsPalette &p = open({}, kGainId, &anchor);
    EXPECT_TRUE(p.panel()->frameAutosaveName().isEmpty());
    const QRect area = anchor.screen()->availableGeometry();
    const QRect first = p.panel()->geometry();
    // One pixel of tolerance covers the rounding of QRect's whole-number centre for odd and even
    // sizes.
    EXPECT_NEAR(first.center().x(), area.center().x(), 1);
    EXPECT_NEAR(first.center().y(), area.center().y(), 1);
    // Moves the window away from the centre before closing. Without this, a remembered frame and a
    // newly centred one would look the same.
    p.panel()->move(first.topLeft() + QPoint(-120, 75));
    p.close();
    FQOFXParamsPalette &again = open({}, kGainId, &anchor);
    EXPECT_EQ(again.panel()->geometry(), first);
    // The defaults object is shared and outlives this test, while the lambda holds a reference to
    // a local list, so the connection must end here.
    QObject::disconnect(watch);
    EXPECT_TRUE(written.filter(QStringLiteral("NSWindow Frame")).isEmpty()) << qPrintable(written.join(u','));
}

} // namespace
