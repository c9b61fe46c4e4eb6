/*
 * Collects whom to invite to a folder and with which permission, and afterwards shows the link to
 * pass on. One check of the typed text, inviteeKind(), serves twice: it enables the Share button
 * and picks the lookup field that inviteeParticipant() fills. The caller therefore gets a
 * participant from the first dialog whenever Share could be pressed. Neither dialog talks to the
 * sharing service; the second is simply given the finished link.
 */
#include "sharing/FolderSharingUI/ShareFolderDialog.h"

#include "platform/cloud/CloudEnvironment.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace fq {

InviteeKind inviteeKind(const QString &text)
{
    const QString trimmed = text.trimmed();
    static const QRegularExpression email(QStringLiteral(R"(^[^@\s]+@[^@\s.]+(\.[^@\s.]+)+$)"));
    if (email.match(trimmed).hasMatch())
        return InviteeKind::EmailAddress;
    static const QRegularExpression phone(QStringLiteral(R"(^\+?[0-9 ().\-]+$)"));
    // The pattern alone would accept "(--)", so at least five digits are required: "+1 (23) 4" has
    // four and is invalid, "+1 (23) 45" has five and passes.
    if (phone.match(trimmed).hasMatch() && trimmed.count(QRegularExpression(QStringLiteral("[0-9]"))) >= 5)
        return InviteeKind::PhoneNumber;
    return InviteeKind::Invalid;
}

// Sets exactly one of the two lookup fields, or returns nothing for invalid text. Outer spaces go,
// but a number keeps its inner punctuation: " +1 (23) 45 " is passed on as "+1 (23) 45".
std::optional<CloudShareParticipant> inviteeParticipant(const QString &text, bool canEdit)
{
    CloudShareParticipant person;
    switch (inviteeKind(text)) {
    case InviteeKind::Invalid:
        return std::nullopt;
    case InviteeKind::EmailAddress:
        person.lookupEmailAddress = text.trimmed();
        break;
    case InviteeKind::PhoneNumber:
        person.lookupPhoneNumber = text.trimmed();
        break;
    }
    person.permission = canEdit ? CloudShareParticipant::Permission::ReadWrite : CloudShareParticipant::Permission::ReadOnly;
    return person;
}

ShareFolderDialog::ShareFolderDialog(const QString &folderName, QWidget *parent)
    : QDialog(parent)
{
    //: Title of the dialog that shares a folder; %1 the folder
    setWindowTitle(tr("Share “%1”").arg(folderName));
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(tr("Invite someone who uses the cloud library. Fenquill sends no mail: once the folder is "
                                "shared, pass the link on yourself."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto *form = new QFormLayout;
    m_person = new QLineEdit(this);
    m_person->setPlaceholderText(tr("E-mail address or phone number"));
    m_person->setMinimumWidth(320);
    form->addRow(tr("Person:"), m_person);
    m_permission = new QComboBox(this);
    // canEdit() goes by position, index 1 being "Can edit", so the order of these two must not
    // change. The first one added is selected at the start, which makes viewing the default.
    m_permission->addItem(tr("Can view"));
    m_permission->addItem(tr("Can edit"));
    form->addRow(tr("Permission:"), m_permission);
    layout->addLayout(form);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_share = buttons->addButton(tr("Share"), QDialogButtonBox::AcceptRole);
    // Enter in the text field triggers Share, but not while the button is disabled.
    m_share->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_person, &QLineEdit::textChanged, this, &ShareFolderDialog::updateState);
    // textChanged has not fired yet, so without this call Share would start enabled over an empty
    // field.
    updateState();
}

// Worked out from the fields at each call, so it follows later edits and is empty while the text
// is invalid.
std::optional<CloudShareParticipant> ShareFolderDialog::participant() const
{
    return inviteeParticipant(m_person->text(), canEdit());
}

bool ShareFolderDialog::canEdit() const
{
    return m_permission->currentIndex() == 1;
}

void ShareFolderDialog::updateState()
{
    m_share->setEnabled(inviteeKind(m_person->text()) != InviteeKind::Invalid);
}

ShareLinkDialog::ShareLinkDialog(const QString &folderName, const QString &personText, const QUrl &link, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("“%1” Is Shared").arg(folderName));
    auto *layout = new QVBoxLayout(this);
    auto *message = new QLabel(tr("%1 is invited. Fenquill sends no mail: send them this link yourself, and they open it "
                                  "in Fenquill to join.")
                                   .arg(personText),
        this);
    message->setWordWrap(true);
    layout->addWidget(message);
    // The link as the owner hands it out: a development build's link says it is one.
    const QString shown = CloudEnvironment::current().markedShareURL(link.toString());
    auto *field = new QLineEdit(shown, this);
    field->setReadOnly(true);
    field->setMinimumWidth(420);
    layout->addWidget(field);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The action role neither accepts nor rejects, so the dialog stays open after copying; Close
    // has the reject role and ends it.
    QPushButton *copy = buttons->addButton(tr("Copy Link"), QDialogButtonBox::ActionRole);
    // Captures the displayed text by value, so the clipboard gets exactly what the field shows,
    // the development mark included.
    connect(copy, &QPushButton::clicked, this, [shown] { QGuiApplication::clipboard()->setText(shown); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace fq
