// Share acceptance: the container check, the folder-share / received-gallery decision from the
// metadata, the user's consent to either, and a link the cloud layer does not know.
#include "RecordingServices.h"

#include "app/AppDelegate.h"
#include "librarykit/TWSchema.h"
#include "publishingwindows/SharedGalleryWindowController.h"
#include "sharing/FolderShareConsent.h"
#include "support/MainQueuePump.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

namespace {

using namespace fq;

// Hands share metadata and links to an AppDelegate and reads the outcome from the recorded log
// lines, the zones of the open gallery windows, and the questions and notices caught by callbacks.
// Each test has its own delegate, but the gallery controller is shared, so windows are closed
// before a test acts. Callbacks refer to a test's locals and are replaced with empty ones at its
// end. Outcomes due on a later turn are awaited by pumping the main queue, and an expected absence
// is pumped for a fixed time.
CloudShareMetadata metadata(const QString &container, const QString &zone)
{
    CloudShareMetadata share;
    share.containerIdentifier = container;
    share.zoneID = { zone, QStringLiteral("_owner") };
    share.owner.lookupEmailAddress = QStringLiteral("owner@example.org");
    return share;
}

TEST(ShareAcceptance, AForeignContainerIsLoggedAndIgnored)
{
    test::RecordingServices services;
    AppDelegate delegate(services);
    SharedGalleryWindowController::shared().closeForTesting();
    delegate.acceptShare(metadata("iCloud.org.other", "gallery-1"));
    // Gives posted events a chance to run, so that a window opened a little later would still be
    // seen by the check below.
    QCoreApplication::processEvents();
    // Compares the whole list, so any further log line after the refusal fails the test.
    EXPECT_EQ(services.logs,
        QStringList({ "🔗 SHARE: ricevuto un link di condivisione (gallery-1)",
            "🔗 SHARE: container iCloud.org.other non e' il nostro — ignorato" }));
    EXPECT_TRUE(SharedGalleryWindowController::shared().openZoneNames().isEmpty());
}

// Each zone is offered twice, first declined and then agreed to, so a window can only come from
// the second offer.
TEST(ShareAcceptance, AReceivedGalleryOpensOnALaterTurnOnlyWithTheUsersConsent)
{
    test::RecordingServices services;
    AppDelegate delegate(services);
    SharedGalleryWindowController::shared().closeForTesting();
    QList<FolderShareInvitation> asked;
    bool consent = false;
    // The prompt reads `consent` by reference at the moment it is asked and answers before it
    // returns, so setting the variable ahead of acceptShare() decides that offer.
    setFolderShareConsentPrompt([&](const FolderShareInvitation &question, std::function<void(bool)> answer) {
        asked.append(question);
        answer(consent);
    });
    // "shared-" without a UUID is not a library zone.
    for (const char *zone : { "gallery-7", "shared-not-a-uuid" }) {
        consent = false;
        delegate.acceptShare(metadata(TWSchema::containerIdentifier, zone));
        // Nothing signals a refusal, so the test pumps for the full 200 ms and expects the window
        // not to have come.
        EXPECT_FALSE(test::pumpMainQueueUntil([&] { return SharedGalleryWindowController::shared().openZoneNames().contains(zone); },
            std::chrono::milliseconds(200)))
            << zone << ": declined";
        consent = true;
        delegate.acceptShare(metadata(TWSchema::containerIdentifier, zone));
        // Checked before any pumping: consent has been given, yet the window must not open inside
        // acceptShare() itself.
        EXPECT_FALSE(SharedGalleryWindowController::shared().openZoneNames().contains(zone));
        ASSERT_TRUE(test::pumpMainQueueUntil([&] {
            return SharedGalleryWindowController::shared().openZoneNames().contains(zone);
        }));
    }
    // Two zones with two offers each make four questions; asked[0] is the declined offer of
    // "gallery-7".
    ASSERT_EQ(asked.size(), 4);
    EXPECT_TRUE(asked[0].gallery);
    // The metadata carries only an e-mail address for the owner, so that is what the question
    // shows.
    EXPECT_EQ(asked[0].ownerName, QStringLiteral("owner@example.org"));
    // No title was set on this share, so the question falls back to a general wording.
    EXPECT_EQ(asked[0].title, QStringLiteral("a gallery"));

    // The owner's own gallery accepts nothing, so nothing is asked.
    CloudShareMetadata own = metadata(TWSchema::containerIdentifier, "gallery-8");
    own.participantRole = CloudShareParticipant::Role::Owner;
    delegate.acceptShare(own);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return SharedGalleryWindowController::shared().openZoneNames().contains("gallery-8"); }));
    // Still four: the window for "gallery-8" opened without a fifth question.
    EXPECT_EQ(asked.size(), 4);
    SharedGalleryWindowController::shared().closeForTesting();
    setFolderShareConsentPrompt({});
}

TEST(ShareAcceptance, ALibraryFolderShareIsAcceptedOnlyWithTheUsersConsent)
{
    test::RecordingServices services;
    AppDelegate delegate(services);
    SharedGalleryWindowController::shared().closeForTesting();
    // A full UUID follows "shared-", which makes this a library folder, where "shared-not-a-uuid"
    // in the test above counts as a gallery.
    const QString zone = QStringLiteral("shared-6F9619FF-8B86-D011-B42D-00C04FC964FF");
    CloudShareMetadata invitation = metadata(TWSchema::containerIdentifier, zone);
    // This title must come back in the consent question and later in the failure notice.
    invitation.share.setValue(CloudShare::SystemFieldKey::title, CloudValue::string(QStringLiteral("Trip")));

    QList<FolderShareInvitation> asked;
    bool consent = false;
    setFolderShareConsentPrompt([&](const FolderShareInvitation &question, std::function<void(bool)> answer) {
        asked.append(question);
        answer(consent);
    });
    delegate.acceptShare(invitation);
    // No pumping is needed first, as the question is asked within acceptShare().
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].ownerName, QStringLiteral("owner@example.org"));
    EXPECT_EQ(asked[0].title, QStringLiteral("Trip"));
    ASSERT_EQ(services.logs.size(), 2);
    // This line is present although the answer was no: it reports what kind of share was
    // recognised, not that the invitation was accepted.
    EXPECT_EQ(services.logs.at(1),
        "🔗 SHARE: e' una CARTELLA della libreria (" + zone + ") — accetto; la sfoglia TW-MAC-022");
    // A third log line would mean that acceptance had been tried, so 300 ms must pass without one.
    EXPECT_FALSE(test::pumpMainQueueUntil([&] { return services.logs.size() > 2; }, std::chrono::milliseconds(300)))
        << "declined: nothing is accepted";

    // Said yes, and the library does not let them in: the person is told why, not just the log.
    QList<QPair<QString, QString>> told;
    setShareLinkNotice([&](const QString &title, const QString &reason) { told.append({ title, reason }); });
    consent = true;
    // The count starts again at zero: the same two lines as before plus the failure make the three
    // awaited below.
    services.logs.clear();
    delegate.acceptShare(invitation);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return services.logs.size() == 3; }));
    EXPECT_TRUE(services.logs.at(2).startsWith("🔗 SHARE: invito non accettato — "));
    // A folder share opens no gallery window, whatever becomes of the invitation.
    EXPECT_TRUE(SharedGalleryWindowController::shared().openZoneNames().isEmpty());
    ASSERT_EQ(told.size(), 1) << "the person who said Join is told it failed";
    EXPECT_EQ(told.at(0).first, QStringLiteral("Can’t Join “Trip”"));
    // The log and the notice must give the same reason, so the test takes the text from one to
    // check the other.
    EXPECT_EQ(services.logs.at(2), "🔗 SHARE: invito non accettato — " + told.at(0).second);
    setShareLinkNotice({});
    setFolderShareConsentPrompt({});
}

// Sends one well-formed link that has no share behind it and one malformed link, and tells them
// apart by the log line and by whether a notice appears.
TEST(ShareAcceptance, ALinkIsDecidedByTheCloudsAnswerNeverByItsText)
{
    test::RecordingServices services;
    AppDelegate delegate(services);
    SharedGalleryWindowController::shared().closeForTesting();
    QStringList told;
    setShareLinkNotice([&](const QString &title, const QString &reason) {
        // Checked inside the callback, so it holds for every notice this test receives.
        EXPECT_EQ(title, QStringLiteral("The Link Can’t Be Opened"));
        told.append(reason);
    });
    // The URL's text names a library zone of our container; the cloud layer has no such share.
    delegate.openURLs({ QUrl("fenquill-share://iCloud.com.fenquill.library/"
                             "shared-6F9619FF-8B86-D011-B42D-00C04FC964FF") });
    // The answer arrives on a later turn; the first log line marks it.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !services.logs.isEmpty(); }));
    ASSERT_EQ(services.logs.size(), 1);
    EXPECT_TRUE(services.logs.at(0).startsWith("🔗 SHARE: link not accepted — "));
    // A zone name that looks right in the link is not enough to open anything.
    EXPECT_TRUE(SharedGalleryWindowController::shared().openZoneNames().isEmpty());
    ASSERT_EQ(told.size(), 1) << "the person who opened the link is told it leads nowhere";
    EXPECT_FALSE(told.at(0).isEmpty());
    EXPECT_EQ(services.logs.at(0), "🔗 SHARE: link not accepted — " + told.at(0));

    // A link not of our container's form never reaches the cloud layer.
    services.logs.clear();
    // Emptied so that the last check speaks only of the second link.
    told.clear();
    // Same container as before, but with two path parts after it instead of one.
    delegate.openURLs({ QUrl("fenquill-share://iCloud.com.fenquill.library/a/b") });
    QCoreApplication::processEvents();
    EXPECT_EQ(services.logs, QStringList { "🔗 SHARE: not a valid link — ignored" });
    // A malformed link is only logged, whereas the unknown share above also raised a notice.
    EXPECT_TRUE(told.isEmpty());
    setShareLinkNotice({});
}

} // namespace
