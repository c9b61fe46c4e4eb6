// The cloud library account; see CloudAccount.h.
#include "platform/cloud/CloudAccount.h"

#include "platform/cloud/CloudAccountNotifier.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/cloud/PostgresCloudContainer.h"
#include "platform/files/PrivateFiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>

#include <sys/stat.h>

// GLib names a struct member "signals", which Qt defines as a keyword.
#undef signals
#include <libsecret/secret.h>

namespace fq {

namespace {

// Function-local static, so the pointer handed to libsecret stays valid for the life of the
// process. The attribute list ends at the nullptr entry. The names "server" and "user" must match
// the ones passed in the store, lookup and clear calls below; with SECRET_SCHEMA_NONE the schema
// name takes part in matching too, so renaming either would leave stored passwords unfound.
const SecretSchema *passwordSchema()
{
    static const SecretSchema schema = { "com.fenquill.LibraryServer", SECRET_SCHEMA_NONE,
        { { "server", SECRET_SCHEMA_ATTRIBUTE_STRING }, { "user", SECRET_SCHEMA_ATTRIBUTE_STRING }, { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
    return &schema;
}

// Only a session bus can have a Secret Service; without one libsecret would try to start a bus.
bool hasSessionBus()
{
    return qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
}

// The newline keeps the two parts apart, so user "ab" with text "c" and user "a" with text "bc"
// get different keys. Stored entries are found by this exact string; changing its form would
// orphan them.
QString accountKey(const CloudServerAccount &account)
{
    return account.user + u'\n' + account.connectionText;
}

// A file that is missing, unreadable or not a JSON object yields an empty object, so callers see
// "no passwords" rather than an error.
QJsonObject readPasswordFile()
{
    QFile file(CloudAccountStore::passwordFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// QSaveFile writes to a temporary file and renames it over the old one in commit(). Each early
// return drops the temporary file and leaves the earlier passwords as they were.
bool writePasswordFile(const QJsonObject &passwords)
{
    const QString path = CloudAccountStore::passwordFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Readable by the user alone before the password is in it.
    if (::fchmod(file.handle(), 0600) != 0)
        return false;
    file.write(QJsonDocument(passwords).toJson(QJsonDocument::Compact));
    // commit() also reports a write that failed earlier, which is why the result of write() is not
    // checked.
    return file.commit();
}

// Stands in for a database when no backend could be opened. It overrides the change feed and query
// calls as well, because the base class would answer them with InternalError or InvalidArguments
// instead of NotAuthenticated. The base class's single-item fetches go through the list versions
// here and pass on the same failure.
class SignedOutDatabase : public CloudDatabase
{
public:
    SignedOutDatabase(Scope scope, QString reason)
        : m_scope(scope)
        , m_reason(std::move(reason))
    { }

    Scope scope() const override { return m_scope; }
    CloudResult<CloudModifyZonesResult> modifyRecordZones(const QList<CloudRecordZone> &, const QList<CloudRecordZoneID> &) override
    {
        return failure();
    }
    CloudResult<QList<CloudZoneResult>> fetchRecordZones(const QList<CloudRecordZoneID> &) override { return failure(); }
    CloudResult<QList<CloudRecordZone>> allRecordZones() override { return failure(); }
    CloudResult<QList<CloudRecordResult>> fetchRecords(const QList<CloudRecordID> &) override { return failure(); }
    CloudResult<CloudModifyRecordsResult> modifyRecords(
        const QList<CloudRecord> &, const QList<CloudRecordID> &, CloudSavePolicy, bool) override
    {
        return failure();
    }
    CloudResult<CloudDatabaseChanges> fetchDatabaseChanges(const std::optional<CloudServerChangeToken> &, int) override
    {
        return failure();
    }
    CloudResult<CloudZoneChanges> fetchZoneChanges(const CloudRecordZoneID &, const std::optional<CloudServerChangeToken> &, int) override
    {
        return failure();
    }
    CloudResult<CloudQueryPage> queryRecords(const CloudReferenceQuery &, const std::optional<CloudQueryCursor> &, int) override
    {
        return failure();
    }
    // Unexpected<CloudError> converts to a CloudResult of whatever type, so one helper serves
    // methods with different results. It is public because SignedOutContainer uses it too.
    Unexpected<CloudError> failure() const { return cloudFailure(CloudErrorCode::NotAuthenticated, m_reason); }

private:
    Scope m_scope;
    QString m_reason;
};

class SignedOutContainer : public CloudContainer
{
public:
    SignedOutContainer(QString identifier, const QString &reason, CloudAccountStatus status)
        : m_identifier(std::move(identifier))
        , m_status(status)
        , m_private(CloudDatabase::Scope::Private, reason)
        , m_shared(CloudDatabase::Scope::Shared, reason)
        , m_public(CloudDatabase::Scope::Public, reason)
    { }

    QString containerIdentifier() const override { return m_identifier; }
    // Callers may rely on a user record name being present, so the placeholder for the current
    // user is given although nobody is signed in.
    CloudUserIdentity currentUser() const override
    {
        return CloudUserIdentity { CloudRecordZoneID::currentUserDefaultName, std::nullopt, std::nullopt, std::nullopt };
    }
    // Fixed at construction: this container does not retry, so a recovered server shows up only
    // through a newly opened one.
    CloudAccountStatus accountStatus() override { return m_status; }
    CloudDatabase &privateCloudDatabase() override { return m_private; }
    CloudDatabase &sharedCloudDatabase() override { return m_shared; }
    CloudDatabase &publicCloudDatabase() override { return m_public; }
    // The three databases hold the same reason, so the private one can answer for the container.
    CloudResult<CloudShareMetadata> fetchShareMetadata(const QUrl &) override { return m_private.failure(); }
    CloudResult<CloudShare> acceptShare(const CloudShareMetadata &) override { return m_private.failure(); }

private:
    QString m_identifier;
    CloudAccountStatus m_status;
    SignedOutDatabase m_private;
    SignedOutDatabase m_shared;
    SignedOutDatabase m_public;
};

} // namespace

std::optional<CloudServerAccount> CloudAccountStore::serverAccount()
{
    const QSettings settings;
    const CloudServerAccount account { settings.value(serverKey).toString(), settings.value(userKey).toString() };
    // Either value alone still counts as an account; it takes both being empty to mean signed out.
    if (account.connectionText.isEmpty() && account.user.isEmpty())
        return std::nullopt;
    return account;
}

QString CloudAccountStore::passwordFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/library-server-passwords.json");
}

QString CloudAccountStore::passwordPlace()
{
    return hasSessionBus() ? QStringLiteral("secret service") : passwordFilePath();
}

// The order matters: password first, then settings, then the signal. If the password can be kept
// nowhere, the settings still name the previous account and nobody is told; once the signal goes
// out, listeners can read both the account and its password.
bool CloudAccountStore::signIn(const CloudServerAccount &account, const QByteArray &password)
{
    bool kept = false;
    if (hasSessionBus()) {
        GError *error = nullptr;
        const QByteArray server = account.connectionText.toUtf8();
        const QByteArray user = account.user.toUtf8();
        const QByteArray label = QStringLiteral("Fenquill library server (%1)").arg(account.user).toUtf8();
        // Blocks until the service answers. The attributes are name and value pairs closed by the
        // last nullptr, and the byte arrays above must outlive the call because only their
        // pointers are passed.
        kept = secret_password_store_sync(passwordSchema(), SECRET_COLLECTION_DEFAULT, label.constData(), password.constData(),
            nullptr, &error, "server", server.constData(), "user", user.constData(), nullptr);
        // The error is owned here and has to be freed. Its text is dropped, since a false `kept`
        // already leads to the password file.
        if (error)
            g_error_free(error);
    }
    if (!kept) {
        // Read, change and write back the whole object, so passwords of other accounts in the file
        // survive.
        QJsonObject passwords = readPasswordFile();
        passwords.insert(accountKey(account), QString::fromUtf8(password));
        kept = writePasswordFile(passwords);
    }
    if (!kept)
        return false;
    QSettings settings;
    settings.setValue(serverKey, account.connectionText);
    settings.setValue(userKey, account.user);
    emit CloudAccountNotifier::shared().accountChanged();
    return true;
}

// Asks the Secret Service first and then the file, since signIn may have fallen back to the file
// even with a session bus. Empty when neither has an entry.
QByteArray CloudAccountStore::password(const CloudServerAccount &account)
{
    if (hasSessionBus()) {
        GError *error = nullptr;
        const QByteArray server = account.connectionText.toUtf8();
        const QByteArray user = account.user.toUtf8();
        gchar *found = secret_password_lookup_sync(
            passwordSchema(), nullptr, &error, "server", server.constData(), "user", user.constData(), nullptr);
        if (error)
            g_error_free(error);
        if (found) {
            // Copied before the original is released; libsecret's own free function also wipes the
            // memory it held.
            const QByteArray password(found);
            secret_password_free(found);
            return password;
        }
    }
    return readPasswordFile().value(accountKey(account)).toString().toUtf8();
}

void CloudAccountStore::signOut()
{
    // Read before the settings are removed below, because the connection text and user are needed
    // to find the password.
    const auto account = serverAccount();
    if (account) {
        if (hasSessionBus()) {
            const QByteArray server = account->connectionText.toUtf8();
            const QByteArray user = account->user.toUtf8();
            GError *error = nullptr;
            secret_password_clear_sync(passwordSchema(), nullptr, &error, "server", server.constData(), "user", user.constData(), nullptr);
            if (error)
                g_error_free(error);
        }
        // Cleared whether or not a session bus exists now, as the password may have been stored
        // when the service was out of reach.
        QJsonObject passwords = readPasswordFile();
        if (passwords.contains(accountKey(*account))) {
            passwords.remove(accountKey(*account));
            writePasswordFile(passwords);
        }
    }
    QSettings settings;
    settings.remove(serverKey);
    settings.remove(userKey);
    // Signing out with no account stays silent; otherwise listeners are told after the settings
    // are gone, so they read no account.
    if (account)
        emit CloudAccountNotifier::shared().accountChanged();
}

QString libraryCloudFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/cloud");
}

std::unique_ptr<CloudContainer> signedOutContainer(
    const QString &containerIdentifier, const QString &reason, CloudAccountStatus status)
{
    return std::make_unique<SignedOutContainer>(containerIdentifier, reason, status);
}

// Chooses the backend from the stored account at the moment of the call, so a container opened
// earlier does not follow a later sign-in or sign-out. A backend that fails to open becomes a
// signed-out container carrying its error message, which spares callers a separate error path.
std::unique_ptr<CloudContainer> openLibraryContainer(const QString &folder, const QString &containerIdentifier)
{
    privatefiles::makeFolder(folder);
    const auto account = CloudAccountStore::serverAccount();
    if (!account) {
        CloudUserIdentity me;
        // With USER set to "ann" the record name is "_ann"; with USER unset it is "_local". A
        // different name makes a different user to the embedded store.
        me.userRecordName = QStringLiteral("_") + qEnvironmentVariable("USER", QStringLiteral("local"));
        auto embedded = EmbeddedCloudContainer::open(folder, containerIdentifier, me);
        if (!embedded)
            return signedOutContainer(containerIdentifier, embedded.error().message);
        return std::move(*embedded);
    }
    const QByteArray password = CloudAccountStore::password(*account);
    auto server = PostgresCloudContainer::open(account->connectionText, password, containerIdentifier,
        folder + QStringLiteral("/server-assets"), std::nullopt, account->user);
    if (!server) {
        return signedOutContainer(containerIdentifier, server.error().message,
            server.error().isNetworkFailure() ? CloudAccountStatus::TemporarilyUnavailable : CloudAccountStatus::NoAccount);
    }
    return std::move(*server);
}

} // namespace fq
