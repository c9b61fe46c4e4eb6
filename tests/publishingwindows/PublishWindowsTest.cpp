// The publish window's model and sheet, the Published Galleries window and the quick commands
// over a fake publish service that answers when the test says.
#include "platform/ui/ScriptedUiServices.h"
#include "publishingwindows/PublishWindowController.h"
#include "publishingwindows/PublishedGalleriesWindow.h"
#include "publishingwindows/QuickWebPublish.h"

#include "support/MainQueuePump.h"

#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>

#include <gtest/gtest.h>

namespace {

using namespace fq;
using StateKind = PublishViewModel::State::Kind;

class FakePublishService : public PublishService
{
public:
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
    void cancel() override { ++cancels; }
    void unpublish(const PublishedGalleryEntry &entry, Completion completion) override
    {
        unpublished << entry.id;
        completion({});
    }

    QList<Completion> accountChecks;
    QList<Call> calls;
    QStringList unpublished;
    int cancels = 0;
};

PublishedGalleryEntry windowsEntry(const QString &id, const QStringList &paths)
{
    PublishedGalleryEntry entry;
    entry.id = id;
    entry.title = QStringLiteral("Title ") + id;
    entry.photoCount = paths.size();
    entry.createdAt = QDateTime::currentDateTimeUtc();
    entry.link = QUrl(QStringLiteral("https://gallery.example.org/?g=") + id);
    entry.kind = PublishedGalleryKind::publicWeb;
    entry.sourcePaths = paths;
    QStringList names;
    for (const QString &path : paths)
        names << path.section(QLatin1Char('/'), -1);
    entry.sourceNames = names;
    entry.sourceAssetIDs = QStringList(paths.size(), QString());
    return entry;
}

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
    EXPECT_EQ(suggestedGalleryTitle({ "/photos/Dolomites/a.jpg", "/photos/Dolomites/b.jpg" }), QStringLiteral("Dolomites"));
    EXPECT_EQ(suggestedGalleryTitle({ "/photos/one/a.jpg", "/photos/two/b.jpg" }), QStringLiteral("a"));
    EXPECT_EQ(suggestedGalleryTitle({ "/a.jpg" }), QStringLiteral("a"));
    EXPECT_TRUE(isOpenableGalleryLink(QUrl("https://x.org/?g=1")));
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
    model.setLinkAccess(PublishLinkAccess::invitedOnly);
    model.startPublishing(PublishSizeOption::fullRes);
    model.startPublishing(PublishSizeOption::fullRes);
    ASSERT_EQ(service.calls.size(), 1) << "a second start while publishing is ignored";
    const auto &call = service.calls[0];
    EXPECT_EQ(call.title, QStringLiteral("Summer"));
    EXPECT_EQ(model.title(), QStringLiteral("  Summer  "));
    EXPECT_EQ(call.size, PublishSizeOption::web);
    EXPECT_EQ(call.access, PublishLinkAccess::anyoneWithLink);

    // Progress in range only.
    call.progress(1, PublishPhase { PublishPhase::Kind::done, 1, {} });
    call.progress(2, PublishPhase { PublishPhase::Kind::done, 1, {} });
    call.progress(-1, PublishPhase { PublishPhase::Kind::done, 1, {} });
    EXPECT_EQ(model.uploadedCount(), 1);

    const PublishedGalleryEntry entry = windowsEntry(QStringLiteral("G1"), urls);
    call.completion(entry);
    EXPECT_EQ(model.state().kind, StateKind::done);
    EXPECT_EQ(store.entries().first().id, QStringLiteral("G1"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), entry.link.toString());
    EXPECT_TRUE(model.linkWasCopied());
}

TEST_F(PublishWindowsTest, CancelAndFailuresReturnTheModelToWhereItCanStartAgain)
{
    PublishViewModel model({ "/p/a.jpg", "/p/b.jpg", "/p/c.jpg" }, QStringLiteral(" "), PublishDestination::publicWeb, service, store);
    model.startPublishing(PublishSizeOption::web);
    EXPECT_EQ(model.title(), QStringLiteral("p")) << "an empty title becomes the suggested one";
    model.cancel();
    EXPECT_EQ(service.cancels, 1);
    service.calls[0].progress(0, PublishPhase { PublishPhase::Kind::done, 1, {} });
    service.calls[0].progress(1, PublishPhase::failed(QStringLiteral("bad file")));
    service.calls[0].progress(2, PublishPhase::uploading(0.5));
    service.calls[0].completion(makeUnexpected(PublishError::cancelled()));
    EXPECT_EQ(model.state().kind, StateKind::ready);
    EXPECT_EQ(model.items()[0].phase.kind, PublishPhase::Kind::done);
    EXPECT_EQ(model.items()[1].phase.kind, PublishPhase::Kind::failed);
    EXPECT_EQ(model.items()[2].phase.kind, PublishPhase::Kind::waiting);

    model.startPublishing(PublishSizeOption::web);
    EXPECT_EQ(model.items()[0].phase.kind, PublishPhase::Kind::waiting) << "a new run starts every photo again";
    service.calls[1].completion(makeUnexpected(PublishError::network(12)));
    EXPECT_EQ(model.state().kind, StateKind::failed);
    EXPECT_TRUE(model.state().retryable);
    EXPECT_EQ(model.state().message, QStringLiteral("The server asked to try again in 12 seconds."));
    model.startPublishing(PublishSizeOption::web);
    service.calls[2].completion(makeUnexpected(PublishError::underlying(PublishServiceError::busy())));
    EXPECT_FALSE(model.state().retryable);
}

TEST_F(PublishWindowsTest, AGalleryThatWentOnlineAfterItsWindowClosedIsStillListed)
{
    auto model = std::make_unique<PublishViewModel>(
        QStringList { "/p/a.jpg" }, std::nullopt, PublishDestination::publicWeb, service, store);
    model->startPublishing(PublishSizeOption::web);
    model.reset();
    service.calls[0].completion(windowsEntry(QStringLiteral("LATE"), { "/p/a.jpg" }));
    ASSERT_EQ(store.entries().size(), 1);
    EXPECT_EQ(store.entries()[0].id, QStringLiteral("LATE"));
}

TEST_F(PublishWindowsTest, TheSheetFollowsTheModel)
{
    EXPECT_EQ(PublishView::percentText(0.004), QStringLiteral("0 %"));
    EXPECT_EQ(PublishView::percentText(0.125), QStringLiteral("13 %"));
    EXPECT_EQ(PublishView::percentText(0.996), QStringLiteral("100 %"));
    EXPECT_EQ(PublishView::percentText(-1), QStringLiteral("0 %"));
    PublishViewModel model({ "/p/a.jpg", "/p/b.jpg" }, QStringLiteral("Sheet"), PublishDestination::publicWeb, service, store);
    bool closed = false;
    PublishView view(model, [&closed] { closed = true; });
    view.show();
    ASSERT_EQ(service.accountChecks.size(), 1) << "showing the sheet checks the account";
    EXPECT_FALSE(view.defaultButton()->isEnabled());
    service.accountChecks[0]({});
    EXPECT_TRUE(view.defaultButton()->isEnabled());
    EXPECT_EQ(view.countLabel()->text(), QStringLiteral("2 photos"));
    view.defaultButton()->click();
    ASSERT_EQ(service.calls.size(), 1);
    service.calls[0].progress(0, PublishPhase::uploading(0.125));
    service.calls[0].progress(1, PublishPhase { PublishPhase::Kind::done, 1, {} });
    EXPECT_EQ(view.photoList()->topLevelItem(0)->text(1), QStringLiteral("13 %"));
    EXPECT_EQ(view.countLabel()->text(), QStringLiteral("1 of 2 photos uploaded"));
    service.calls[0].completion(windowsEntry(QStringLiteral("S"), { "/p/a.jpg", "/p/b.jpg" }));
    EXPECT_TRUE(view.statusLabel()->text().startsWith(QStringLiteral("✔ Published — link copied to the clipboard")));
    view.defaultButton()->click();
    EXPECT_TRUE(closed);
}

TEST_F(PublishWindowsTest, PublishedGalleriesCopyWithAMarkUnpublishAfterAskingAndForget)
{
    store.setEntries({ windowsEntry(QStringLiteral("A"), { "/p/a.jpg" }), windowsEntry(QStringLiteral("B"), { "/p/b.jpg" }) });
    PublishedGalleriesWindow window(service, store);
    ASSERT_EQ(window.list()->topLevelItemCount(), 2);
    window.copyLink(QStringLiteral("A"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://gallery.example.org/?g=A"));
    EXPECT_EQ(window.list()->topLevelItem(0)->text(4), QStringLiteral("Copied"));
    test::pumpMainQueueUntil([&window] { return window.copiedIDs().isEmpty(); }, std::chrono::seconds(5));
    EXPECT_EQ(window.list()->topLevelItem(0)->text(4), QStringLiteral("https://gallery.example.org/?g=A"));

    ui.alertAnswers.push_back(AlertAnswer { 1, false });
    window.unpublish(QStringLiteral("A"));
    EXPECT_TRUE(service.unpublished.isEmpty()) << "Cancel leaves it online";
    ui.alertAnswers.push_back(AlertAnswer { 0, false });
    window.unpublish(QStringLiteral("A"));
    EXPECT_EQ(service.unpublished, QStringList { QStringLiteral("A") });
    EXPECT_EQ(store.entries().size(), 1);
    window.forget(QStringLiteral("B"));
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_EQ(service.unpublished.size(), 1) << "forgetting withdraws nothing";
}

TEST_F(PublishWindowsTest, CtrlJPublishesUnlessEverythingIsOnlineThenOffersToWithdraw)
{
    QuickWebPublish commands;
    commands.setEnvironment({ [this]() -> PublishService & { return service; }, [this]() -> PublishedGalleryStore & { return store; },
        {}, {}, [](const QString &) {}, {} });
    commands.toggleWebPublish({ "/p/a.jpg", "/p/b.jpg" });
    ASSERT_EQ(service.calls.size(), 1);
    commands.toggleWebPublish({ "/p/a.jpg" });
    EXPECT_EQ(service.calls.size(), 1) << "busy: refused";
    service.calls[0].completion(windowsEntry(QStringLiteral("Q"), { "/p/a.jpg", "/p/b.jpg" }));
    EXPECT_FALSE(commands.isBusy());
    ASSERT_EQ(store.entries().size(), 1);

    ui.alertAnswers.push_back(AlertAnswer { 0, false });
    commands.toggleWebPublish({ "/p/a.jpg" });
    EXPECT_EQ(service.unpublished, QStringList { QStringLiteral("Q") });
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_EQ(service.calls.size(), 1);
}

} // namespace
