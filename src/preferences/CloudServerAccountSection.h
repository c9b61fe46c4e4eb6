// The library server part of the cloud-library pane: signed out, the library stays on this
// computer and needs nothing; signed in, it lives on the PostgreSQL library server named by the
// connection text, as the user. Signing in checks the login on a background thread before
// keeping anything.
#pragma once

#include "platform/cloud/CloudAccount.h"

#include <QtWidgets/QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace fq {

class CloudServerAccountSection : public QWidget
{
    Q_OBJECT
public:
    explicit CloudServerAccountSection(QWidget *parent);

    // Tries the account; on success keeps it (and its password) and shows it signed in.
    void signIn();
    void signOut();

Q_SIGNALS:
    // A sign-in ended, kept or refused; the status line says which.
    void signInFinished(bool signedIn);

private:
    void finishSignIn(const CloudServerAccount &account, const QByteArray &password, const QString &error);
    void refresh();

    QLineEdit *m_server = nullptr;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
    QPushButton *m_signIn = nullptr;
    QPushButton *m_signOut = nullptr;
    QLabel *m_status = nullptr;
};

} // namespace fq
