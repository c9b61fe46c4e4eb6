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
    EXPECT_FALSE(dialog.shareButton()->isEnabled());
    EXPECT_FALSE(dialog.participant());
    dialog.personField()->setText(QStringLiteral("anna@example.org"));
    EXPECT_TRUE(dialog.shareButton()->isEnabled());
    EXPECT_EQ(dialog.participant()->permission, CloudShareParticipant::Permission::ReadOnly) << "viewing is the default";
    dialog.permissionChoice()->setCurrentIndex(1);
    EXPECT_EQ(dialog.participant()->permission, CloudShareParticipant::Permission::ReadWrite);
    dialog.personField()->setText(QStringLiteral("anna"));
    EXPECT_FALSE(dialog.shareButton()->isEnabled());
}

} // namespace
} // namespace fq
