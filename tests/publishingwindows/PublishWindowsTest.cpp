// The publish window's model and sheet, the Published Galleries window and the quick commands
// over a fake publish service that answers when the test says.
#include "platform/cloud/CloudEnvironment.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/BusySpinner.h"
#include "platform/ui/WindowFrameAutosave.h"
#include "platform/ui/ScriptedUiServices.h"
#include "publishingwindows/PublishWindowController.h"
#include "publishingwindows/PublishedGalleriesWindow.h"
#include "publishingwindows/QuickWebPublish.h"
#include "utils/BufferedLogger.h"
#include "utils/FileLogger.h"

#include "support/MainQueuePump.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextDocument>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

namespace {

using namespace fq;
using StateKind = PublishViewModel::State::Kind;

// Publishing and account checks are only recorded, and the test answers them by calling the stored
// callbacks when it likes. unpublish() differs: it answers before it returns.
class FakePublishService : public PublishService
{
public:
    // One recorded publication. The callbacks are kept with the arguments, so a test can report
    // progress several times and complete the run later, even after the model that asked is gone.
    struct Call {
        QString title;
        QStringList urls;
        PublishDestination destination;
        PublishSizeOption size;
        PublishLinkAccess access;
        PhotoProgress progress;
        EntryCompletion completion;
    };
    void checkAccountStatus(Completion completion) override { accountChecks.append(std::move(completion)); }
    void publish(const QString &title, const QStringList &urls, PublishDestination destination, PublishSizeOption size,
        PublishLinkAccess access, PhotoProgress progress, EntryCompletion completion) override
    {
        calls.append(Call { title, urls, destination, size, access, std::move(progress), std::move(completion) });
    }
    // Cancelling is counted but answers nothing: a test that wants the run to end must still call
    // the completion with PublishError::cancelled().
    void cancel() override { ++cancels; }
    void unpublish(const PublishedGalleryEntry &entry, Completion completion) override
    {
        // The id is noted before the outcome is chosen, so failed attempts show up in the list as
        // well.
        unpublished << entry.id;
        if (unpublishFailure)
            completion(makeUnexpected(*unpublishFailure));
        else
            completion({});
    }

    // Empty means that unpublishing succeeds. A value set here is not used up: it fails each later
    // call until the test clears it.
    std::optional<PublishError> unpublishFailure;

    QList<Completion> accountChecks;
    // Appending may move the elements, so a reference into this list must not be used after
    // another publication starts.
    QList<Call> calls;
    QStringList unpublished;
    int cancels = 0;
};

// Builds a public web gallery as the service would return it. The count, paths, names and asset
// IDs all derive from the same paths and so agree in length.
PublishedGalleryEntry windowsEntry(const QString &id, const QStringList &paths)
{
    PublishedGalleryEntry entry;
    entry.id = id;
    entry.title = QStringLiteral("Title ") + id;
    entry.photoCount = paths.size();
    entry.createdAt = QDateTime::currentDateTimeUtc();
    // The id ends the link, so a test can tell the expected clipboard text from the id alone: A
    // gives a link ending in ?g=A.
    entry.link = QUrl(QStringLiteral("https://gallery.example.org/?g=") + id);
    entry.kind = PublishedGalleryKind::publicWeb;
    entry.sourcePaths = paths;
    QStringList names;
    // The part after the last slash is the name: /p/a.jpg gives a.jpg.
    for (const QString &path : paths)
        names << path.section(QLatin1Char('/'), -1);
    entry.sourceNames = names;
    // One empty ID for each photo keeps this list in step with the paths.
    entry.sourceAssetIDs = QStringList(paths.size(), QString());
    return entry;
}

// The tests' models and windows hold references to service and store. Those are fixture members,
// so they outlive anything a test declares locally.
class PublishWindowsTest : public ::testing::Test
{
protected:
    ScriptedUiServices ui; // installs itself while the test runs
    FakePublishService service;
    PublishedGalleryStore store { QString() };
};

TEST_F(PublishWindowsTest, TheSuggestedTitleIsTheFolderElseTheFirstName)
{
    EXPECT_EQ(suggestedGalleryTitle({}), QString());
    // Both photos share a folder, so its name is the title. The next case has two folders and
    // falls back on the first file's name without its extension.
    EXPECT_EQ(suggestedGalleryTitle({ "/photos/Dolomites/a.jpg", "/photos/Dolomites/b.jpg" }), QStringLiteral("Dolomites"));
    EXPECT_EQ(suggestedGalleryTitle({ "/photos/one/a.jpg", "/photos/two/b.jpg" }), QStringLiteral("a"));
    // The root folder has no name to offer, so the file's name is used here too.
    EXPECT_EQ(suggestedGalleryTitle({ "/a.jpg" }), QStringLiteral("a"));
    EXPECT_TRUE(isOpenableGalleryLink(QUrl("https://x.org/?g=1")));
    // Plain http passes for a loopback address, IPv4 or IPv6, while the same scheme with another
    // host is refused below, as are file and javascript links.
    EXPECT_TRUE(isOpenableGalleryLink(QUrl("http://127.0.0.1:8470/gallery/?g=1")));
    EXPECT_TRUE(isOpenableGalleryLink(QUrl("http://[::1]:8470/?g=1")));
    EXPECT_FALSE(isOpenableGalleryLink(QUrl("http://x.org/?g=1")));
    EXPECT_FALSE(isOpenableGalleryLink(QUrl("file:///etc/passwd")));
    EXPECT_FALSE(isOpenableGalleryLink(QUrl("javascript:alert(1)")));
}

TEST_F(PublishWindowsTest, TheModelPublishesTrimmedOnTheWebRecordsTheGalleryAndCopiesItsLink)
{
    const QStringList urls { "/photos/Trip/a.jpg", "/photos/Trip/b.jpg" };
    PublishViewModel model(urls, QStringLiteral("  Summer  "), PublishDestination::publicWeb, service, store);
    model.checkAccount();
    ASSERT_EQ(service.accountChecks.size(), 1);
    service.accountChecks[0]({});
    EXPECT_EQ(model.state().kind, StateKind::ready);
    // Invited-only access and full resolution are both requested, yet a public web page goes out
    // at web size and open to anyone with the link, as the recorded call shows.
    model.setLinkAccess(PublishLinkAccess::invitedOnly);
    model.startPublishing(PublishSizeOption::fullRes);
    model.startPublishing(PublishSizeOption::fullRes);
    ASSERT_EQ(service.calls.size(), 1) << "a second start while publishing is ignored";
    const auto &call = service.calls[0];
    // Only the title sent to the service is trimmed; the model keeps the text as it was typed.
    EXPECT_EQ(call.title, QStringLiteral("Summer"));
    EXPECT_EQ(model.title(), QStringLiteral("  Summer  "));
    EXPECT_EQ(call.size, PublishSizeOption::web);
    EXPECT_EQ(call.access, PublishLinkAccess::anyoneWithLink);

    // Progress in range only.
    call.progress(1, PublishPhase { PublishPhase::Kind::done, 1, {} });
    // With two photos the valid indexes are 0 and 1, so 2 and -1 fall just outside at either end
    // and leave the count at 1.
    call.progress(2, PublishPhase { PublishPhase::Kind::done, 1, {} });
    call.progress(-1, PublishPhase { PublishPhase::Kind::done, 1, {} });
    EXPECT_EQ(model.uploadedCount(), 1);

    const PublishedGalleryEntry entry = windowsEntry(QStringLiteral("G1"), urls);
    // This one answer brings about everything checked below: the done state, the store's new entry
    // and the link on the clipboard.
    call.completion(entry);
    EXPECT_EQ(model.state().kind, StateKind::done);
    EXPECT_EQ(store.entries().first().id, QStringLiteral("G1"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), entry.link.toString());
    EXPECT_TRUE(model.linkWasCopied());
}

TEST_F(PublishWindowsTest, CancelAndFailuresReturnTheModelToWhereItCanStartAgain)
{
    PublishViewModel model({ "/p/a.jpg", "/p/b.jpg", "/p/c.jpg" }, QStringLiteral(" "), PublishDestination::publicWeb, service, store);
    // No account check has run, and the model starts all the same; it is the sheet that asks for
    // the check when shown.
    model.startPublishing(PublishSizeOption::web);
    // The blank title gives way to the name of the folder that holds all three photos.
    EXPECT_EQ(model.title(), QStringLiteral("p")) << "an empty title becomes the suggested one";
    model.cancel();
    EXPECT_EQ(service.cancels, 1);
    // cancel() has passed the request on, but the run lasts until the completion arrives, so
    // progress reported in between still counts.
    service.calls[0].progress(0, PublishPhase { PublishPhase::Kind::done, 1, {} });
    service.calls[0].progress(1, PublishPhase::failed(QStringLiteral("bad file")));
    service.calls[0].progress(2, PublishPhase::uploading(0.5));
    service.calls[0].completion(makeUnexpected(PublishError::cancelled()));
    EXPECT_EQ(model.state().kind, StateKind::ready);
    // After a cancelled run, photos that finished or failed keep their result, and the one caught
    // at half its upload goes back to waiting.
    EXPECT_EQ(model.items()[0].phase.kind, PublishPhase::Kind::done);
    EXPECT_EQ(model.items()[1].phase.kind, PublishPhase::Kind::failed);
    EXPECT_EQ(model.items()[2].phase.kind, PublishPhase::Kind::waiting);

    model.startPublishing(PublishSizeOption::web);
    EXPECT_EQ(model.items()[0].phase.kind, PublishPhase::Kind::waiting) << "a new run starts every photo again";
    // The 12 is the wait the server asked for; it ends up in the message, and the failure can be
    // retried.
    service.calls[1].completion(makeUnexpected(PublishError::network(12)));
    EXPECT_EQ(model.state().kind, StateKind::failed);
    EXPECT_TRUE(model.state().retryable);
    EXPECT_EQ(model.state().message, QStringLiteral("The server asked to try again in 12 seconds."));
    // A start is accepted from the failed state as well as from ready.
    model.startPublishing(PublishSizeOption::web);
    // A service that is busy reaches the model wrapped as an underlying error, and that kind is
    // not offered for retry.
    service.calls[2].completion(makeUnexpected(PublishError::underlying(PublishServiceError::busy())));
    EXPECT_FALSE(model.state().retryable);
}

TEST_F(PublishWindowsTest, AGalleryThatWentOnlineAfterItsWindowClosedIsStillListed)
{
    // Held by pointer so that the model can be destroyed while its publication is still
    // unanswered.
    auto model = std::make_unique<PublishViewModel>(
        QStringList { "/p/a.jpg" }, std::nullopt, PublishDestination::publicWeb, service, store);
    model->startPublishing(PublishSizeOption::web);
    model.reset();
    // The completion runs after the model's destruction, so it must reach the store without going
    // through the model. The gallery is online by then, and without an entry the user could not
    // find it to withdraw it.
    service.calls[0].completion(windowsEntry(QStringLiteral("LATE"), { "/p/a.jpg" }));
    ASSERT_EQ(store.entries().size(), 1);
    EXPECT_EQ(store.entries()[0].id, QStringLiteral("LATE"));
}

// The status line turns while the account is checked and the photos go up; once published only its
// headline is green, the note under the link is secondary and the development warning orange. A
// window opened for the first time stands in the middle of the screen.
TEST_F(PublishWindowsTest, TheStatusLineShowsWorkAndSuccessInTheirColours)
{
    CloudEnvironment development;
    development.production = false;
    // This override is shared by the whole process, so it is set before the window opens and
    // undone at the end; the development note depends on it.
    CloudEnvironment::setCurrentForTesting(development);
    // A stored frame would decide the position, so it is removed to make this a first opening.
    Defaults::shared().remove(windowframe::key(QStringLiteral("PublishWindow")));
    // The controller keeps these pointers beyond this test's scope unless they are reset, which is
    // why the test ends by setting them to null.
    PublishWindowController::setServices(&service, &store);
    PublishWindowController::present({ "/p/a.jpg" }, PublishDestination::publicWeb);
    // The window deletes itself some time after closing; QPointer turns null then, which the wait
    // at the end relies on.
    QPointer<PublishWindowController> window = PublishWindowController::current();
    ASSERT_TRUE(window);
    // The expected place is worked out from the window's own size and the screen's available area,
    // which leaves out panels and docks.
    QRect centred(QPoint(0, 0), window->size());
    centred.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    EXPECT_EQ(window->pos(), centred.topLeft());
    PublishView &view = window->view();
    ASSERT_EQ(service.accountChecks.size(), 1);
    EXPECT_TRUE(view.statusSpinner()->isVisible()) << "checking";
    EXPECT_FALSE(view.statusMark()->isVisible());
    // Once the account is confirmed the sheet is ready and the status line disappears until there
    // is work to report.
    service.accountChecks[0]({});
    EXPECT_FALSE(view.statusLabel()->isVisible()) << "ready has no status line";
    // In the ready state the default button is the one that publishes.
    view.defaultButton()->click();
    ASSERT_EQ(service.calls.size(), 1);
    EXPECT_TRUE(view.statusSpinner()->isVisible()) << "publishing";
    EXPECT_EQ(view.statusLabel()->text(), QStringLiteral("Publishing… keep this window open."));
    service.calls[0].completion(windowsEntry(QStringLiteral("W"), { "/p/a.jpg" }));
    EXPECT_FALSE(view.statusSpinner()->isVisible());
    EXPECT_TRUE(view.statusMark()->isVisible());
    const QString green = QStringLiteral("#34c759");
    EXPECT_TRUE(view.statusLabel()->styleSheet().contains(green)) << view.statusLabel()->styleSheet().toStdString();
    EXPECT_EQ(view.noteLabel()->text(), QStringLiteral("It's a web page: it opens in any browser, with no app."));
    // The headline's green must not spread to the note, so the same colour is looked for here and
    // must be missing.
    EXPECT_FALSE(view.noteLabel()->styleSheet().contains(green));
    EXPECT_TRUE(view.developmentNoteLabel()->isVisible());
    EXPECT_TRUE(view.developmentNoteLabel()->styleSheet().contains(QStringLiteral("#ff9f0a")));
    // Closing does not delete at once. The event loop runs until the window is gone, so that
    // nothing still uses the services when they are cleared.
    window->close();
    ASSERT_TRUE(test::pumpMainQueueUntil([&window] { return window.isNull(); }));
    PublishWindowController::setServices(nullptr, nullptr);
    CloudEnvironment::setCurrentForTesting(std::nullopt);
    Defaults::shared().remove(windowframe::key(QStringLiteral("PublishWindow")));
}

TEST_F(PublishWindowsTest, TheSheetFollowsTheModel)
{
    // Percentages are rounded to whole numbers and kept within range: 0.4 becomes 0, 12.5 goes up
    // to 13, 99.6 becomes 100, and a negative fraction shows 0.
    EXPECT_EQ(PublishView::percentText(0.004), QStringLiteral("0 %"));
    EXPECT_EQ(PublishView::percentText(0.125), QStringLiteral("13 %"));
    EXPECT_EQ(PublishView::percentText(0.996), QStringLiteral("100 %"));
    EXPECT_EQ(PublishView::percentText(-1), QStringLiteral("0 %"));
    PublishViewModel model({ "/p/a.jpg", "/p/b.jpg" }, QStringLiteral("Sheet"), PublishDestination::publicWeb, service, store);
    bool closed = false;
    // The sheet has no window of its own to close here; it calls this function when it is finished
    // with.
    PublishView view(model, [&closed] { closed = true; });
    view.show();
    ASSERT_EQ(service.accountChecks.size(), 1) << "showing the sheet checks the account";
    // Publishing stays blocked until the account check is answered.
    EXPECT_FALSE(view.defaultButton()->isEnabled());
    service.accountChecks[0]({});
    EXPECT_TRUE(view.defaultButton()->isEnabled());
    EXPECT_EQ(view.countLabel()->text(), QStringLiteral("2 photos"));
    view.defaultButton()->click();
    ASSERT_EQ(service.calls.size(), 1);
    service.calls[0].progress(0, PublishPhase::uploading(0.125));
    // Only finished photos count as uploaded, so the first one at 13 % leaves the line at 1 of 2.
    service.calls[0].progress(1, PublishPhase { PublishPhase::Kind::done, 1, {} });
    EXPECT_EQ(view.itemMark(0)->text(), QStringLiteral("13 %"));
    EXPECT_EQ(view.countLabel()->text(), QStringLiteral("1 of 2 photos uploaded"));
    service.calls[0].completion(windowsEntry(QStringLiteral("S"), { "/p/a.jpg", "/p/b.jpg" }));
    EXPECT_EQ(view.statusLabel()->text(), QStringLiteral("Published — link copied to the clipboard"));
    // The default button has changed its role: after a publication it closes the sheet instead of
    // starting another.
    view.defaultButton()->click();
    EXPECT_TRUE(closed);
}

// Each photo's row says where it stands: a dash while it waits, a spinner while it is prepared, a
// bar and the percentage while it goes up, a check once online, and a failure's message cut to its
// width, whole in the row's tooltip.
TEST_F(PublishWindowsTest, PhotoRowsShowTheirProgress)
{
    // Five photos for five stages: the first four are sent a phase each, and the last hears
    // nothing and stays waiting.
    PublishViewModel model({ "/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg", "/p/e.jpg" }, QStringLiteral("Rows"),
        PublishDestination::publicWeb, service, store);
    // Declared after the model it refers to, the view is destroyed first.
    PublishView view(model, [] { });
    // The size is fixed because the column widths checked at the end depend on it.
    view.resize(520, 460);
    view.show();
    ASSERT_EQ(service.accountChecks.size(), 1);
    service.accountChecks[0]({});
    view.defaultButton()->click();
    ASSERT_EQ(service.calls.size(), 1);
    const QString message = QStringLiteral("The cloud library refused this photo: the server's storage for public "
                                           "galleries is full, try again once older galleries are withdrawn");
    const auto progress = service.calls[0].progress;
    progress(0, PublishPhase { PublishPhase::Kind::exporting, 0, {} });
    progress(1, PublishPhase::uploading(0.125));
    progress(2, PublishPhase::failed(message));
    progress(3, PublishPhase { PublishPhase::Kind::done, 1, {} });

    // Asks whether a part is shown within its row, whatever the state of the window around it; a
    // part that does not exist counts as not shown.
    const auto shown = [](QWidget *part) { return part && part->isVisibleTo(part->parentWidget()); };
    PublishItemMark *exporting = view.itemMark(0);
    EXPECT_TRUE(shown(exporting->spinner()));
    EXPECT_FALSE(shown(exporting->bar()));
    EXPECT_EQ(exporting->text(), QStringLiteral("Preparing…"));

    PublishItemMark *uploading = view.itemMark(1);
    EXPECT_TRUE(shown(uploading->bar()));
    EXPECT_FALSE(shown(uploading->spinner()));
    EXPECT_EQ(uploading->bar()->width(), 70);
    // Compared as a share of the maximum, so the bar may use a range of its own choice. That range
    // must be fine enough for an exact eighth: 125 of 1000 passes, 13 of 100 would not.
    EXPECT_EQ(double(uploading->bar()->value()) / uploading->bar()->maximum(), 0.125);
    EXPECT_EQ(uploading->text(), QStringLiteral("13 %"));
    // Fractions outside 0 to 1 are held at the ends for both bar and text: -0.5 shows as 0 % and
    // 1.7 as 100 %.
    progress(1, PublishPhase::uploading(-0.5));
    EXPECT_EQ(uploading->bar()->value(), uploading->bar()->minimum());
    EXPECT_EQ(uploading->text(), QStringLiteral("0 %"));
    progress(1, PublishPhase::uploading(1.7));
    EXPECT_EQ(uploading->bar()->value(), uploading->bar()->maximum());
    EXPECT_EQ(uploading->text(), QStringLiteral("100 %"));

    PublishItemMark *failed = view.itemMark(2);
    EXPECT_NE(failed->text(), message);
    EXPECT_TRUE(failed->text().endsWith(QStringLiteral("…")));
    // The shortened text is measured in the label's own font, ellipsis included, against the
    // limit.
    EXPECT_LE(failed->textLabel()->fontMetrics().horizontalAdvance(failed->text()), PublishItemMark::maximumMessageWidth);
    // The tooltip starts with the photo's path, and the uncut message follows on its own line.
    EXPECT_EQ(failed->toolTip(), QStringLiteral("/p/c.jpg\n") + message);

    PublishItemMark *done = view.itemMark(3);
    // A finished row has no words, bar or spinner left, so leftovers from an earlier phase would
    // be caught here.
    EXPECT_TRUE(done->text().isEmpty());
    EXPECT_FALSE(shown(done->bar()));
    EXPECT_FALSE(shown(done->spinner()));
    EXPECT_EQ(view.itemMark(4)->text(), QStringLiteral("—"));
    EXPECT_EQ(view.countLabel()->text(), QStringLiteral("1 of 5 photos uploaded"));

    // The marks' column makes room for the message; the names keep the rest.
    QTreeWidget *list = view.photoList();
    EXPECT_GE(list->columnWidth(1), failed->sizeHint().width());
    EXPECT_GT(list->columnWidth(0), 100);
    // Answers the open publication, so the run is over before the view and the model are
    // destroyed.
    service.calls[0].completion(makeUnexpected(PublishError::cancelled()));
}

// The publish and published-galleries windows open where the user left them.
TEST_F(PublishWindowsTest, TheWindowsComeBackWhereTheyWereLeft)
{
    const QRect frame(130, 140, 760, 560);
    // Runs the same round for either window: name selects the stored frame, and open must return a
    // window that deletes itself when closed.
    const auto leaveAndReopen = [&frame](const QString &name, const std::function<QWidget *()> &open) {
        SCOPED_TRACE(name.toStdString());
        // Without this, a frame stored earlier could equal the expected one and let the test pass
        // for the wrong reason.
        Defaults::shared().remove(windowframe::key(name));
        QPointer<QWidget> window = open();
        ASSERT_TRUE(window);
        window->show();
        window->setGeometry(frame);
        // The frame is not necessarily stored at the moment of the move, so the event loop runs
        // until the stored value matches; only then is the window closed.
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return windowframe::stored(name) == frame; }))
            << "stored: " << Defaults::shared().string(windowframe::key(name)).toStdString();
        window->close();
        // The first window must be really gone, so that the second can know its place only from
        // the stored frame.
        ASSERT_TRUE(test::pumpMainQueueUntil([&window] { return window.isNull(); }));
        window = open();
        ASSERT_TRUE(window);
        window->show();
        EXPECT_EQ(window->geometry(), frame);
        window->close();
        EXPECT_TRUE(test::pumpMainQueueUntil([&window] { return window.isNull(); }));
        // Removed again so that later tests find no remembered position.
        Defaults::shared().remove(windowframe::key(name));
    };
    PublishWindowController::setServices(&service, &store);
    leaveAndReopen(QStringLiteral("PublishWindow"), [] {
        PublishWindowController::present({ "/p/a.jpg" }, PublishDestination::publicWeb);
        return PublishWindowController::current();
    });
    PublishWindowController::setServices(nullptr, nullptr);
    // Created with new and not deleted here: closing the window disposes of it, which the helper
    // waits for.
    leaveAndReopen(QStringLiteral("PublishedGalleriesWindow"), [this] { return new PublishedGalleriesWindow(service, store); });
}

// A gallery shared through the cloud library: the size picker reads and writes the stored size,
// the access picker decides who may open it, and the texts say so before and after publishing.
TEST_F(PublishWindowsTest, TheSharedGallerySheetSendsItsSizeAndAccessAndSaysWhoCanOpen)
{
    // One case of the sheet: the size found in the settings, what the picker shows for it, what
    // reaches the service, and the texts before and after publishing.
    struct Row {
        const char *stored;
        const char *shownSize;
        PublishSizeOption sent;
        const char *access; // picked in the sheet, or nothing
        PublishLinkAccess sentAccess;
        const char *explanation;
        const char *doneNote;
    };
    // The stored word "original" is read as full resolution, and "sideways", which names no size,
    // falls back to web previews. The first case leaves the access picker alone and so checks its
    // default.
    const Row rows[] = {
        { "original", "Full resolution JPEG", PublishSizeOption::fullRes, nullptr, PublishLinkAccess::anyoneWithLink,
            "Anyone you send the link to can view the photos in Fenquill.", "It's a cloud library link: it opens in Fenquill." },
        { "sideways", "Web previews — 2048 px JPEG", PublishSizeOption::web, "Invited people only", PublishLinkAccess::invitedOnly,
            "Only people you invite can open it.", "Invited people only — invite them from Published Galleries." },
    };
    // Looks for part of a text among visible labels only, so an explanation that exists but is
    // hidden does not count.
    const auto labelHolding = [](QWidget &view, const QString &text) {
        for (QLabel *label : view.findChildren<QLabel *>()) {
            if (label->isVisible() && label->text().contains(text))
                return true;
        }
        return false;
    };
    for (const Row &row : rows) {
        // Stored before the sheet is built, because the picker takes its first choice from it.
        Defaults::shared().setValue(PublishView::sizeOptionKey, QString::fromUtf8(row.stored));
        PublishViewModel model({ "/p/a.jpg" }, QStringLiteral("Shared"), PublishDestination::iCloudShare, service, store);
        PublishView view(model, [] {});
        view.show();
        const QList<QComboBox *> boxes = view.findChildren<QComboBox *>();
        ASSERT_EQ(boxes.size(), 2) << "a size and an access picker";
        // The pickers are told apart by their order among the sheet's children, size first, so
        // adding or reordering combo boxes there breaks this test.
        QComboBox *size = boxes[0];
        QComboBox *access = boxes[1];
        EXPECT_EQ(size->currentText(), QString::fromUtf8(row.shownSize)) << row.stored;
        if (row.access) {
            const int index = access->findText(QString::fromUtf8(row.access));
            ASSERT_GE(index, 0);
            access->setCurrentIndex(index);
            // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the
            // user, so the signal is sent by hand.
            emit access->activated(index);
        }
        EXPECT_TRUE(labelHolding(view, QString::fromUtf8(row.explanation))) << row.stored;
        // Taking the check out of the list leaves it empty for the next case, whose sheet asks
        // anew.
        service.accountChecks.takeLast()({});
        view.defaultButton()->click();
        ASSERT_FALSE(service.calls.isEmpty());
        // Copied out and removed from the list, the call stays usable while the next case starts
        // with an empty one.
        const FakePublishService::Call call = service.calls.takeLast();
        EXPECT_EQ(call.destination, PublishDestination::iCloudShare);
        EXPECT_EQ(call.size, row.sent) << row.stored;
        EXPECT_EQ(call.access, row.sentAccess) << row.stored;
        EXPECT_FALSE(size->isEnabled()) << "the form is locked while publishing";
        EXPECT_FALSE(access->isEnabled());
        PublishedGalleryEntry entry = windowsEntry(QStringLiteral("G"), { "/p/a.jpg" });
        // The helper makes public web galleries, so the kind and the access are replaced by those
        // of the shared gallery just sent.
        entry.kind = PublishedGalleryKind::iCloudShare;
        entry.linkAccess = call.access;
        // Open Link opens the gallery in this program, as its link would from the desktop.
        QList<QUrl> opened;
        // The opener is shared by the whole program and refers to a local list, so it is reset
        // before the list goes out of scope.
        setSharedGalleryLinkOpener([&opened](const QUrl &link) { opened << link; });
        call.completion(entry);
        EXPECT_EQ(view.noteLabel()->text(), QString::fromUtf8(row.doneNote));
        QPushButton *open = nullptr;
        for (QPushButton *button : view.findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Open Link"))
                open = button;
        }
        ASSERT_TRUE(open && open->isVisible() && open->isEnabled());
        // The link must reach the opener exactly once and unchanged, as the comparison with a
        // one-element list requires.
        open->click();
        EXPECT_EQ(opened, QList<QUrl> { entry.link });
        setSharedGalleryLinkOpener({});
    }
    // Choosing a size keeps it at once, for the next window too.
    PublishViewModel model({ "/p/a.jpg" }, QStringLiteral("Shared"), PublishDestination::iCloudShare, service, store);
    // This sheet is neither shown nor published, so the value read back below can only come from
    // the choice itself.
    PublishView view(model, [] {});
    QComboBox *size = view.findChildren<QComboBox *>().first();
    const int full = size->findText(QStringLiteral("Full resolution JPEG"));
    size->setCurrentIndex(full);
    emit size->activated(full);
    // Full resolution is written as "fullRes", although "original" is understood too when read.
    EXPECT_EQ(Defaults::shared().string(PublishView::sizeOptionKey), QStringLiteral("fullRes"));
    Defaults::shared().remove(PublishView::sizeOptionKey);
}

// A link is one long word: at the sheet's width it wraps onto as many lines as it needs, all of
// them shown, and reads back exactly.
TEST_F(PublishWindowsTest, TheSheetShowsALongLinkWhole)
{
    PublishViewModel model({ "/p/a.jpg" }, QStringLiteral("Sheet"), PublishDestination::publicWeb, service, store);
    PublishView view(model, [] {});
    // Narrow enough that the link built below cannot fit on one line.
    view.resize(520, 460);
    view.show();
    service.accountChecks[0]({});
    view.defaultButton()->click();
    ASSERT_EQ(service.calls.size(), 1);
    PublishedGalleryEntry entry = windowsEntry(QStringLiteral("S"), { "/p/a.jpg" });
    // Sixty digits without a space leave no word boundary to break at, so the text has to wrap
    // inside the word.
    const QString link = QStringLiteral("https://photos.example.org/gallery/?g=") + QString(60, QLatin1Char('7'))
        + QStringLiteral("&ref=sheet&size=web&access=anyone-with-the-link");
    entry.link = QUrl(link);
    service.calls[0].completion(entry);
    // The new text changes the layout, which settles in the event loop; measuring before that
    // would give the old sizes.
    QApplication::processEvents();

    WrappedLinkText *shown = view.linkText();
    ASSERT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->link(), entry.link.toString());
    EXPECT_LE(shown->width(), view.width());
    const QSizeF text = shown->document()->size();
    // The document's size is fractional and the viewport's is in whole pixels, hence the half
    // pixel allowed here and for the height.
    EXPECT_LE(text.width(), shown->viewport()->width() + 0.5) << "no line runs past the edge";
    // One line is about one font height, so more than one and a half means at least two lines.
    EXPECT_GT(text.height(), 1.5 * shown->fontMetrics().height()) << "the link wraps";
    EXPECT_LE(text.height(), shown->viewport()->height() + 0.5) << "every line is shown";
    // The checks above compare the text with its box; this one makes sure the box itself ends
    // inside the sheet.
    EXPECT_LE(shown->geometry().bottom(), view.rect().bottom());
}

// Lists a menu's entries in order for comparison. Separators are left out and disabled entries are
// marked, so a comparison also covers which entries can be chosen.
QStringList menuTexts(QMenu &menu)
{
    QStringList texts;
    for (QAction *action : menu.actions()) {
        if (!action->isSeparator())
            texts << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
    }
    return texts;
}

TEST_F(PublishWindowsTest, PublishedGalleriesCopyWithAMarkUnpublishAfterAskingAndCountThem)
{
    store.setEntries({ windowsEntry(QStringLiteral("A"), { "/p/a.jpg" }), windowsEntry(QStringLiteral("B"), { "/p/b.jpg", "/p/c.jpg" }) });
    PublishedGalleriesWindow window(service, store);
    ASSERT_EQ(window.list()->topLevelItemCount(), 2);
    EXPECT_EQ(window.summary()->text(), QStringLiteral("2 galleries"));
    const QTreeWidgetItem *second = window.list()->topLevelItem(1);
    EXPECT_EQ(second->text(1), QStringLiteral("public web page"));
    EXPECT_EQ(second->text(2), QStringLiteral("2 photos"));
    EXPECT_EQ(second->text(3), QStringLiteral("Web 2048 px"));
    // The mark takes the place of the link in that row's last column and leaves again by itself.
    window.copyLink(QStringLiteral("A"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://gallery.example.org/?g=A"));
    EXPECT_EQ(window.list()->topLevelItem(0)->text(5), QStringLiteral("Copied"));
    EXPECT_TRUE(window.message()->isHidden()) << "a public address needs no word";
    // Waits at most five seconds for the mark to go. The result is not looked at here, since the
    // next check fails if the mark is still there.
    test::pumpMainQueueUntil([&window] { return window.copiedIDs().isEmpty(); }, std::chrono::seconds(5));
    EXPECT_EQ(window.list()->topLevelItem(0)->text(5), QStringLiteral("https://gallery.example.org/?g=A"));

    // Answers are queued before the call that asks. The number is the button's position: 0 is
    // Unpublish and 1 is Cancel.
    ui.alertAnswers.push_back(AlertAnswer { 1, false });
    window.unpublish(QStringLiteral("A"));
    EXPECT_TRUE(service.unpublished.isEmpty()) << "Cancel leaves it online";
    // The text follows the gallery's own count, here the singular "1 photo".
    EXPECT_EQ(ui.alerts.back().informativeText,
        QStringLiteral("The gallery and its 1 photo will be removed from the public site. Anyone with the link will no longer be able "
                       "to open it. This can't be undone."));
    ui.alertAnswers.push_back(AlertAnswer { 0, false });
    window.unpublish(QStringLiteral("A"));
    // The fake service answers inside the call, so the store and the summary are already up to
    // date when unpublish() returns.
    EXPECT_EQ(service.unpublished, QStringList { QStringLiteral("A") });
    EXPECT_EQ(store.entries().size(), 1);
    EXPECT_EQ(window.summary()->text(), QStringLiteral("1 gallery"));
    // Emptying the store directly shows that the window follows the store and not only its own
    // commands.
    store.setEntries({});
    EXPECT_FALSE(window.summary()->isVisibleTo(&window)) << "no count without galleries";
}

// Forgetting a gallery leaves it online with no copy of the program able to withdraw it: offered
// only once withdrawing failed, and asked for.
TEST_F(PublishWindowsTest, AGalleryIsRemovedFromTheListOnlyAfterAFailedUnpublish)
{
    store.setEntries({ windowsEntry(QStringLiteral("A"), { "/p/a.jpg" }), windowsEntry(QStringLiteral("B"), { "/p/b.jpg" }) });
    std::vector<PublishedGalleryStore::Change> changes;
    // Set after the entries are in place, so the list holds only the changes that the test's own
    // steps cause.
    store.cloudMirror = [&changes](const PublishedGalleryStore::Change &change) { changes.push_back(change); };
    PublishedGalleriesWindow window(service, store);
    // Before any failure neither a button nor the context menu may offer removal.
    for (QPushButton *button : window.findChildren<QPushButton *>())
        EXPECT_FALSE(button->text().startsWith(QStringLiteral("Remove"))) << button->text().toStdString();
    auto menu = window.contextMenu(QStringLiteral("A"));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menuTexts(*menu), (QStringList { QStringLiteral("Copy Link"), QStringLiteral("Open Link"), QStringLiteral("Unpublish…") }));

    service.unpublishFailure = PublishError::network(0);
    ui.alertAnswers.push_back(AlertAnswer { 0, false }); // Unpublish
    ui.alertAnswers.push_back(AlertAnswer { 0, false }); // OK to the failure
    // Raises two alerts in turn, the question and then the failure, and uses up both queued
    // answers.
    window.unpublish(QStringLiteral("A"));
    ASSERT_EQ(ui.alerts.size(), 2u);
    EXPECT_EQ(ui.alerts[1].messageText, QStringLiteral("Couldn't unpublish “Title A”"));
    EXPECT_EQ(ui.alerts[1].buttons, (QStringList { QStringLiteral("OK"), QStringLiteral("Remove from List Only") }));
    EXPECT_TRUE(store.entry(QStringLiteral("A"))) << "a failed unpublish keeps it listed";
    // The failure replaces the link in the row, so the user sees it without opening anything.
    EXPECT_TRUE(window.list()->topLevelItem(0)->text(5).startsWith(QStringLiteral("⚠ ")));
    menu = window.contextMenu(QStringLiteral("A"));
    EXPECT_EQ(menuTexts(*menu).last(), QStringLiteral("Remove from List Only…"));
    // The failure is remembered for A alone, so B keeps its three entries.
    EXPECT_EQ(menuTexts(*window.contextMenu(QStringLiteral("B"))).size(), 3) << "only the failed gallery offers it";

    // From the menu it asks first, and Cancel keeps it.
    ui.alertAnswers.push_back(AlertAnswer { 1, false });
    // With false as the second argument the question is asked before anything is removed.
    window.removeFromListOnly(QStringLiteral("A"), false);
    ASSERT_EQ(ui.alerts.size(), 3u);
    EXPECT_EQ(ui.alerts[2].buttons, (QStringList { QStringLiteral("Remove from List"), QStringLiteral("Cancel") }));
    // Cancel is the default button, so pressing Return by habit does not forget the gallery.
    EXPECT_EQ(alertDefaultIndex(ui.alerts[2]), 1);
    EXPECT_TRUE(store.entry(QStringLiteral("A")));

    // The failure alert's own button is the answer: no second question.
    ui.alertAnswers.push_back(AlertAnswer { 0, false }); // Unpublish
    ui.alertAnswers.push_back(AlertAnswer { 1, false }); // Remove from List Only
    // The service still fails, so the same two alerts come again and bring the total from 3 to 5;
    // a sixth would be a needless question.
    window.unpublish(QStringLiteral("A"));
    EXPECT_EQ(ui.alerts.size(), 5u);
    EXPECT_FALSE(store.entry(QStringLiteral("A")));
    ASSERT_FALSE(changes.empty());
    // The reason tells whoever mirrors the changes that the gallery was only dropped from the list
    // and not withdrawn.
    EXPECT_EQ(changes.back().reason, PublishedGalleryStore::RemovalReason::forgottenLocally);
    // Both entries are attempts that failed; removing the gallery from the list sent no further
    // request.
    EXPECT_EQ(service.unpublished, (QStringList { QStringLiteral("A"), QStringLiteral("A") }));
}

// The real dialogs, keys pressed as a person presses them.
TEST_F(PublishWindowsTest, ReturnInTheUnpublishQuestionWithdrawsNothing)
{
    store.setEntries({ windowsEntry(QStringLiteral("A"), { "/p/a.jpg" }) });
    PublishedGalleriesWindow window(service, store);
    window.show();
    // Takes the scripted answers away so that real message boxes appear. The fixture's services
    // must be put back before the test ends.
    UiServices::setSharedForTesting(nullptr);
    // Waits for a visible message box, presses the key in it and waits until it closes. Returns
    // false if no box appears or if the key does not close it.
    const auto answerShownBox = [](int key) {
        QMessageBox *box = nullptr;
        test::pumpMainQueueUntil([&box] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (auto *found = qobject_cast<QMessageBox *>(widget); found && found->isVisible())
                    box = found;
            }
            return box != nullptr;
        });
        if (!box)
            return false;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // A key goes to the widget with the focus, as it would from the keyboard, so the box's own
        // choice of focus and default button is put to the test.
        QApplication::sendEvent(box->focusWidget() ? box->focusWidget() : box, &press);
        return test::pumpMainQueueUntil([box] { return !box->isVisible(); });
    };
    // The call returns while its question is still open; if it waited for the answer, the next
    // line could never press the key.
    window.unpublish(QStringLiteral("A"));
    ASSERT_TRUE(answerShownBox(Qt::Key_Return));
    window.removeFromListOnly(QStringLiteral("A"), false);
    ASSERT_TRUE(answerShownBox(Qt::Key_Return));
    UiServices::setSharedForTesting(&ui);
    // Return chose the default button in both questions, and that is Cancel: no request went out
    // and the gallery is still listed.
    EXPECT_TRUE(service.unpublished.isEmpty());
    EXPECT_TRUE(store.entry(QStringLiteral("A")));
}

TEST_F(PublishWindowsTest, ALinkToThisComputerSaysSoAndAClosedWindowStartsClean)
{
    PublishedGalleryEntry local = windowsEntry(QStringLiteral("L"), { "/p/a.jpg" });
    local.link = QUrl(QStringLiteral("http://127.0.0.1:8470/gallery/?g=L"));
    store.setEntries({ local });
    EXPECT_TRUE(isThisComputerOnlyLink(local.link));
    for (const char *elsewhere : { "https://photos.example.org/gallery/?g=L", "http://127.example.org/", "http://10.0.0.2:8470/" })
        EXPECT_FALSE(isThisComputerOnlyLink(QUrl(QString::fromLatin1(elsewhere)))) << elsewhere;
    for (const char *here : { "http://localhost:8470/", "http://[::1]:8470/", "http://127.1.2.3/" })
        EXPECT_TRUE(isThisComputerOnlyLink(QUrl(QString::fromLatin1(here)))) << here;

    QPointer<PublishedGalleriesWindow> window = new PublishedGalleriesWindow(service, store);
    window->show();
    // Copying works as for a public link, but here the window adds a note, because the address
    // opens nothing on another computer.
    window->copyLink(QStringLiteral("L"));
    EXPECT_TRUE(window->message()->isVisible());
    EXPECT_EQ(window->message()->text(), thisComputerOnlyLinkNote);

    service.unpublishFailure = PublishError::network(0);
    ui.alertAnswers.push_back(AlertAnswer { 0, false });
    window->unpublish(QStringLiteral("L"));
    // Failures are kept by gallery id in the window and not in the store, so they last only as
    // long as the window does.
    EXPECT_TRUE(window->errors().contains(QStringLiteral("L")));
    window->close();
    EXPECT_TRUE(test::pumpMainQueueUntil([&window] { return window.isNull(); })) << "closed, the window and its failures are gone";
}

// One publish window at a time: a request for the other destination replaces an idle one, the
// same destination brings it forward with its own photos, and while it uploads a request beeps and
// the upload goes on. Closing it then cancels the upload, once, and says so in the log.
TEST_F(PublishWindowsTest, OnePublishWindowAtATimeAndClosingItCancelsItsUpload)
{
    // Counts how often the log file holds the line about a window closed during an upload.
    // Buffered lines are flushed first, or the newest would be missing; a file that cannot be
    // opened counts as zero.
    const auto closedDuringUpload = [] {
        BufferedLogger::shared().flushSync();
        QFile file(FileLogger::shared().logFileURL());
        return file.open(QIODevice::ReadOnly) ? file.readAll().count("📡 PUBLISH: finestra chiusa durante l'upload → annullo") : 0;
    };
    // The file may already hold such lines, so the test compares the count before and after.
    const qsizetype loggedBefore = closedDuringUpload();
    PublishWindowController::setServices(&service, &store);
    // Without photos there is nothing to publish and no window opens.
    PublishWindowController::present({}, PublishDestination::publicWeb);
    EXPECT_EQ(PublishWindowController::current(), nullptr);
    PublishWindowController::present({ "/p/a.jpg" }, PublishDestination::publicWeb);
    QPointer<PublishWindowController> web = PublishWindowController::current();
    ASSERT_TRUE(web);
    PublishWindowController::present({ "/p/b.jpg" }, PublishDestination::publicWeb);
    EXPECT_EQ(PublishWindowController::current(), web.data());
    EXPECT_EQ(web->viewModel().urls(), QStringList { "/p/a.jpg" }) << "the open window keeps its photos";

    // The web window is idle, since nothing was started in it, so the other destination may
    // replace it.
    PublishWindowController::present({ "/p/b.jpg" }, PublishDestination::iCloudShare);
    QPointer<PublishWindowController> shared = PublishWindowController::current();
    ASSERT_TRUE(shared);
    EXPECT_NE(shared.data(), web.data());
    EXPECT_TRUE(test::pumpMainQueueUntil([&web] { return web.isNull(); })) << "the idle web window made way";
    EXPECT_EQ(shared->windowTitle(), QStringLiteral("Share Gallery via the Cloud Library"));
    ASSERT_FALSE(service.accountChecks.isEmpty());
    // Each new window asks for its own account check, so the last one belongs to the shared
    // gallery's window.
    service.accountChecks.last()({});
    shared->viewModel().startPublishing(PublishSizeOption::web);
    ASSERT_EQ(service.calls.size(), 1);
    // The refusal shows in three ways: one beep, the same current window and no cancellation.
    PublishWindowController::present({ "/p/c.jpg" }, PublishDestination::publicWeb);
    EXPECT_EQ(ui.beeps, 1);
    EXPECT_EQ(PublishWindowController::current(), shared.data()) << "a running upload keeps its window";
    EXPECT_EQ(service.cancels, 0);

    // The cancellation and the loss of the current window take effect during close(), before the
    // event loop runs; only the deletion comes later.
    shared->close();
    EXPECT_EQ(service.cancels, 1);
    EXPECT_EQ(PublishWindowController::current(), nullptr);
    EXPECT_EQ(closedDuringUpload() - loggedBefore, 1);
    EXPECT_TRUE(test::pumpMainQueueUntil([&shared] { return shared.isNull(); }));
    // The answer arrives when the window is already deleted, so handling it must not depend on the
    // window.
    service.calls[0].completion(makeUnexpected(PublishError::cancelled()));
    PublishWindowController::setServices(nullptr, nullptr);
}

TEST_F(PublishWindowsTest, CtrlJPublishesUnlessEverythingIsOnlineThenOffersToWithdraw)
{
    QuickWebPublish commands;
    // Only the service and the store are supplied, through functions that return them on demand.
    // The other entries are empty or do nothing, and the command has to work without them.
    commands.setEnvironment({ [this]() -> PublishService & { return service; }, [this]() -> PublishedGalleryStore & { return store; },
        {}, {}, [](const QString &) {}, {} });
    commands.toggleWebPublish({ "/p/a.jpg", "/p/b.jpg" });
    ASSERT_EQ(service.calls.size(), 1);
    // The first publication is unanswered, so this request is dropped and not queued: no second
    // call follows later either.
    commands.toggleWebPublish({ "/p/a.jpg" });
    EXPECT_EQ(service.calls.size(), 1) << "busy: refused";
    // The completion ends the busy state and records the gallery, which is how the next command
    // knows these photos are online.
    service.calls[0].completion(windowsEntry(QStringLiteral("Q"), { "/p/a.jpg", "/p/b.jpg" }));
    EXPECT_FALSE(commands.isBusy());
    ASSERT_EQ(store.entries().size(), 1);

    ui.alertAnswers.push_back(AlertAnswer { 0, false });
    // The one photo asked for is online, so the command offers to withdraw instead of publishing.
    // Agreeing takes down the whole gallery Q, with b.jpg in it as well.
    commands.toggleWebPublish({ "/p/a.jpg" });
    EXPECT_EQ(service.unpublished, QStringList { QStringLiteral("Q") });
    EXPECT_TRUE(store.entries().isEmpty());
    // Still the first publication alone: withdrawing does not publish the photo again.
    EXPECT_EQ(service.calls.size(), 1);
}

} // namespace
