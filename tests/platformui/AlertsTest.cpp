// Alerts: the boxes built for requests, their answers, and the blocking form from a worker; the
// text prompt's dialog.
#include "platform/ui/Alerts.h"
#include "platform/ui/ProgressSheetWidget.h"
#include "platform/ui/ScriptedUiServices.h"
#include "support/MainQueuePump.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <gtest/gtest.h>

#include <thread>

namespace fq {
namespace {

// Checks that an AlertRequest becomes a message box with plain text, ordered buttons and an
// optional check box or pop-up, and that its outcome comes back as an AlertAnswer. The widget
// tests build a box with makeAlertBox and hand it to openAlertBox, which takes ownership, so they
// keep a raw pointer before the move and pump the main queue for the answer. Others create a
// ScriptedUiServices, which is UiServices::shared() while it lives and answers from queues filled
// beforehand. The progress sheet and text prompt are driven as real widgets.
AlertRequest pasteRequest()
{
    AlertRequest request;
    request.messageText = QStringLiteral("Paste settings to <b>12</b> images?");
    request.informativeText = QStringLiteral("Folder “<i>Trip</i>” & more");
    request.buttons = {QStringLiteral("Paste"), QStringLiteral("Cancel")};
    request.suppressionText = QStringLiteral("Don't ask again");
    return request;
}

// The match is on the exact label, and null comes back when no button has it. Tests that click the
// result directly rely on the label being in their request.
QPushButton *buttonWithText(QMessageBox &box, const QString &text)
{
    for (QAbstractButton *button : box.buttons()) {
        if (button->text() == text)
            return qobject_cast<QPushButton *>(button);
    }
    return nullptr;
}

TEST(AlertsTest, BoxShowsEveryTextPlainWithButtonsInOrder)
{
    const AlertRequest request = pasteRequest();
    auto box = makeAlertBox(request, nullptr);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), request.messageText);
    // Both texts of pasteRequest contain a tag, so exactly two labels must be found. Without the
    // count, the loop would also pass if it met no label with markup. Each label is checked
    // because the box's own textFormat() speaks only for the main one.
    int labelsWithMarkup = 0;
    for (QLabel *label : box->findChildren<QLabel *>()) {
        if (label->text().contains(QLatin1String("<"))) {
            ++labelsWithMarkup;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    EXPECT_EQ(labelsWithMarkup, 2);
    ASSERT_NE(box->checkBox(), nullptr);
    EXPECT_EQ(box->checkBox()->text(), QStringLiteral("Don't ask again"));
    // The request names neither a default nor a cancel button, so the first button takes Return
    // and the last takes Escape.
    EXPECT_EQ(box->defaultButton(), buttonWithText(*box, QStringLiteral("Paste")));
    EXPECT_EQ(box->escapeButton(), buttonWithText(*box, QStringLiteral("Cancel")));
}

TEST(AlertsTest, NoButtonsMeansOneOkAndNoCheckBox)
{
    AlertRequest request;
    request.messageText = QStringLiteral("Done");
    auto box = makeAlertBox(request, nullptr);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().first()->text(), QStringLiteral("OK"));
    EXPECT_EQ(box->checkBox(), nullptr);
    // With an empty button list the cancel index is 0, the place of the lone OK, so dismissing the
    // box reads the same as clicking it.
    EXPECT_EQ(alertCancelIndex(request), 0);
}

TEST(AlertsTest, CancelIndexFollowsTheRequestOrTheLastButton)
{
    AlertRequest request;
    // Indexes run from 0 to 2 and none is named for cancel, so the last one, 2, is used.
    request.buttons = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    EXPECT_EQ(alertCancelIndex(request), 2);
    request.cancelButton = 1;
    EXPECT_EQ(alertCancelIndex(request), 1);
    request.cancelButton = 7; // out of range: the last one
    EXPECT_EQ(alertCancelIndex(request), 2);
}

TEST(AlertsTest, OpenBoxAnswersOnceWithTheClickedButtonAndSuppression)
{
    const AlertRequest request = pasteRequest();
    auto box = makeAlertBox(request, nullptr);
    // The box is about to be moved away, so this pointer is the only way to reach it. The box
    // deletes itself after closing, so the pointer must not be used once the queue has been
    // pumped.
    QMessageBox *shown = box.get();
    int calls = 0;
    AlertAnswer answer;
    openAlertBox(std::move(box), request, [&](AlertAnswer a) {
        ++calls;
        answer = a;
    });
    shown->checkBox()->setChecked(true);
    buttonWithText(*shown, QStringLiteral("Paste"))->click();
    // The answer may arrive through the main queue and not inside click(), so the test pumps
    // before counting. The count check below fails if nothing came.
    test::pumpMainQueueUntil([&] { return calls > 0; });
    EXPECT_EQ(calls, 1);
    // The answer is an index into request.buttons: Paste is 0 and Cancel is 1.
    EXPECT_EQ(answer.button, 0);
    EXPECT_TRUE(answer.suppressed);
    // The box deletes itself on close; its destruction must not answer a second time.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(calls, 1);
}

// Keys pressed in the shown box, as a person presses them: Return never confirms a destructive
// button, and a named default or cancel button is the one the key answers.
TEST(AlertsTest, ReturnAndEscapeAnswerTheNamedButtonsAndNeverADestructiveOne)
{
    // The three arguments are indexes into the two buttons, 0 for Unpublish and 1 for Cancel; a
    // destructive index of -1 marks neither of them.
    const auto request = [](int destructive, int defaultButton, int cancel) {
        AlertRequest made;
        made.messageText = QStringLiteral("Unpublish “Trip”?");
        made.buttons = {QStringLiteral("Unpublish"), QStringLiteral("Cancel")};
        made.destructiveButton = destructive;
        made.defaultButton = defaultButton;
        made.cancelButton = cancel;
        return made;
    };
    // In the first two cases the default and the destructive button are both 0, so the key must
    // fall back to Cancel, 1. In the last case nothing is destructive, and the same default of 0
    // is answered as 0.
    const struct {
        const char *name;
        AlertRequest request;
        int key;
        int answer;
    } cases[] = {
        {"Return on a destructive first button", request(0, 0, 1), Qt::Key_Return, 1},
        {"Enter on a destructive first button", request(0, 0, 1), Qt::Key_Enter, 1},
        {"Escape", request(0, 0, 1), Qt::Key_Escape, 1},
        {"Return where the cancel button is named the default", request(-1, 1, 1), Qt::Key_Return, 1},
        {"Return on a plain first button", request(-1, 0, 1), Qt::Key_Return, 0},
    };
    for (const auto &pressed : cases) {
        auto box = makeAlertBox(pressed.request, nullptr);
        // The box can delete itself while the queue is pumped, and a QPointer then turns null
        // instead of dangling.
        QPointer<QMessageBox> shown = box.get();
        std::optional<AlertAnswer> answer;
        openAlertBox(std::move(box), pressed.request, [&](AlertAnswer a) { answer = a; });
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return shown && shown->isVisible(); })) << pressed.name;
        // A real key press goes to the focused widget first and climbs to its parents if not
        // accepted, so the event is sent there. The box itself is the target when nothing in it
        // has focus.
        QWidget *target = shown->focusWidget() ? shown->focusWidget() : shown.data();
        QKeyEvent press(QEvent::KeyPress, pressed.key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return answer.has_value(); })) << pressed.name;
        EXPECT_EQ(answer->button, pressed.answer) << pressed.name;
        // The answer can come before the closed box has been deleted. Removing a leftover here
        // keeps it from holding the focus or the keys in the next case.
        if (shown)
            delete shown.data();
    }
}

TEST(AlertsTest, BoxDestroyedUnansweredAnswersCancel)
{
    const AlertRequest request = pasteRequest();
    auto parent = std::make_unique<QWidget>();
    // The box is a child of this widget, so Qt deletes it together with the parent.
    auto box = makeAlertBox(request, parent.get());
    std::optional<AlertAnswer> answer;
    openAlertBox(std::move(box), request, [&](AlertAnswer a) { answer = a; });
    // No button is clicked and no queue is pumped afterwards, so the cancel answer has to be given
    // during the destruction itself. A caller waiting on the callback would otherwise never hear
    // back.
    parent.reset();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->button, 1);
    EXPECT_FALSE(answer->suppressed);
}

TEST(AlertsTest, BlockingAlertFromAWorkerWaitsForTheMainThreadAnswer)
{
    ScriptedUiServices ui;
    // The answer is queued before the worker starts, so the two threads never touch the queue
    // unordered.
    ui.alertAnswers.push_back(AlertAnswer{1, true});
    std::optional<AlertAnswer> answer;
    // Set after answer is written, so once the main thread sees true the worker has its result.
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        answer = UiServices::shared().runAlert(pasteRequest());
        finished = true;
    });
    // runAlert holds the worker until the main thread has answered, so joining before pumping
    // would leave both threads waiting for each other. This is an EXPECT because an ASSERT would
    // return past join(), and destroying a joinable std::thread ends the program.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return finished.load(); }));
    worker.join();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->button, 1);
    EXPECT_TRUE(answer->suppressed);
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].messageText, pasteRequest().messageText);
}

TEST(AlertsTest, ScriptedServicesAnswerInOrderAndRestoreOnDestruction)
{
    {
        // Construction puts these services in place of the shared ones. The inner scope ends their
        // life before the last check, which needs the replacement undone.
        ScriptedUiServices ui;
        EXPECT_EQ(&UiServices::shared(), &ui);
        ui.promptAnswers.push_back(QStringLiteral("name"));
        ui.folderAnswers.push_back({QStringLiteral("/a"), QStringLiteral("/b")});
        std::optional<QString> text;
        QStringList folders;
        // The scripted callbacks run before the call returns, so the results can be checked
        // without pumping.
        UiServices::shared().promptText({}, nullptr, [&](std::optional<QString> t) { text = t; });
        UiServices::shared().chooseFolders({}, nullptr, [&](QStringList f) { folders = f; });
        UiServices::shared().beep();
        EXPECT_EQ(text, QStringLiteral("name"));
        EXPECT_EQ(folders, (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
        EXPECT_EQ(ui.beeps, 1);
        // Nothing scripted: cancelled.
        UiServices::shared().promptText({}, nullptr, [&](std::optional<QString> t) { text = t; });
        // text still held "name" from the first prompt, so an empty value shows that the callback
        // ran again and that each scripted answer is used once.
        EXPECT_FALSE(text.has_value());
    }
    EXPECT_EQ(dynamic_cast<ScriptedUiServices *>(&UiServices::shared()), nullptr);
}

// The request's callback keeps the changes pointer, so the counter must outlive the request and
// every box made from it. The callback returns the new text for the note: choosing index 0 gives
// "chose 0". Item 1 is offered first, and its markup must be shown as typed.
AlertRequest thresholdRequest(int *changes)
{
    AlertRequest request;
    request.messageText = QStringLiteral("Add?");
    request.buttons = {QStringLiteral("Add"), QStringLiteral("Cancel")};
    request.popUpItems = {QStringLiteral("low"), QStringLiteral("<b>high</b>")};
    request.popUpIndex = 1;
    request.popUpNote = QStringLiteral("2 photos");
    request.popUpChanged = [changes](int index) {
        ++*changes;
        return QStringLiteral("chose %1").arg(index);
    };
    return request;
}

TEST(AlertsTest, PopUpSitsAboveTheButtonsAndItsLineFollowsTheChoice)
{
    int changes = 0;
    const AlertRequest request = thresholdRequest(&changes);
    auto box = makeAlertBox(request, nullptr);
    QMessageBox *shown = box.get();
    std::optional<AlertAnswer> answer;
    openAlertBox(std::move(box), request, [&](AlertAnswer a) { answer = a; });
    auto *popUp = shown->findChild<QComboBox *>();
    // The note is looked up by object name because the message box has labels of its own.
    auto *note = shown->findChild<QLabel *>(QStringLiteral("AlertPopUpNote"));
    ASSERT_TRUE(popUp && note);
    EXPECT_EQ(popUp->count(), 2);
    EXPECT_EQ(popUp->itemText(1), QStringLiteral("<b>high</b>"));
    EXPECT_EQ(popUp->currentIndex(), 1);
    // The first note comes from the request and not from the callback; the count of 1 further down
    // confirms that building the box did not call it.
    EXPECT_EQ(note->text(), QStringLiteral("2 photos"));
    EXPECT_EQ(note->textFormat(), Qt::PlainText);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return shown->isVisible(); }));
    const auto *buttons = shown->findChild<QDialogButtonBox *>();
    // Positions mean something only once the box is laid out, hence the wait for it to show. Both
    // are mapped to the box's coordinates to be comparable, and a smaller y is higher up.
    EXPECT_LT(popUp->mapTo(shown, QPoint(0, 0)).y(), buttons->mapTo(shown, QPoint(0, 0)).y());

    // Moving from item 1 to item 0 is a real change, so the callback runs once and its return
    // value replaces the note.
    popUp->setCurrentIndex(0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(note->text(), QStringLiteral("chose 0"));
    buttonWithText(*shown, QStringLiteral("Add"))->click();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->button, 0);
    // The answer carries the item chosen last, not the item 1 that the request offered.
    EXPECT_EQ(answer->popUpIndex, 0);
}

TEST(AlertsTest, ScriptedAnswersChooseAPopUpItem)
{
    ScriptedUiServices ui;
    int changes = 0;
    // The values are button 0, not suppressed, pop-up item 0. Item 0 differs from the offered item
    // 1, so the scripted services call popUpChanged as a real choice would.
    ui.alertAnswers.push_back(AlertAnswer{0, false, 0});
    AlertAnswer answer;
    UiServices::shared().showAlert(thresholdRequest(&changes), nullptr, [&](AlertAnswer a) { answer = a; });
    EXPECT_EQ(answer.popUpIndex, 0);
    EXPECT_EQ(changes, 1);
    // The recorded request reflects the choice: its index and note are the ones after the change.
    EXPECT_EQ(ui.alerts[0].popUpIndex, 0);
    EXPECT_EQ(ui.alerts[0].popUpNote, QStringLiteral("chose 0"));
    // Not scripted: the item offered stays; no pop-up: none.
    UiServices::shared().showAlert(thresholdRequest(&changes), nullptr, [&](AlertAnswer a) { answer = a; });
    EXPECT_EQ(answer.popUpIndex, 1);
    // Keeping the offered item is no change, so the count stays at 1 from the first alert.
    EXPECT_EQ(changes, 1);
    UiServices::shared().showAlert(pasteRequest(), nullptr, [&](AlertAnswer a) { answer = a; });
    // A request without pop-up items answers -1, which cannot be mistaken for item 0.
    EXPECT_EQ(answer.popUpIndex, -1);

    {
        // The sheet lives only in this scope. Its destructor has to close it, as dismiss() is not
        // called, while the record in ui.progressSheets stays for the checks.
        std::unique_ptr<ProgressSheet> sheet = UiServices::shared().presentProgress(QStringLiteral("Writing"), 3, nullptr);
        sheet->setProgress(3, 3);
    }
    ASSERT_EQ(ui.progressSheets.size(), 1u);
    // Presenting the sheet records the first pair, 0 of 3, and setProgress(3, 3) adds the second.
    EXPECT_EQ(ui.progressSheets[0]->updates, (std::vector<std::pair<int, int>>{{0, 3}, {3, 3}}));
    EXPECT_TRUE(ui.progressSheets[0]->dismissed) << "dropping the sheet closes it";
}

TEST(AlertsTest, ProgressSheetShowsItsBarUntilDismissedAndIgnoresEscape)
{
    QWidget window;
    window.resize(600, 400);
    window.show();
    std::unique_ptr<ProgressSheet> sheet = presentProgressSheetWidget(QStringLiteral("Writing <b>keywords</b>"), 12, &window);
    auto *dialog = window.findChild<QDialog *>(QStringLiteral("ProgressSheet"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return dialog->isVisible(); }));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->findChild<QLabel *>()->text(), QStringLiteral("Writing <b>keywords</b>"));
    EXPECT_EQ(dialog->findChild<QLabel *>()->textFormat(), Qt::PlainText);
    auto *bar = dialog->findChild<QProgressBar *>();
    EXPECT_EQ(bar->maximum(), 12);
    EXPECT_EQ(bar->value(), 0);
    sheet->setProgress(5, 12);
    EXPECT_EQ(bar->value(), 5);
    auto *count = dialog->findChild<QLabel *>(QStringLiteral("ProgressSheetCount"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), QStringLiteral("5 / 12"));
    // Before the total is known the bar runs without a value.
    sheet->setProgress(0, 0);
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_EQ(count->text(), QStringLiteral("Preparing…"));
    dialog->reject(); // what Escape does
    // The dialog has to ignore reject(), since the work goes on and only the sheet's owner may
    // close it.
    EXPECT_TRUE(dialog->isVisible());
    // Tracks the deletion that follows dismiss(). After that, dialog, bar and count all point to
    // destroyed widgets.
    QPointer<QDialog> gone(dialog);
    sheet->dismiss();
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return gone.isNull(); }));
    sheet->setProgress(6, 12); // after closing: nothing to update, no crash
}

TEST(AlertsTest, TextPromptShowsItsTextsAndAnswersOnce)
{
    // In order: window title, label, initial text, accept button's text and the field's
    // placeholder, as the checks below show.
    TextPromptRequest request{QStringLiteral("Save plugin preset"), QStringLiteral("Saved under this name."),
        QStringLiteral("Grain"), QStringLiteral("Save"), QStringLiteral("Preset name")};
    std::vector<std::optional<QString>> answers;
    UiServices::shared().promptText(request, nullptr, [&](std::optional<QString> text) { answers.push_back(text); });
    QInputDialog *dialog = nullptr;
    // promptText returns no pointer, so the dialog is searched for among the top-level windows.
    // Hidden ones are skipped, as they may be closed prompts still waiting for deletion.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *candidate = qobject_cast<QInputDialog *>(window); candidate && candidate->isVisible())
            dialog = candidate;
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Save plugin preset"));
    EXPECT_EQ(dialog->labelText(), QStringLiteral("Saved under this name."));
    EXPECT_EQ(dialog->okButtonText(), QStringLiteral("Save"));
    QLineEdit *field = dialog->findChild<QLineEdit *>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("Grain"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Preset name"));
    // The new text differs from the initial "Grain", so the answer must come from the field and
    // not from the request.
    field->setText(QStringLiteral("Grain 2"));
    dialog->accept();
    test::pumpMainQueueUntil([&] { return !answers.empty(); });
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], QStringLiteral("Grain 2"));
}

// While a palette (a window kept above the others) shows, or over one, a box or a prompt stays above
// too, or it would open under the palette.
TEST(AlertsTest, DialogsStayAboveThePalettes)
{
    // Never shown at this point; each case below sets its visibility.
    QWidget palette(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    QWidget editor;
    struct Case {
        QWidget *parent;
        bool paletteShown;
        bool above;
    };
    // The flag is expected when any palette shows, whatever the parent, and also when the parent
    // is itself a palette, even a hidden one. Only an ordinary parent with no palette showing
    // leaves it off.
    for (const Case &c : { Case { &editor, false, false }, Case { &editor, true, true }, Case { &palette, false, true },
             Case { nullptr, true, true } }) {
        // Set before the dialogs are made, so that both see this case's palette state.
        palette.setVisible(c.paletteShown);
        EXPECT_EQ(makeAlertBox(pasteRequest(), c.parent)->windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.above);
        TextPromptRequest request { QStringLiteral("Save plugin preset"), {}, {}, {}, {} };
        UiServices::shared().promptText(request, c.parent, [](std::optional<QString>) { });
        QInputDialog *dialog = nullptr;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *candidate = qobject_cast<QInputDialog *>(window); candidate && candidate->isVisible())
                dialog = candidate;
        }
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint), c.above);
        dialog->reject();
        // Deleted at once, so that the search in the next case can find only its own prompt.
        delete dialog;
    }
}

} // namespace
} // namespace fq
