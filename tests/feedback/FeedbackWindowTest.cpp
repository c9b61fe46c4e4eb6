// The feedback window's form, its outcomes (kept here, sent, queued, refused), and the floating button.
#include "LocalFeedbackService.h"

#include "feedback/FeedbackReport.h"
#include "feedback/ZUNOFeedbackQueue.h"
#include "feedbackwindows/ZUNOFeedbackChatButton.h"
#include "feedbackwindows/ZUNOFeedbackWindow.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/ScriptedUiServices.h"
#include "support/MainQueuePump.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <gtest/gtest.h>

#include <future>

namespace fq {
namespace {

QImage screenshot()
{
    QImage image(40, 30, QImage::Format_RGB32);
    // A QImage made from a size has undefined pixels until it is filled.
    image.fill(Qt::blue);
    return image;
}

TEST(FeedbackWindowTest, ScreenshotsStopAtSixAndSayWhatWasLeft)
{
    ZUNOFeedbackWindow window;
    window.showFeedback();
    window.addScreenshots({ screenshot(), screenshot(), screenshot(), screenshot() });
    window.addScreenshots({ screenshot(), screenshot(), screenshot(), screenshot() });
    EXPECT_EQ(window.screenshots().size(), 6);
    // Four and then four more make eight. The second batch is taken in part: two fill the places
    // left and two are turned away.
    EXPECT_EQ(window.statusText(), QStringLiteral("Up to 6 screenshots per report — 2 were not added."));
    window.addScreenshots({ screenshot() });
    EXPECT_EQ(window.statusText(), QStringLiteral("Up to 6 screenshots per report — nothing was added."));
    window.removeScreenshot(0);
    // Index 9 is past the end and is ignored, so only the first removal counts and six becomes
    // five.
    window.removeScreenshot(9);
    EXPECT_EQ(window.screenshots().size(), 5);
    window.window()->close();
    window.showFeedback();
    EXPECT_TRUE(window.screenshots().isEmpty()) << "every show starts a fresh report";
    EXPECT_TRUE(window.canSave());
    window.window()->close();
}

// The window's hint says Ctrl+V pastes screenshots; the cursor is in the message box when it opens.
TEST(FeedbackWindowTest, CtrlVWithTheCursorInTheMessagePastesAPictureAsAScreenshot)
{
    ZUNOFeedbackWindow window;
    window.showFeedback();
    auto *message = window.window()->findChild<QPlainTextEdit *>(QStringLiteral("FeedbackMessage"));
    ASSERT_TRUE(message);
    message->setFocus();
    // The clipboard holds a picture and no text, so a plain text paste would have nothing to
    // insert.
    QGuiApplication::clipboard()->setImage(screenshot());
    QTest::keyClick(message, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(window.screenshots().size(), 1);
    EXPECT_TRUE(window.message().isEmpty()) << "a picture is no text";

    // The new text replaces the picture on the clipboard, so the same keys now paste as usual and
    // add no second screenshot.
    QGuiApplication::clipboard()->setText(QStringLiteral("steps to reproduce"));
    QTest::keyClick(message, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(window.message(), QStringLiteral("steps to reproduce"));
    EXPECT_EQ(window.screenshots().size(), 1);
    // The clipboard outlives the window, so it is emptied for whatever runs next.
    QGuiApplication::clipboard()->clear();
    window.window()->close();
}

TEST(FeedbackWindowTest, SavingKeepsTheReportOnThisComputer)
{
    QTemporaryDir home;
    // The folder does not exist yet, and saving has to create it. The temporary directory is
    // declared first so that it is removed last, after the outbox and the window.
    ZUNOFeedbackQueue outbox(home.filePath(QStringLiteral("feedback-outbox")));
    ZUNOFeedbackWindow window;
    window.setOutbox(&outbox);
    window.showFeedback();
    // A message of spaces and line breaks counts as empty, and with no screenshot either there is
    // nothing to save.
    window.setMessage(QStringLiteral("  \n "));
    window.save();
    EXPECT_EQ(window.statusText(), QStringLiteral("Add a message or a screenshot first."));

    window.setMessage(QStringLiteral("  The grid flickers  \n"));
    window.addScreenshots({ screenshot() });
    window.save();
    // Saving is blocked as soon as it starts, so a second press cannot store the same report
    // twice.
    EXPECT_FALSE(window.canSave());
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !window.savedPath().isEmpty(); }));
    EXPECT_EQ(window.statusText(),
        QStringLiteral("Saved on this computer in %1. No feedback address is set, so Fenquill sends nothing.")
            .arg(outbox.folder()));
    EXPECT_FALSE(window.window()->isHidden()) << "it stays, with the way to the file";
    // The line names a folder: it spans the window instead of a column beside the buttons, and
    // shows whole.
    auto *status = window.window()->findChild<QLabel *>(QStringLiteral("FeedbackStatus"));
    ASSERT_TRUE(status);
    // A layout may put off its work until later events. Activating it now makes the sizes measured
    // below belong to the long status text.
    window.window()->layout()->activate();
    EXPECT_GE(status->width(), window.window()->width() * 3 / 4);
    // heightForWidth is the height the wrapped text needs at this width. If the label were lower
    // than that, the last lines would be cut off.
    EXPECT_LE(status->heightForWidth(status->width()), status->height());
    EXPECT_LE(status->height(), 3 * status->fontMetrics().lineSpacing() + 2) << "at most three lines";
    const auto stored = ZUNOFeedbackQueue::readOutboxFile(window.savedPath());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->payload.value("message").toString(), QStringLiteral("The grid flickers"));
    const QJsonArray images = stored->payload.value("images").toArray();
    ASSERT_EQ(images.size(), 1);
    // The picture was added without a file name, so its name comes from its place in the report.
    EXPECT_EQ(images[0].toObject().value("name").toString(), QStringLiteral("screenshot-1.png"));
    EXPECT_EQ(stored->payload.value("context").toObject().value("source").toString(), QStringLiteral("window"));
    outbox.io().sync([] {});
    window.window()->close();
}

TEST(FeedbackWindowTest, AFailedSaveKeepsTheMessageAndScreenshots)
{
    ScriptedUiServices ui;
    QTemporaryDir home;
    // A plain file sits where the outbox folder should be, so the folder cannot be created. This
    // makes the save fail without relying on file permissions.
    QFile blocker(home.filePath(QStringLiteral("feedback-outbox")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ZUNOFeedbackQueue outbox(blocker.fileName());
    ZUNOFeedbackWindow window;
    window.setOutbox(&outbox);
    window.showFeedback();
    window.setMessage(QStringLiteral("keep me"));
    window.addScreenshots({ screenshot() });
    window.save();
    // No path ever appears after a failure, so the wait is for saving to be allowed again.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return window.canSave(); }));
    ASSERT_EQ(ui.alerts.size(), 1u);
    EXPECT_EQ(ui.alerts[0].messageText, QStringLiteral("Could not save feedback"));
    EXPECT_TRUE(ui.alerts[0].informativeText.startsWith(QStringLiteral("could not be saved on this computer")))
        << ui.alerts[0].informativeText.toStdString();
    EXPECT_EQ(window.message(), QStringLiteral("keep me"));
    EXPECT_EQ(window.screenshots().size(), 1);
    EXPECT_FALSE(window.window()->isHidden());
    outbox.io().sync([] {});
    window.window()->close();
}

// With an address set the window sends: thanks and closes, tells why a report waits, or shows the
// service's refusal and keeps the form.
TEST(FeedbackWindowTest, SendingTellsEachOutcome)
{
    // The closing delays run on this clock, so the test moves time forward itself instead of
    // waiting.
    ManualClock clock;
    ScriptedUiServices ui;
    test::LocalFeedbackService service;
    QTemporaryDir home;
    ZUNOFeedbackQueue outbox(home.filePath(QStringLiteral("feedback-outbox")));
    ZUNOFeedbackWindow window;
    window.setOutbox(&outbox);
    const auto sendMessage = [&](const QString &text) {
        window.showFeedback();
        EXPECT_EQ(window.window()->findChild<QPushButton *>(QStringLiteral("FeedbackSave"))->text(), QStringLiteral("Send"));
        window.setMessage(text);
        window.save();
        // The status changes inside save(), before the main queue has been pumped and so before an
        // outcome can be shown.
        EXPECT_EQ(window.statusText(), QStringLiteral("Sending…"));
    };

    sendMessage(QStringLiteral("thanks please"));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return window.statusText() == QStringLiteral("Thanks! Your feedback was sent."); }));
    // The thanks must stay readable for a while: the window closes only after the clock has moved
    // by the delay.
    EXPECT_TRUE(window.window()->isVisible());
    clock.advance(ZUNOFeedbackWindow::deliveredCloseDelay);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return window.window()->isHidden(); }));

    service.answer(503);
    sendMessage(QStringLiteral("busy"));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return window.statusText().startsWith(QStringLiteral("Your feedback is queued")); }));
    EXPECT_EQ(window.statusText(),
        QStringLiteral("Your feedback is queued and will be sent automatically (the server is busy (HTTP 503) — will retry)."));
    clock.advance(ZUNOFeedbackWindow::queuedCloseDelay);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return window.window()->isHidden(); }));
    // A hidden window does not prove that the outbox has finished. Waiting for the flush keeps the
    // answers set below for the next send.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !outbox.isFlushing(); }));

    // The busy report goes first with the next one and is accepted; the next is refused.
    service.answer(200);
    // The answers are used in the order given: 200 goes to the waiting "busy" report and 400 to
    // "x".
    service.answer(400, R"({"error":"message too short"})");
    sendMessage(QStringLiteral("x"));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !ui.alerts.empty(); }));
    EXPECT_EQ(ui.alerts[0].messageText, QStringLiteral("Could not send feedback"));
    EXPECT_EQ(ui.alerts[0].informativeText, QStringLiteral("the server rejected the report (HTTP 400) — message too short"));
    // A refused report can be edited and sent again, so the button works, the progress text is
    // gone and the message is still in the form.
    EXPECT_TRUE(window.canSave());
    EXPECT_TRUE(window.statusText().isEmpty());
    EXPECT_EQ(window.message(), QStringLiteral("x"));
    EXPECT_TRUE(window.window()->isVisible());
    // Both reports leave the outbox, the accepted one and the refused one. The refused text lives
    // on in the form, not as a file to be retried.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return ZUNOFeedbackQueue::listOutbox(outbox.folder()).isEmpty(); }));
    outbox.io().sync([] {});
    window.window()->close();
}

// Holds the window's build queue until released, as six large screenshots being encoded would.
class HeldWindowBuild
{
public:
    explicit HeldWindowBuild(ZUNOFeedbackWindow &window)
    {
        // The block holds its own shared future, so it can wait without touching this object. A
        // shared future can be copied, which a plain future cannot, so the block that captures it
        // stays copyable too.
        window.buildQueue().async([held = m_release.get_future().share()] { held.wait(); });
    }
    // Releasing here frees the build queue even when a failed ASSERT leaves the test early.
    ~HeldWindowBuild() { release(); }
    void release()
    {
        // Setting a promise twice throws, and an explicit release() is followed by the one in the
        // destructor, so the flag lets only the first through.
        if (!m_released)
            m_release.set_value();
        m_released = true;
    }

private:
    std::promise<void> m_release;
    bool m_released = false;
};

TEST(FeedbackWindowTest, TheReportIsBuiltWhileTheMainThreadGoesOn)
{
    QTemporaryDir home;
    ZUNOFeedbackQueue outbox(home.filePath(QStringLiteral("feedback-outbox")));
    std::vector<Qt::HANDLE> contextThreads;
    // The provider is shared beyond this test and its lambda refers to a local vector, so it must
    // be reset before the test ends.
    feedbackReport::browserContextProvider.set([&contextThreads] {
        contextThreads.push_back(QThread::currentThreadId());
        return QJsonObject { { QStringLiteral("items"), 12 } };
    });
    ZUNOFeedbackWindow window;
    window.setOutbox(&outbox);
    window.showFeedback();
    window.setMessage(QStringLiteral("slow save"));
    window.addScreenshots({ screenshot(), screenshot() });
    // The hold has to be queued before save(), so that the report's build lines up behind it.
    // Being declared after the window, it is also released before the window is destroyed.
    HeldWindowBuild build(window);
    window.save();
    // The main queue is served for 300 ms and no path may turn up. A build done on the main thread
    // would have finished by then.
    EXPECT_FALSE(test::pumpMainQueueUntil([&] { return !window.savedPath().isEmpty(); }, std::chrono::milliseconds(300)));
    EXPECT_EQ(window.statusText(), QStringLiteral("Saving…"));
    EXPECT_FALSE(window.canSave());
    EXPECT_TRUE(ZUNOFeedbackQueue::listOutbox(outbox.folder()).isEmpty());
    // Comparing the whole vector also shows that the context was read exactly once.
    EXPECT_EQ(contextThreads, std::vector<Qt::HANDLE> { QThread::currentThreadId() })
        << "the program's context is read on the main thread, before the build";

    build.release();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !window.savedPath().isEmpty(); }));
    const auto stored = ZUNOFeedbackQueue::readOutboxFile(window.savedPath());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->payload.value("message").toString(), QStringLiteral("slow save"));
    EXPECT_EQ(stored->payload.value("images").toArray().size(), 2);
    // What the provider returned ends up under "browser" in the report's context.
    EXPECT_EQ(stored->payload.value("context").toObject().value("browser").toObject().value("items").toInt(), 12);
    feedbackReport::browserContextProvider.resetForTesting();
    outbox.io().sync([] {});
    window.window()->close();
}

TEST(FeedbackWindowTest, AReportOnItsWayIsSavedAfterTheWindowHasGone)
{
    QTemporaryDir home;
    ZUNOFeedbackQueue outbox(home.filePath(QStringLiteral("feedback-outbox")));
    // The optional lets the hold start inside the block below, where the window exists, and still
    // last after the window is gone.
    std::optional<HeldWindowBuild> build;
    {
        ZUNOFeedbackWindow window;
        window.setOutbox(&outbox);
        window.showFeedback();
        window.setMessage(QStringLiteral("closing quickly"));
        build.emplace(window);
        // The window is destroyed at the end of this block while its report is still held back, so
        // the save must not depend on the window being alive.
        window.save();
    }
    build->release();
    // There is no window left to ask for a saved path, so the outbox folder is watched instead.
    // The outbox itself must outlive the build.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return ZUNOFeedbackQueue::listOutbox(outbox.folder()).size() == 1; }));
    outbox.io().sync([] {});
}

TEST(FeedbackChatButtonTest, ClicksToggleAndDragsMoveWithinTheContainer)
{
    // The offset is stored between runs, so an old value would move the button away from its
    // starting corner.
    Defaults::shared().remove(ZUNOFeedbackChatButton::offsetKey);
    QWidget container;
    container.resize(400, 300);
    int toggles = 0;
    ZUNOFeedbackChatButton movable(true, &container);
    movable.setToggle([&] { ++toggles; });
    // The button starts 72 points in from the right and bottom edges, at (328, 228).
    EXPECT_EQ(movable.pos(), QPoint(400 - 72, 300 - 72));
    movable.dragChanged({ 0, 0 });
    movable.dragEnded({ 0, 0 });
    EXPECT_EQ(toggles, 1);
    movable.dragChanged({ 3, 0 });
    movable.dragEnded({ 3, 0 });
    EXPECT_EQ(toggles, 2) << "three points is still a click";
    // Moving 3.5 points is past the click tolerance, so from here on the gesture is a drag and its
    // release does not toggle.
    movable.dragChanged({ -3.5, 0 });
    movable.dragChanged({ -500, 10 });
    movable.dragEnded({ -500, 10 });
    EXPECT_EQ(toggles, 2) << "a drag does not toggle";
    // The offset counts from the starting corner. Leftwards there are 400 - 72 = 328 points of
    // room, so -500 stops at -328, and the downward 10 becomes 0.
    EXPECT_EQ(movable.offset(), QPointF(-328, 0));
    EXPECT_EQ(Defaults::shared().string(ZUNOFeedbackChatButton::offsetKey), QStringLiteral("{-328, 0}"));
    EXPECT_EQ(movable.pos(), QPoint(0, 300 - 72));

    ZUNOFeedbackChatButton fixed(false);
    fixed.setToggle([&] { ++toggles; });
    fixed.dragChanged({ 10, 0 });
    fixed.dragEnded({ 10, 0 });
    EXPECT_EQ(toggles, 2) << "a fixed button released away does nothing";
    // The fixed button reads the same stored offset, and its own 10 point drag has not changed it.
    EXPECT_EQ(fixed.offset(), QPointF(-328, 0));
    // The stored offset has no effect on a fixed button: clamping turns it into zero.
    EXPECT_EQ(ZUNOFeedbackChatButton::clampedOffset(fixed.offset(), false, QSizeF(400, 300)), QPointF());
    // A container 60 wide is narrower than the 72 point inset, so there is no sideways room and x
    // becomes 0. Upwards there are 300 - 72 = 228 points, so -50 is kept.
    EXPECT_EQ(ZUNOFeedbackChatButton::clampedOffset({ -50, -50 }, true, QSizeF(60, 300)), QPointF(0, -50));
    // Stored text that cannot be read as an offset puts the button back in its starting corner.
    EXPECT_EQ(ZUNOFeedbackChatButton::parseOffset(QStringLiteral("garbage")), QPointF());
    Defaults::shared().remove(ZUNOFeedbackChatButton::offsetKey);
}

} // namespace
} // namespace fq
