// The cloud library account of this computer: which backend the library uses (the embedded one,
// needing nothing, unless the user signed in to a library server), the server's connection text
// and the user, and the password — kept in the desktop's Secret Service where one runs, else in a
// file only the user may read under the config folder. Passwords never reach a log line.
#pragma once

#include "platform/cloud/CloudContainer.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>

namespace fq {

struct CloudServerAccount {
    QString connectionText; // libpq's form: postgresql://host/db?sslmode=verify-full, or host=/socket dbname=...
    QString user;

    bool operator==(const CloudServerAccount &) const = default;
};

class CloudAccountStore
{
public:
    // Settings keys.
    static inline const QString serverKey = QStringLiteral("TWCloudLibraryServerConnection");
    static inline const QString userKey = QStringLiteral("TWCloudLibraryServerUser");

    // The account signed in to, when there is one.
    static std::optional<CloudServerAccount> serverAccount();
    // Keeps the account and its password; false when the password could be kept nowhere.
    // Both tell CloudAccountNotifier.
    static bool signIn(const CloudServerAccount &account, const QByteArray &password);
    // Forgets the account's password and the account.
    static void signOut();
    static QByteArray password(const CloudServerAccount &account);
    // "secret service" or the path of the password file: where passwords are kept here.
    static QString passwordPlace();
    // The file passwords go to without a Secret Service.
    static QString passwordFilePath();
};

// The container identifier of the photo library, and the folder of its local data.
inline const QString libraryContainerIdentifier = QStringLiteral("iCloud.com.fenquill.library");
QString libraryCloudFolder();

// The container the library uses: the embedded one below `folder` for the local user unless an
// account is signed in to a server, then that server's (NotAuthenticated and friends when it
// cannot be opened). Without a password for a signed-in account every call of the container
// fails with NotAuthenticated.
std::unique_ptr<CloudContainer> openLibraryContainer(const QString &folder, const QString &containerIdentifier);

// A container of nobody: every call fails with NotAuthenticated; its account status is `status`.
std::unique_ptr<CloudContainer> signedOutContainer(const QString &containerIdentifier, const QString &reason,
    CloudAccountStatus status = CloudAccountStatus::NoAccount);

} // namespace fq
