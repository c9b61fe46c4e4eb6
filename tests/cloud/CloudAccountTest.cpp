// The library account of this computer: the embedded library needs nothing; a server account
// keeps its password out of sight (a file only the user reads, without a Secret Service); signed
// in without a password, or signed out of a server, every call fails with 9.
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/CloudAccountNotifier.h"
#include "platform/cloud/PostgresCloudContainer.h"

#include "cloud/PostgresTestServer.h"

#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace fq;

// Runs the account store with Qt's standard paths in test mode and the session bus address hidden,
// so that passwords go to a file and not to a desktop's secret service. The tests store an account
// or leave none, open a container, then read its status or call its databases to see which library
// and which rights came out. The stored account, the password file and the environment belong to
// the whole process, so SetUp and TearDown both clear or restore them. Only the last test needs a
// PostgreSQL server.
class CloudAccount : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Test mode redirects the writable standard locations, so it is switched on before the
        // store is asked for a path or told to sign out.
        QStandardPaths::setTestModeEnabled(true);
        m_bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // no Secret Service: the file
        CloudAccountStore::signOut();
        QFile::remove(CloudAccountStore::passwordFilePath());
    }
    void TearDown() override
    {
        // Cleared while test mode is still on, so that passwordFilePath names the same file the
        // test wrote.
        CloudAccountStore::signOut();
        QFile::remove(CloudAccountStore::passwordFilePath());
        if (!m_bus.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus);
        QStandardPaths::setTestModeEnabled(false);
    }

    // The bus address as it was before the test. It is empty when the variable was not set, and
    // TearDown then leaves it unset.
    QByteArray m_bus;
    QTemporaryDir m_dir;
};

TEST_F(CloudAccount, WithoutAnAccountTheLibraryIsTheEmbeddedOne)
{
    EXPECT_FALSE(CloudAccountStore::serverAccount());
    auto container = openLibraryContainer(m_dir.path(), libraryContainerIdentifier);
    ASSERT_TRUE(container);
    EXPECT_EQ(container->accountStatus(), CloudAccountStatus::Available) << "the local user always has an account";
    EXPECT_TRUE(container->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { CloudRecordZoneID { QStringLiteral("Z") } } }, {}));
}

TEST_F(CloudAccount, APasswordIsKeptInAFileOnlyTheUserReadsAndGoesOnSignOut)
{
    const CloudServerAccount account { QStringLiteral("host=/nowhere dbname=fenquill"), QStringLiteral("alice") };
    int told = 0;
    // The lambda refers to the local counter while the shared notifier lives on after the test,
    // which is why the connections are dropped at the end.
    QObject::connect(&CloudAccountNotifier::shared(), &CloudAccountNotifier::accountChanged, [&] { ++told; });
    ASSERT_TRUE(CloudAccountStore::signIn(account, "s3cret"));
    EXPECT_EQ(told, 1) << "signing in tells the listeners";
    EXPECT_EQ(CloudAccountStore::serverAccount(), account);
    // To libpq a host beginning with a slash is a socket directory, and none is expected there.
    // Opening still gives a container; the trouble shows in its status.
    auto unreachable = openLibraryContainer(m_dir.path(), libraryContainerIdentifier);
    EXPECT_EQ(unreachable->accountStatus(), CloudAccountStatus::TemporarilyUnavailable) << "a server not reached is no verdict";
    EXPECT_EQ(CloudAccountStore::password(account), QByteArray("s3cret"));
    EXPECT_EQ(CloudAccountStore::passwordPlace(), CloudAccountStore::passwordFilePath());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(CloudAccountStore::passwordFilePath()).constData(), &info), 0);
    // The mask removes the file type bits from st_mode. What is left, 0600, is read and write for
    // the owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QSettings settings;
    for (const QString &key : settings.allKeys())
        EXPECT_FALSE(settings.value(key).toString().contains(QStringLiteral("s3cret"))) << "never in the settings";

    CloudAccountStore::signOut();
    EXPECT_EQ(told, 2);
    EXPECT_FALSE(CloudAccountStore::serverAccount());
    EXPECT_TRUE(CloudAccountStore::password(account).isEmpty());
    CloudAccountStore::signOut();
    EXPECT_EQ(told, 2) << "nothing changed";
    QObject::disconnect(&CloudAccountNotifier::shared(), nullptr, nullptr, nullptr);
}

// Goes through the private, shared and public databases and the share link, since each entry point
// has to refuse by itself. The request with two empty lists is refused too, so the account is
// checked even when there is nothing to do.
TEST_F(CloudAccount, EveryCallOfAnAccountThatCannotSignInFailsWithNotAuthenticated)
{
    auto container = signedOutContainer(libraryContainerIdentifier, QStringLiteral("signed out"));
    EXPECT_EQ(container->accountStatus(), CloudAccountStatus::NoAccount);
    CloudDatabase &db = container->privateCloudDatabase();
    const CloudRecordZoneID zone { QStringLiteral("Z") };
    EXPECT_EQ(db.allRecordZones().error().number(), 9);
    EXPECT_EQ(db.fetchRecord({ QStringLiteral("r"), zone }).error().number(), 9);
    EXPECT_EQ(db.modifyRecords({}, {}, CloudSavePolicy::AllKeys, false).error().number(), 9);
    EXPECT_EQ(db.modifyRecordZones({}, {}).error().number(), 9);
    EXPECT_EQ(db.fetchZoneChanges(zone, std::nullopt).error().number(), 9);
    EXPECT_EQ(container->sharedCloudDatabase().fetchDatabaseChanges(std::nullopt).error().number(), 9);
    CloudDatabase &publicDB = container->publicCloudDatabase();
    EXPECT_EQ(publicDB.fetchRecord({ QStringLiteral("r"), CloudRecordZoneID::defaultZone() }).error().number(), 9);
    EXPECT_EQ(publicDB.queryRecords(CloudReferenceQuery {}, std::nullopt).error().number(), 9);
    EXPECT_EQ(container->fetchShareMetadata(QUrl(QStringLiteral("fenquill-share://x/y"))).error().number(), 9);
}

TEST_F(CloudAccount, ASignedInServerAccountOpensTheServersLibrary)
{
    FQ_REQUIRE_POSTGRES();
    auto *server = testing_support::PostgresTestServer::shared();
    const QString database = server->createDatabase();
    ASSERT_TRUE(server->addUser(database, QStringLiteral("dana")));
    // The connection text names another user: the account's user decides.
    const CloudServerAccount account { server->connectionText(database, QStringLiteral("nobody_here")), QStringLiteral("dana") };
    ASSERT_TRUE(CloudAccountStore::signIn(account, "pw"));
    auto container = openLibraryContainer(m_dir.path(), libraryContainerIdentifier);
    ASSERT_TRUE(container);
    // The record name is the role with an underscore in front, so it shows that dana from the
    // account won over nobody_here in the connection text.
    EXPECT_EQ(container->currentUser().userRecordName, QStringLiteral("_dana"));
    EXPECT_TRUE(container->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { CloudRecordZoneID { QStringLiteral("Z") } } }, {}));

    // A role the library does not know is not signed in.
    ASSERT_TRUE(CloudAccountStore::signIn({ account.connectionText, QStringLiteral("fenquill_users") }, "pw"));
    auto refused = openLibraryContainer(m_dir.path(), libraryContainerIdentifier);
    // As with the signed-out container, opening succeeds and the refusal comes from the calls made
    // on it.
    EXPECT_EQ(refused->privateCloudDatabase().allRecordZones().error().number(), 9);
    EXPECT_EQ(refused->accountStatus(), CloudAccountStatus::NoAccount);
}

} // namespace
