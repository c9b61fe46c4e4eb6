// The share dialog: whom the typed text invites, and when the Share button can be pressed.
#include "sharing/FolderSharingUI/ShareFolderDialog.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace fq {
namespace {

TEST(ShareFolderDialogTest, TheTextNamesAnEMailAddressOrAPhoneNumber)
{
    const std::pair<const char *, InviteeKind> cases[] = {
        { "anna@example.org", InviteeKind::EmailAddress },
        { "  anna.rossi@mail.example.it ", InviteeKind::EmailAddress },
        { "+39 333 123-4567", InviteeKind::PhoneNumber },
        { "(02) 1234.5678", InviteeKind::PhoneNumber },
        { "1234", InviteeKind::Invalid },
        { "anna@", InviteeKind::Invalid },
        { "anna@localhost", InviteeKind::Invalid },
        { "a@b@c.org", InviteeKind::Invalid },
        { "Anna Rossi", InviteeKind::Invalid },
        { "", InviteeKind::Invalid },
    };
    for (const auto &[text, kind] : cases)
        EXPECT_EQ(inviteeKind(QString::fromUtf8(text)), kind) << text;

    // Only the outer blanks go: the spaces inside the number stay in the lookup value. The second
    // argument is the right to edit, so false gives ReadOnly.
    const auto byPhone = inviteeParticipant(QStringLiteral(" +39 333 1234567 "), false);
    ASSERT_TRUE(byPhone);
    EXPECT_EQ(byPhone->lookupPhoneNumber, QStringLiteral("+39 333 1234567"));
    EXPECT_FALSE(byPhone->lookupEmailAddress);
    EXPECT_EQ(byPhone->permission, CloudShareParticipant::Permission::ReadOnly);
    EXPECT_EQ(inviteeParticipant(QStringLiteral("anna@example.org"), true)->permission, CloudShareParticipant::Permission::ReadWrite);
}

TEST(ShareFolderDialogTest, ShareIsPressableOnlyForAPersonAndCarriesTheChosenRight)
{
    ShareFolderDialog dialog(QStringLiteral("Trip"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Share “Trip”"));
    EXPECT_EQ(dialog.permissionChoice()->itemText(0), QStringLiteral("Can view"));
    EXPECT_EQ(dialog.permissionChoice()->itemText(1), QStringLiteral("Can edit"));
    // An empty field is no person, so the dialog starts with nothing to share and participant()
    // has no value.
    EXPECT_FALSE(dialog.shareButton()->isEnabled());
    EXPECT_FALSE(dialog.participant());
    dialog.personField()->setText(QStringLiteral("anna@example.org"));
    EXPECT_TRUE(dialog.shareButton()->isEnabled());
    EXPECT_EQ(dialog.participant()->permission, CloudShareParticipant::Permission::ReadOnly) << "viewing is the default";
    // Index 1 is "Can edit". The text is left alone, so the participant has to follow the choice
    // made after the person was typed.
    dialog.permissionChoice()->setCurrentIndex(1);
    EXPECT_EQ(dialog.participant()->permission, CloudShareParticipant::Permission::ReadWrite);
    // Replacing a valid address with plain text must disable the button again: it follows the
    // current text and does not stay enabled once a person was recognised.
    dialog.personField()->setText(QStringLiteral("anna"));
    EXPECT_FALSE(dialog.shareButton()->isEnabled());
}

// A person the invitation did not reach is never said to be invited, and the alert names them
// and what happened; only a share and an invitation that both went through show the link.
TEST(ShareFolderDialogTest, OnlyAnInvitationThatWentThroughSaysThePersonIsInvited)
{
    const QString bob = QStringLiteral("bob@example.org");
    // The arguments are the share's failure, the invitation's failure and the person; nullopt
    // means that the step did not fail.
    const ShareFolderOutcome invited = shareFolderOutcome(std::nullopt, std::nullopt, bob);
    EXPECT_TRUE(invited.showsInvitation);
    EXPECT_FALSE(invited.failure);

    // The share went through but the person is unknown to the service. The message must name them
    // and say that nobody was invited, unlike the wording for a network failure below.
    const ShareFolderOutcome unknown = shareFolderOutcome(
        std::nullopt, CloudError { CloudErrorCode::UnknownItem, QStringLiteral("no such user"), {}, {}, {} }, bob);
    EXPECT_FALSE(unknown.showsInvitation);
    ASSERT_TRUE(unknown.failure);
    EXPECT_TRUE(unknown.failure->contains(bob));
    EXPECT_TRUE(unknown.failure->contains(QStringLiteral("nobody was invited")));

    const ShareFolderOutcome refused = shareFolderOutcome(
        std::nullopt, CloudError { CloudErrorCode::NetworkFailure, QStringLiteral("offline"), {}, {}, {} }, bob);
    EXPECT_FALSE(refused.showsInvitation);
    ASSERT_TRUE(refused.failure);
    EXPECT_TRUE(refused.failure->startsWith(bob + QStringLiteral(" was not invited")));

    // When the share itself failed, its text is passed on unchanged, and the missing invitation
    // error does not count as a successful invitation.
    const ShareFolderOutcome unshared = shareFolderOutcome(QStringLiteral("the zone could not be made"), std::nullopt, bob);
    EXPECT_FALSE(unshared.showsInvitation);
    EXPECT_EQ(unshared.failure, QStringLiteral("the zone could not be made"));
}

} // namespace
} // namespace fq
