// The dialog in which the owner names the person to share a folder with, by e-mail address or
// phone number, and what they may do ("Can view" or "Can edit"). This program sends no mail: the
// owner passes the link on.
#pragma once

#include "platform/cloud/CloudError.h"
#include "platform/cloud/CloudShareParticipant.h"

#include <QtWidgets/QDialog>

#include <optional>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace fq {

enum class InviteeKind { Invalid, EmailAddress, PhoneNumber };

// What the typed text names: an e-mail address (one "@" with a name before it and a dotted domain
// after it), a phone number (digits, at least five, with blanks, "+", "-", "." and brackets), or
// nothing usable.
InviteeKind inviteeKind(const QString &text);
// The participant the text invites, with the permission; nothing for unusable text.
std::optional<CloudShareParticipant> inviteeParticipant(const QString &text, bool canEdit);

class ShareFolderDialog : public QDialog
{
    Q_OBJECT
public:
    ShareFolderDialog(const QString &folderName, QWidget *parent = nullptr);

    // The person as typed, once the text names one.
    std::optional<CloudShareParticipant> participant() const;
    bool canEdit() const;

    QLineEdit *personField() const { return m_person; }
    QComboBox *permissionChoice() const { return m_permission; }
    QPushButton *shareButton() const { return m_share; }

private:
    void updateState();

    QLineEdit *m_person = nullptr;
    QComboBox *m_permission = nullptr;
    QPushButton *m_share = nullptr;
};

// What Share Folder… tells the owner once the share and the invitation ran: the alert's text
// when either failed, and whether the link dialog, which says the person is invited, follows.
struct ShareFolderOutcome {
    std::optional<QString> failure;
    bool showsInvitation = false;
};
// `shareFailure` is the share's error text; `inviteError` the invitation's, when it was tried.
ShareFolderOutcome shareFolderOutcome(const std::optional<QString> &shareFailure,
    const std::optional<CloudError> &inviteError, const QString &personText);

// Shows the share's link for the owner to pass on, with a button that copies it.
class ShareLinkDialog : public QDialog
{
    Q_OBJECT
public:
    ShareLinkDialog(const QString &folderName, const QString &personText, const QUrl &link, QWidget *parent = nullptr);
};

} // namespace fq
