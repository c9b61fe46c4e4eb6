// The library server part of the cloud-library pane; see CloudServerAccountSection.h.
#include "preferences/CloudServerAccountSection.h"

#include "platform/cloud/PostgresCloudContainer.h"
#include "preferences/PreferencesStyle.h"
#include "platform/threads/ThreadSignalStack.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <thread>

namespace fq {

// Carries one login attempt from the form to a worker thread and back. signIn() copies the fields
// and opens the container in the background; the outcome is posted to finishSignIn(), the one
// place here that stores an account. What refresh() shows comes from CloudAccountStore, not from
// the fields, so it runs after each change made to the store here. An attempt ends in one
// signInFinished, unless the section is destroyed before the answer arrives.
CloudServerAccountSection::CloudServerAccountSection(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *section = new PreferencesSection(this, tr("Library Server"));
    layout->addWidget(section);
    section->addRow(makeHelpText(tr("Signed out, the library stays on this computer. To reach one library from "
                                    "several computers or people, sign in to the library server its administrator "
                                    "made for you."),
        this));

    m_server = new QLineEdit(this);
    m_server->setObjectName(QStringLiteral("serverConnection"));
    m_server->setPlaceholderText(QStringLiteral("postgresql://server/fenquill?sslmode=verify-full"));
    m_server->setMinimumWidth(320);
    section->addLabeledRow(tr("Server"), m_server);
    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("serverUser"));
    section->addLabeledRow(tr("User"), m_user);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("serverPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    section->addLabeledRow(tr("Password"), m_password);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_signOut = new QPushButton(tr("Sign Out"), this);
    m_signOut->setObjectName(QStringLiteral("serverSignOut"));
    m_signIn = new QPushButton(tr("Sign In"), this);
    m_signIn->setObjectName(QStringLiteral("serverSignIn"));
    buttons->addWidget(m_signOut);
    buttons->addWidget(m_signIn);
    section->addRow(buttons);
    m_status = makeHelpText({}, this);
    m_status->setObjectName(QStringLiteral("serverStatus"));
    m_status->setWordWrap(true);
    section->addRow(m_status);

    connect(m_signIn, &QPushButton::clicked, this, &CloudServerAccountSection::signIn);
    connect(m_signOut, &QPushButton::clicked, this, &CloudServerAccountSection::signOut);
    // The password field stays empty even when an account is stored, so signing in again from this
    // form needs it typed again.
    if (const auto account = CloudAccountStore::serverAccount()) {
        m_server->setText(account->connectionText);
        m_user->setText(account->user);
    }
    refresh();
}

void CloudServerAccountSection::refresh()
{
    const auto account = CloudAccountStore::serverAccount();
    m_signOut->setEnabled(account.has_value());
    if (!account) {
        m_status->setText(tr("Not signed in: the library is kept on this computer."));
        return;
    }
    const QString place = CloudAccountStore::passwordPlace();
    // Both values go in through one arg() call, which replaces %1 and %2 in a single pass; a user
    // name that itself contains "%2" is therefore shown as it is.
    m_status->setText(tr("Signed in as %1. The password is kept %2.")
                          .arg(account->user,
                              place == u"secret service" ? tr("in the desktop's keyring") : tr("in %1, readable only by you").arg(place)));
}

void CloudServerAccountSection::signIn()
{
    // Server and user lose surrounding blanks, while the password is taken exactly as typed
    // because blanks may belong to it. An empty password is not stopped here; the login itself
    // decides.
    const CloudServerAccount account { m_server->text().trimmed(), m_user->text().trimmed() };
    const QByteArray password = m_password->text().toUtf8();
    if (account.connectionText.isEmpty() || account.user.isEmpty()) {
        m_status->setText(tr("Enter the server and the user the administrator gave you."));
        emit signInFinished(false);
        return;
    }
    // Stays disabled until finishSignIn(), so a second click cannot start another attempt while
    // this one runs.
    m_signIn->setEnabled(false);
    m_status->setText(tr("Signing in…"));
    // Widgets belong to the GUI thread, so the worker gets copies of the values and only passes
    // this pointer along without looking at it.
    QPointer<CloudServerAccountSection> self(this);
    const QString cache = libraryCloudFolder() + QStringLiteral("/server-assets");
    threads::startThread("fq.signin", [self, account, password, cache] {
        auto container = PostgresCloudContainer::open(
            account.connectionText, password, libraryContainerIdentifier, cache, std::nullopt, account.user);
        // The message names the server and the failure, never the password.
        const QString error = container ? QString() : container.error().localizedDescription();
        // Posted to qApp because the section may be gone by now. The call runs on the GUI thread,
        // where widgets are also destroyed, so the section cannot vanish between the test and the
        // use.
        QMetaObject::invokeMethod(qApp, [self, account, password, error] {
            if (self)
                self->finishSignIn(account, password, error);
        });
    }).detach();
}

// An empty error means that the container opened. The button is enabled again before the branches,
// so a failed attempt can be repeated.
void CloudServerAccountSection::finishSignIn(const CloudServerAccount &account, const QByteArray &password, const QString &error)
{
    m_signIn->setEnabled(true);
    if (!error.isEmpty()) {
        m_status->setText(tr("Not signed in: %1").arg(error));
        emit signInFinished(false);
        return;
    }
    // Opening the container is not enough: if the store cannot keep the account, the attempt
    // counts as failed, and the typed password stays in its field for another try.
    if (!CloudAccountStore::signIn(account, password)) {
        m_status->setText(tr("Not signed in: the password could not be kept."));
        emit signInFinished(false);
        return;
    }
    m_password->clear();
    refresh();
    emit signInFinished(true);
}

// The server and user fields keep their text, so the same account can be signed in again with just
// the password.
void CloudServerAccountSection::signOut()
{
    CloudAccountStore::signOut();
    m_password->clear();
    refresh();
}

} // namespace fq
