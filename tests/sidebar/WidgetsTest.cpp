// Sidebar widgets offscreen: the key view, plain-text tool tips and labels, the split view and the
// path bar's menu actions.
#include "platform/defaults/Defaults.h"
#include "platform/ui/PlainToolTip.h"
#include "platform/ui/RecordingWorkspace.h"
#include "platform/ui/ScriptedUiServices.h"
#include "sidebar/PathBarView.h"
#include "sidebar/SharedFolderActivitySection.h"
#include "sidebar/SharedFoldersViewModel.h"
#include "sidebar/SidebarKeyView.h"
#include "sidebar/SidebarRows.h"
#include "sidebar/SidebarSplitView.h"
#include "sidebar/SyncStatusItem.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <gtest/gtest.h>

namespace fq {
namespace {

// Exercises the sidebar's widgets without a user: key presses are sent as events, alerts take
// answers queued beforehand, and outcomes are read back from recorded alerts, focus, texts and
// icon sizes. KeyRecorder plays the grid and notes the code of each key that reaches it, which
// separates forwarded keys from consumed ones. The tests build their models, selections and
// activity logs locally. The sync manager is a process-wide object instead, so the test that
// changes its state resets it at the end.
class KeyRecorder : public QWidget
{
public:
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override { keys.append(event->key()); }
};

TEST(SidebarKeyViewTest, KeyActionsByKeyAndModifiers)
{
    // Modifiers decide as much as the key does: Control still counts as a removal, while Shift or
    // Alt turns the same key into one that is passed on. Escape is handled only when bare.
    EXPECT_EQ(sidebarKeyAction(Qt::Key_Backspace, Qt::NoModifier), SidebarKeyAction::Remove);
    EXPECT_EQ(sidebarKeyAction(Qt::Key_Delete, Qt::ControlModifier), SidebarKeyAction::Remove);
    EXPECT_EQ(sidebarKeyAction(Qt::Key_Delete, Qt::ShiftModifier), SidebarKeyAction::Forward);
    EXPECT_EQ(sidebarKeyAction(Qt::Key_Backspace, Qt::AltModifier), SidebarKeyAction::Forward);
    EXPECT_EQ(sidebarKeyAction(Qt::Key_Escape, Qt::NoModifier), SidebarKeyAction::Escape);
    EXPECT_EQ(sidebarKeyAction(Qt::Key_Escape, Qt::ControlModifier), SidebarKeyAction::Forward);
    EXPECT_EQ(sidebarKeyAction(Qt::Key_Right, Qt::NoModifier), SidebarKeyAction::Forward);
}

TEST(SidebarKeyViewTest, DeleteRemovesEscapeHandsTheKeyboardToTheGridOthersAreForwarded)
{
    // Records beeps and alerts and supplies the alert answers, so no dialog waits for a click. It
    // is created before the widgets that will ask for them.
    ScriptedUiServices ui;
    SharedFolderParticipantService service;
    SharedFolderEntry tree;
    tree.folderID = QUuid::createUuid();
    tree.displayName = QStringLiteral("Tree");
    tree.deviceID = QStringLiteral("d");
    tree.directoryName = QStringLiteral("Tree");
    service.replaceCatalog({tree});
    SharedFoldersViewModel model(service);
    SidebarNodeSelection selection;
    QWidget window;
    auto *grid = new KeyRecorder;
    grid->setParent(&window);
    grid->setFocusPolicy(Qt::StrongFocus);
    // The context is built by a callback at the time of the key press, so it sees the selection of
    // that moment rather than the one at construction.
    auto *keys = new SidebarKeyView(selection,
        [&] { return SidebarRemoveContext{model, service, selection, {}, &window}; },
        [grid]() -> QWidget * { return grid; }, &window);
    window.show();

    // sendEvent delivers synchronously and does not take ownership, so the event can live on the
    // stack and the effects can be checked on the next line.
    const auto press = [&](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(keys, &event);
    };
    press(Qt::Key_Delete); // nothing selected: beep, no alert
    EXPECT_EQ(ui.beeps, 1);
    EXPECT_TRUE(ui.alerts.empty());

    selection.select(SidebarNode::deviceFolder(tree.folderID));
    // The answer has to be queued before the key press, because the alert is raised and answered
    // while the event is being handled.
    ui.alertAnswers.push_back({1, false});
    press(Qt::Key_Backspace);
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].messageText, QStringLiteral("Remove \u201CTree\u201D from the sidebar?"));

    // A folder the user shares: Delete asks to stop sharing it; Cancel still lets go of the row.
    selection.select(SidebarNode::sharedByMeFolder(QStringLiteral("/home/u/Pictures/Trip")));
    ui.alertAnswers.push_back({1, false});
    press(Qt::Key_Delete);
    ASSERT_EQ(ui.alerts.size(), 2u);
    // The question names the folder by the last part of its path: /home/u/Pictures/Trip becomes
    // Trip.
    EXPECT_EQ(ui.alerts[1].messageText, QStringLiteral("Stop sharing \u201CTrip\u201D?"));
    EXPECT_EQ(ui.alerts[1].buttons.value(0), QStringLiteral("Stop Sharing"));
    EXPECT_FALSE(selection.selected().has_value());

    press(Qt::Key_Left);
    press(Qt::Key_A);
    // Comparing the whole list also proves that the Delete and Backspace presses above were
    // consumed and did not leak through to the grid.
    EXPECT_EQ(grid->keys, (QList<int>{Qt::Key_Left, Qt::Key_A}));
    press(Qt::Key_Escape);
    EXPECT_FALSE(selection.selected().has_value());
    // focusWidget() reports the child that last asked for focus inside this window, so the check
    // does not depend on the offscreen window being active.
    EXPECT_EQ(window.focusWidget(), grid);
    service.replaceCatalog({});
}

TEST(PlainTextTest, MarkupInNamesIsShownLiterally)
{
    const QString name = QStringLiteral("<b>bold</b> & <i>x</i>\nline");
    QTextDocument document;
    // The tool tip is rich text, so it is rendered back to plain text here. Tags, the ampersand
    // and the line break must all survive the round trip.
    document.setHtml(plainToolTip(name));
    EXPECT_EQ(document.toPlainText(), name);

    auto *thumbnail = new SidebarThumbnail(48);
    SidebarFolderRow row(thumbnail, nullptr);
    SidebarFolderRowContent content;
    content.title = QStringLiteral("<b>Trip</b>");
    content.subtitle = QStringLiteral("<i>12</i>");
    row.setContent(content);
    bool sawTitle = false;
    for (QLabel *label : row.findChildren<QLabel *>()) {
        // Labels in plain-text format cannot interpret markup. The title is looked for among the
        // others, where escaping is what keeps it literal.
        if (label->textFormat() == Qt::PlainText)
            continue;
        QTextDocument html;
        // Rendering tells escaped from unescaped text: an unescaped title would come out as Trip
        // and fail the comparison.
        html.setHtml(label->text());
        if (html.toPlainText() == QStringLiteral("<b>Trip</b>"))
            sawTitle = true;
    }
    EXPECT_TRUE(sawTitle);
    EXPECT_EQ(row.subtitleText(), QStringLiteral("<i>12</i>"));
}

TEST(SidebarSplitViewTest, DragsStoreAndDoubleClickResets)
{
    QTemporaryDir dir;
    // The settings file lives in the temporary directory, so the test neither reads nor changes
    // the user's own settings.
    Defaults defaults(dir.filePath(QStringLiteral("d.conf")));
    SidebarSplitView split(new QWidget, new QWidget, defaults);
    split.resize(250, 600);
    EXPECT_DOUBLE_EQ(split.effectiveFraction(), 0.6);
    split.beginDrag();
    // The drag is relative to the height: -60 of 600 pixels is -0.1, which takes the default 0.6
    // to 0.5.
    split.dragBy(-60);
    EXPECT_DOUBLE_EQ(split.storedPosition(), 0.5);
    split.resetPosition();
    EXPECT_DOUBLE_EQ(split.storedPosition(), 0.6);
    defaults.setValue(QStringLiteral("sidebar.splitPosition"), 0.95);
    // The stored value is not used blindly. At this height 0.95 is held to 0.84, or 504 of 600
    // pixels, and the new setting takes effect without a call on the view in between.
    EXPECT_NEAR(split.effectiveFraction(), 0.84, 1e-9);
}

TEST(SyncStatusItemTest, CompactItemAndPopoverTexts)
{
    LibrarySyncManager &sync = LibrarySyncManager::shared();
    sync.setStateForTesting(SyncStatus::uploading(50), CloudAccountStatus::NoAccount, QStringLiteral("<b>quota</b>"), std::nullopt);
    SharedFolderActivity activity;
    SyncStatusToolbarItem item(sync, activity, {});
    sync.setStateForTesting(SyncStatus::uploading(30), CloudAccountStatus::NoAccount, QStringLiteral("<b>quota</b>"), std::nullopt);
    EXPECT_EQ(item.queuePeak(), 30); // the item was made while 50 waited; peaks count from then
    EXPECT_EQ(item.text(), QStringLiteral("30 left"));
    item.setCompact(true);
    EXPECT_TRUE(item.text().isEmpty());
    item.showPopover();
    ASSERT_NE(item.popover(), nullptr);
    const QStringList texts = item.popover()->texts();
    EXPECT_TRUE(texts.contains(QStringLiteral("<b>quota</b>")));
    // Sent is the peak minus what still waits: 30 - 30 = 0. Had the earlier 50 counted as the
    // peak, 20 of 50 would be shown.
    EXPECT_TRUE(texts.contains(QStringLiteral("0 of 30 sent since the queue last emptied")));
    // Sync is off here: the button offers to turn it on.
    EXPECT_TRUE(texts.contains(QStringLiteral("Turn On in Settings…")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Sync Settings…")));
    item.popover()->close();
    // The manager outlives this test, and the next one builds its item on the same object.
    sync.resetForTesting();
}

TEST(SyncStatusItemTest, ActivityDotAndSection)
{
    SharedFolderActivity activity;
    SyncStatusToolbarItem item(LibrarySyncManager::shared(), activity, {});
    EXPECT_EQ(item.iconSize(), QSize(14, 14));
    SharedFolderActivity::Event event;
    event.kind = SharedFolderActivity::Kind::Refused;
    event.fileName = QStringLiteral("a.jpg");
    // Recorded after the item exists, so the item has to react to the change and not just read the
    // log when it is built.
    activity.record(event);
    // The orange dot widens the icon while an event is unseen.
    EXPECT_EQ(item.iconSize(), QSize(22, 14));
    item.showPopover();
    // Opening the popover is what marks events as seen. That clears the dot, yet the event itself
    // stays listed below.
    EXPECT_EQ(activity.unseen(), 0);
    EXPECT_EQ(item.iconSize(), QSize(14, 14));
    ASSERT_NE(item.popover(), nullptr);
    const QStringList texts = item.popover()->texts();
    EXPECT_TRUE(texts.contains(QStringLiteral("Shared folders")));
    EXPECT_TRUE(texts.contains(QStringLiteral("a.jpg: edit not sent")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Show"))); // no file to reveal
    item.popover()->close();
}

TEST(SharedFolderActivitySectionTest, FourNewestRowsAndTheRestCounted)
{
    // A fixed UTC time makes the relative times independent of the machine's clock and zone.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'000'000, QTimeZone::utc());
    EXPECT_TRUE(ActivitySectionPresentation::of({}, now).isEmpty());
    QList<SharedFolderActivity::Event> events;
    for (const auto kind :
        { SharedFolderActivity::Kind::Applied, SharedFolderActivity::Kind::SetAside,
            SharedFolderActivity::Kind::Superseded, SharedFolderActivity::Kind::Refused }) {
        SharedFolderActivity::Event event;
        event.kind = kind;
        // 300 seconds before now, hence the "5 min. ago" expected below.
        event.date = now.addSecs(-300);
        event.revealURL = QStringLiteral("/p/a.jpg");
        events.append(event);
    }
    ActivitySectionPresentation four = ActivitySectionPresentation::of(events, now);
    // Stops the test here on a wrong count, since the lines below index rows 0 to 3.
    ASSERT_EQ(four.rows.size(), 4);
    EXPECT_TRUE(four.moreLine.isEmpty());
    const QStringList symbols { four.rows[0].symbol, four.rows[1].symbol, four.rows[2].symbol,
        four.rows[3].symbol };
    // Set-aside and superseded edits share one symbol, and the rows keep the order of the events
    // passed in.
    EXPECT_EQ(symbols,
        QStringList(
            { "arrow.down.circle", "arrow.triangle.branch", "arrow.triangle.branch", "lock" }));
    EXPECT_EQ(four.rows[0].tint, ChromeTint::Accent);
    EXPECT_EQ(four.rows[3].tint, ChromeTint::Orange);
    EXPECT_EQ(four.rows[0].time, QStringLiteral("5 min. ago"));
    events.append(events.first());
    EXPECT_EQ(ActivitySectionPresentation::of(events, now).moreLine,
        QStringLiteral("and 1 more in this session"));
    while (events.size() < 40)
        events.append(events.first());
    // Four rows are shown and the rest is counted: 40 - 4 = 36.
    EXPECT_EQ(ActivitySectionPresentation::of(events, now).moreLine,
        QStringLiteral("and 36 more in this session"));
}

} // namespace
} // namespace fq
