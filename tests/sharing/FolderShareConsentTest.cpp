// Opened links are read strictly, and a folder share is joined only when the user says yes.
#include "sharing/FolderShareConsent.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

// Checks which share links are accepted and what a person is asked before joining. Metadata built
// by invitationFromAnna becomes a FolderShareInvitation, whose fields decide the title and message
// of the question. The two ask functions pass that invitation to the installed prompt and hand its
// answer to a callback. The prompt is state shared by the tests, so the two that install one put
// an empty one back at the end.
const QString libraryContainer = QStringLiteral("iCloud.com.fenquill.library");

TEST(FolderShareConsentTest, LinksAreReadStrictly)
{
    // Pairs of an opened link and its canonical form, with nullptr for a link that must be
    // refused. The third loses both the "icloud." prefix and the "~development" suffix. A fragment
    // is accepted only when it is exactly "~development", so "#other" and a doubled mark give
    // nothing.
    const std::pair<const char *, const char *> cases[] = {
        { "fenquill-share://com.fenquill.library/abc123", "fenquill-share://com.fenquill.library/abc123" },
        // Links handed out before named the whole container identifier.
        { "fenquill-share://iCloud.com.fenquill.library/abc123", "fenquill-share://com.fenquill.library/abc123" },
        { "fenquill-share://icloud.com.fenquill.library/abc123~development", "fenquill-share://com.fenquill.library/abc123" },
        // As a development build hands its links out.
        { "fenquill-share://com.fenquill.library/abc123#~development", "fenquill-share://com.fenquill.library/abc123" },
        { "fenquill-share://com.fenquill.library/abc123#other", nullptr },
        { "fenquill-share://com.fenquill.library/abc123#~development~development", nullptr },
        { "fenquill-share://iCloud.com.other/abc123", nullptr },
        { "fenquill-share://com.other/abc123", nullptr },
        { "https://iCloud.com.fenquill.library/abc123", nullptr },
        { "fenquill-share://iCloud.com.fenquill.library/", nullptr },
        { "fenquill-share://iCloud.com.fenquill.library/~development", nullptr },
        { "fenquill-share://iCloud.com.fenquill.library/a/b", nullptr },
        { "fenquill-share://iCloud.com.fenquill.library/abc?x=1", nullptr },
        { "fenquill-share://user@iCloud.com.fenquill.library/abc", nullptr },
        { "fenquill-share://iCloud.com.fenquill.library:99/abc", nullptr },
    };
    for (const auto &[text, expected] : cases) {
        const auto link = canonicalFolderShareLink(QUrl(QString::fromUtf8(text)), libraryContainer);
        // A refused link is an empty optional, so the case ends here before the dereference below.
        if (!expected) {
            EXPECT_FALSE(link) << text;
            continue;
        }
        ASSERT_TRUE(link) << text;
        // Both sides are put in lower case, so the letter case of the result is not checked, only
        // its parts.
        EXPECT_EQ(link->toString(QUrl::None).toLower(), QString::fromUtf8(expected).toLower()) << text;
    }
}

// Fills in only the owner's name, the title and the permission; the rest stays at its default. The
// permission is the one thing the tests vary.
CloudShareMetadata invitationFromAnna(CloudShareParticipant::Permission permission)
{
    CloudShareMetadata metadata;
    metadata.ownerIdentityNameComponents = PersonNameComponents { {}, QStringLiteral("Anna"), {}, QStringLiteral("Rossi"), {}, {} };
    metadata.share.setValue(CloudShare::SystemFieldKey::title, CloudValue::string(QStringLiteral("Trip")));
    metadata.participantPermission = permission;
    return metadata;
}

TEST(FolderShareConsentTest, TheQuestionNamesOwnerAndTitleAndNothingIsAcceptedWithoutAYes)
{
    const FolderShareInvitation invitation = folderShareInvitation(invitationFromAnna(CloudShareParticipant::Permission::ReadWrite));
    EXPECT_EQ(invitation.ownerName, QStringLiteral("Anna Rossi"));
    EXPECT_EQ(invitation.title, QStringLiteral("Trip"));
    EXPECT_TRUE(invitation.canEdit);
    EXPECT_EQ(folderShareConsentTitle(invitation), QStringLiteral("Join “Trip”?"));
    EXPECT_TRUE(folderShareConsentMessage(invitation).startsWith(QStringLiteral("Anna Rossi shares the folder “Trip” with you.")));
    EXPECT_FALSE(folderShareConsentMessage(invitation).contains(QStringLiteral("sync is off")));
    // A copy with only syncOff changed, so a difference in the message can come from that flag
    // alone.
    FolderShareInvitation withSyncOff = invitation;
    withSyncOff.syncOff = true;
    EXPECT_TRUE(folderShareConsentMessage(withSyncOff).contains(QStringLiteral("later changes reach it")));
    EXPECT_FALSE(folderShareInvitation(invitationFromAnna(CloudShareParticipant::Permission::ReadOnly)).canEdit);
    // Empty metadata carries no name, and the question still needs someone to name.
    EXPECT_EQ(folderShareInvitation(CloudShareMetadata()).ownerName, QStringLiteral("Someone"));

    QList<bool> answers;
    // With no prompt installed the answer is no, and it arrives before the call returns, since the
    // list is read on the next line.
    setFolderShareConsentPrompt({});
    askToJoinSharedFolder(invitationFromAnna(CloudShareParticipant::Permission::ReadOnly), [&](bool yes) { answers.append(yes); });
    EXPECT_EQ(answers, QList<bool> { false }) << "nobody to ask";

    for (const bool yes : { false, true }) {
        FolderShareInvitation asked;
        // This prompt answers twice, the second time with the opposite. Only the first may reach
        // the caller: with yes false, a second answer let through would join the share after a
        // refusal.
        setFolderShareConsentPrompt([&](const FolderShareInvitation &question, std::function<void(bool)> answer) {
            asked = question;
            answer(yes);
            answer(!yes);
        });
        answers.clear();
        askToJoinSharedFolder(invitationFromAnna(CloudShareParticipant::Permission::ReadOnly), [&](bool accepted) { answers.append(accepted); });
        EXPECT_EQ(answers, QList<bool> { yes }) << "one answer only";
        EXPECT_EQ(asked.title, QStringLiteral("Trip"));
    }
    // The last prompt holds references to locals of the loop that are gone by now, so it must not
    // stay installed.
    setFolderShareConsentPrompt({});
}

// A shared gallery is asked about by the same prompt, named as a gallery to view.
TEST(FolderShareConsentTest, AGalleryIsAskedAboutAsAGalleryToView)
{
    // The metadata grants writing on purpose: a gallery comes out as view only whatever the
    // permission says.
    const FolderShareInvitation invitation = sharedGalleryInvitation(invitationFromAnna(CloudShareParticipant::Permission::ReadWrite));
    EXPECT_TRUE(invitation.gallery);
    EXPECT_FALSE(invitation.canEdit);
    EXPECT_EQ(folderShareConsentTitle(invitation), QStringLiteral("Open “Trip”?"));
    EXPECT_TRUE(folderShareConsentMessage(invitation).startsWith(QStringLiteral("Anna Rossi shares the gallery “Trip” with you.")));
    EXPECT_EQ(sharedGalleryInvitation(CloudShareMetadata()).title, QStringLiteral("a gallery"));
    EXPECT_FALSE(folderShareInvitation(invitationFromAnna(CloudShareParticipant::Permission::ReadOnly)).gallery);

    // Optional, so that a prompt never called can be told from one called with an empty
    // invitation.
    std::optional<FolderShareInvitation> asked;
    setFolderShareConsentPrompt([&](const FolderShareInvitation &question, std::function<void(bool)> answer) {
        asked = question;
        answer(false);
    });
    QList<bool> answers;
    askToOpenSharedGallery(invitationFromAnna(CloudShareParticipant::Permission::ReadOnly), [&](bool accepted) { answers.append(accepted); });
    EXPECT_EQ(answers, QList<bool> { false });
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->gallery);
    setFolderShareConsentPrompt({});
}

} // namespace
} // namespace fq
