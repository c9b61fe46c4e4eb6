// The library server keeps the cloud layer's rules by itself: a client that skips the layer and
// speaks SQL with a valid login reads, changes and deletes nothing its role may not, and gets the
// server's change tag and modifier whatever it sends. Two machines saving one record at once get
// one success and one conflict, never a lost update.
#include "platform/cloud/CloudShare.h"
#include "platform/cloud/PostgresCloudContainer.h"
#include "platform/cloud/PostgresConnection.h"

#include "cloud/PostgresTestServer.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace fq;
using testing_support::PostgresTestServer;
using Permission = CloudShareParticipant::Permission;

const QString rulesContainerID = QStringLiteral("iCloud.com.fenquill.library");

class PostgresServerRules : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FQ_REQUIRE_POSTGRES();
        server = PostgresTestServer::shared();
        database = server->createDatabase();
        ASSERT_FALSE(database.isEmpty());
        for (const char *name : { "alice", "bob", "carol" }) {
            ASSERT_TRUE(server->addUser(database, QString::fromLatin1(name), QString::fromLatin1(name) + QStringLiteral("@example.org")));
        }
        alice = open("alice");
        bob = open("bob");
        ASSERT_TRUE(alice && bob);
        ASSERT_TRUE(alice->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { zone } }, {}));

        QFile file(m_dir.filePath(QStringLiteral("thumb.jpg")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(5000, 'a'));
        file.close();
        CloudRecord record(QStringLiteral("TWAsset"), CloudRecordID { QStringLiteral("asset-1"), zone });
        record.setValue(QStringLiteral("rating"), CloudValue::integer(3));
        record.setValue(QStringLiteral("thumb"), CloudValue::asset(CloudAsset { file.fileName() }));
        const auto saved = alice->privateCloudDatabase().modifyRecords({ record }, {}, CloudSavePolicy::AllKeys, false);
        ASSERT_TRUE(saved && *saved->saveResult(record.recordID()));
        assetHash = QString::fromLatin1(QCryptographicHash::hash(QByteArray(5000, 'a'), QCryptographicHash::Sha256).toHex());
    }

    std::unique_ptr<PostgresCloudContainer> open(const char *role, const QString &cache = {})
    {
        auto container = PostgresCloudContainer::open(server->connectionText(database, QString::fromLatin1(role)), {}, rulesContainerID,
            cache.isEmpty() ? m_dir.filePath(QStringLiteral("cache-") + QString::fromLatin1(role)) : cache);
        if (!container) {
            ADD_FAILURE() << container.error().localizedDescription().toStdString();
            return nullptr;
        }
        return std::move(*container);
    }

    // A connection that skips the cloud layer.
    std::unique_ptr<PostgresConnection> raw(const char *role)
    {
        auto connection = PostgresConnection::open(server->connectionText(database, QString::fromLatin1(role)));
        EXPECT_TRUE(connection);
        return connection ? std::move(*connection) : nullptr;
    }

    static qint64 count(PostgresConnection &connection, const char *sql)
    {
        const auto rows = connection.exec(sql);
        EXPECT_TRUE(rows) << (rows ? "" : rows.error().localizedDescription().toStdString());
        return rows ? rows->integer(0, 0) : -1;
    }

    void shareWithBob(Permission permission)
    {
        CloudShare share(zone);
        CloudShareParticipant invite;
        invite.lookupEmailAddress = QStringLiteral("bob@example.org");
        invite.permission = permission;
        share.addParticipant(invite);
        const auto saved = alice->privateCloudDatabase().modifyRecords({ share }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
        ASSERT_TRUE(saved && *saved->saveResult(share.recordID()));
        const auto metadata = bob->fetchShareMetadata(*CloudShare::fromRecord(saved->saveResult(share.recordID())->value())->url());
        ASSERT_TRUE(metadata);
        ASSERT_TRUE(bob->acceptShare(*metadata));
    }

    const CloudRecordZoneID zone { QStringLiteral("Library") };
    QTemporaryDir m_dir;
    PostgresTestServer *server = nullptr;
    QString database;
    QString assetHash;
    std::unique_ptr<PostgresCloudContainer> alice;
    std::unique_ptr<PostgresCloudContainer> bob;
};

TEST_F(PostgresServerRules, AnotherRoleSeesAndChangesNothingOfAPrivateZone)
{
    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql);
    for (const char *sql : { "SELECT count(*) FROM fq.zones WHERE owner = '_alice'", "SELECT count(*) FROM fq.records WHERE owner = '_alice'",
             "SELECT count(*) FROM fq.asset_refs WHERE owner = '_alice'", "SELECT count(*) FROM fq.assets",
             "SELECT count(*) FROM fq.tombstones", "SELECT count(*) FROM fq.zone_deletions" })
        EXPECT_EQ(count(*bobSql, sql), 0) << sql;

    const auto updated = bobSql->exec("UPDATE fq.records SET fields = '\\x7b7d'::bytea WHERE owner = '_alice' RETURNING name");
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->size(), 0);
    const auto deleted = bobSql->exec("DELETE FROM fq.records WHERE owner = '_alice' RETURNING name");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->size(), 0);
    EXPECT_EQ(count(*bobSql, "WITH gone AS (DELETE FROM fq.zones WHERE owner = '_alice' RETURNING 1) SELECT count(*) FROM gone"), 0);

    // Writes into her zone, or pretending to be her, are refused outright.
    const char *refused[] = {
        "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_alice', 'Library', 'x', 'T', '\\x7b7d'::bytea)",
        "INSERT INTO fq.zones (owner, name) VALUES ('_alice', 'Mine')",
        "INSERT INTO fq.shares (owner, zone, token, public_permission) VALUES ('_alice', 'Library', 't', 3)",
        "INSERT INTO fq.participants (owner, zone, position, user_name, role, permission, acceptance)"
        " VALUES ('_alice', 'Library', 9, '_bob', 3, 3, 2)",
        "UPDATE fq.users SET email = 'alice@example.org' WHERE record_name = '_bob'", // an address is the admin's
        "INSERT INTO fq.assets (hash, owner, size, data) VALUES (repeat('0', 64), '_bob', 1, '\\x00'::bytea)",
    };
    for (const char *sql : refused) {
        const auto result = bobSql->exec(sql);
        ASSERT_FALSE(result) << sql;
        EXPECT_EQ(result.error().code, CloudErrorCode::PermissionFailure) << sql;
    }

    // Knowing the hash of her file is not holding it.
    ASSERT_TRUE(bob->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { zone } }, {}));
    ASSERT_TRUE(bobSql->exec("INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_bob', 'Library', 'b', 'T', '\\x7b7d'::bytea)"));
    EXPECT_FALSE(bobSql->exec("INSERT INTO fq.asset_refs (owner, zone, name, hash) VALUES ('_bob', 'Library', 'b', $1)", { assetHash }));
    EXPECT_EQ(bobSql->exec("SELECT fq.put_asset($1, '\\x00'::bytea)", { assetHash }).error().code, CloudErrorCode::InvalidArguments)
        << "bytes that do not match the hash";

    auto aliceSql = raw("alice");
    EXPECT_EQ(count(*aliceSql, "SELECT count(*) FROM fq.records WHERE owner = '_alice'"), 1);
    EXPECT_EQ(count(*aliceSql, "SELECT count(*) FROM fq.assets"), 1);
    EXPECT_EQ(alice->privateCloudDatabase().fetchRecord({ QStringLiteral("asset-1"), zone })->value(QStringLiteral("rating"))->toInt64(), 3);
}

TEST_F(PostgresServerRules, AReadOnlyParticipantsRawWritesAreRefused)
{
    shareWithBob(Permission::ReadOnly);
    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql);
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.records WHERE owner = '_alice'"), 2) << "the record and the share";
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.assets"), 1) << "and the files its records name";

    const auto updated = bobSql->exec("UPDATE fq.records SET type = 'Other' WHERE owner = '_alice' RETURNING name");
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->size(), 0);
    EXPECT_EQ(count(*bobSql, "WITH gone AS (DELETE FROM fq.records WHERE owner = '_alice' RETURNING 1) SELECT count(*) FROM gone"), 0);
    EXPECT_EQ(bobSql->exec("INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_alice', 'Library', 'x', 'T', '\\x7b7d'::bytea)")
                  .error()
                  .code,
        CloudErrorCode::PermissionFailure);
    // Nor can he raise his own right or accept for someone else.
    EXPECT_EQ(count(*bobSql, "WITH raised AS (UPDATE fq.participants SET permission = 3 RETURNING 1) SELECT count(*) FROM raised"), 0);
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.records WHERE owner = '_alice' AND type = 'TWAsset'"), 1);
}

TEST_F(PostgresServerRules, TheServerStampsTheChangeTagAndModifier)
{
    auto aliceSql = raw("alice");
    ASSERT_TRUE(aliceSql);
    const auto inserted = aliceSql->exec(
        "INSERT INTO fq.records (owner, zone, name, type, fields, change_tag, modified_by, change_seq)"
        " VALUES ('_alice', 'Library', 'forged', 'T', '\\x7b7d'::bytea, 'forged-tag', '_bob', 1) RETURNING change_tag, modified_by, change_seq");
    ASSERT_TRUE(inserted);
    EXPECT_NE(inserted->text(0, 0), QStringLiteral("forged-tag"));
    EXPECT_EQ(inserted->text(0, 1), QStringLiteral("_alice"));
    EXPECT_GT(inserted->integer(0, 2), 1);
    const auto updated = aliceSql->exec("UPDATE fq.records SET change_tag = 'forged-tag', modified_by = '_carol' WHERE name = 'forged'"
                                        " RETURNING change_tag, modified_by");
    ASSERT_TRUE(updated);
    EXPECT_NE(updated->text(0, 0), QStringLiteral("forged-tag"));
    EXPECT_EQ(updated->text(0, 1), QStringLiteral("_alice"));

    // A read-write participant's save carries his name.
    shareWithBob(Permission::ReadWrite);
    const CloudRecordZoneID aliceZone { zone.zoneName, QStringLiteral("_alice") };
    CloudRecord edited = *bob->sharedCloudDatabase().fetchRecord({ QStringLiteral("asset-1"), aliceZone });
    edited.setValue(QStringLiteral("rating"), CloudValue::integer(5));
    const auto saved = bob->sharedCloudDatabase().modifyRecords({ edited }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
    ASSERT_TRUE(saved) << saved.error().localizedDescription().toStdString();
    EXPECT_EQ(count(*aliceSql, "SELECT count(*) FROM fq.records WHERE name = 'asset-1' AND modified_by = '_bob'"), 1);
}

TEST_F(PostgresServerRules, OneRoleCannotChangeAnothersPublicRecordAndTheGalleryRoleOnlyReads)
{
    CloudRecord gallery(QStringLiteral("Gallery"), CloudRecordID { QStringLiteral("G1"), CloudRecordZoneID::defaultZone() });
    gallery.setValue(QStringLiteral("title"), CloudValue::string(QStringLiteral("Dolomites")));
    gallery.setValue(QStringLiteral("coverThumb"), CloudValue::asset(CloudAsset { m_dir.filePath(QStringLiteral("thumb.jpg")) }));
    const auto saved = alice->publicCloudDatabase().modifyRecords({ gallery }, {}, CloudSavePolicy::AllKeys, true);
    ASSERT_TRUE(saved && *saved->saveResult(gallery.recordID()));

    auto bobSql = raw("bob");
    ASSERT_TRUE(bobSql);
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.records WHERE owner = '_' AND name = 'G1'"), 1) << "everyone reads it";
    EXPECT_EQ(count(*bobSql, "SELECT count(*) FROM fq.assets"), 1) << "and its file";
    EXPECT_EQ(count(*bobSql, "WITH changed AS (UPDATE fq.records SET fields = '\\x7b7d'::bytea WHERE owner = '_' RETURNING 1)"
                             " SELECT count(*) FROM changed"),
        0);
    EXPECT_EQ(count(*bobSql, "WITH gone AS (DELETE FROM fq.records WHERE owner = '_' RETURNING 1) SELECT count(*) FROM gone"), 0);
    const char *refused[] = {
        // Saving over her record by name, claiming to be her while doing it, or in a zone of its own.
        "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_', '_defaultZone', 'G1', 'Gallery', '\\x7b7d'::bytea)"
        " ON CONFLICT (owner, zone, name) DO UPDATE SET fields = EXCLUDED.fields",
        "INSERT INTO fq.records (owner, zone, name, type, fields, modified_by) VALUES ('_', 'Other', 'x', 'T', '\\x7b7d'::bytea, '_alice')",
        // Pointing her record at his to have it deleted with it, or taking her file away.
        "INSERT INTO fq.public_references (name, key, target, delete_self) VALUES ('G1', 'k', 'B1', true)",
        "INSERT INTO fq.asset_refs (owner, zone, name, hash) VALUES ('_', '_defaultZone', 'G1', repeat('0', 64))",
    };
    for (const char *sql : refused) {
        const auto result = bobSql->exec(sql);
        ASSERT_FALSE(result) << sql;
        EXPECT_EQ(result.error().code, CloudErrorCode::PermissionFailure) << sql;
    }
    EXPECT_EQ(count(*bobSql, "WITH gone AS (DELETE FROM fq.asset_refs WHERE owner = '_' RETURNING 1) SELECT count(*) FROM gone"), 0);
    // His own public record is his, stamped with his name whatever he sends.
    const auto his = bobSql->exec("INSERT INTO fq.records (owner, zone, name, type, fields, modified_by)"
                                  " VALUES ('_', '_defaultZone', 'B1', 'Gallery', '\\x7b7d'::bytea, '_alice') RETURNING modified_by");
    ASSERT_TRUE(his) << his.error().localizedDescription().toStdString();
    EXPECT_EQ(his->text(0, 0), QStringLiteral("_bob"));

    // The gallery gateway's login reads the public records and their files, and nothing else.
    auto admin = server->admin(database);
    ASSERT_TRUE(admin && admin->script("CREATE ROLE gateway LOGIN IN ROLE fenquill_gallery"));
    auto gatewaySql = raw("gateway");
    ASSERT_TRUE(gatewaySql);
    EXPECT_EQ(count(*gatewaySql, "SELECT count(*) FROM fq.records"), 2);
    EXPECT_EQ(count(*gatewaySql, "SELECT count(*) FROM fq.records WHERE owner = '_alice'"), 0);
    EXPECT_EQ(count(*gatewaySql, "SELECT count(*) FROM fq.assets"), 1);
    for (const char *sql : { "DELETE FROM fq.records", "UPDATE fq.records SET type = 'T'",
             "INSERT INTO fq.records (owner, zone, name, type, fields) VALUES ('_', '_defaultZone', 'W', 'T', '\\x7b7d'::bytea)" }) {
        const auto result = gatewaySql->exec(sql);
        ASSERT_FALSE(result) << sql;
        EXPECT_EQ(result.error().code, CloudErrorCode::PermissionFailure) << sql;
    }
    EXPECT_EQ(count(*raw("alice"), "SELECT count(*) FROM fq.records WHERE owner = '_' AND name = 'G1' AND modified_by = '_alice'"), 1);
}

TEST_F(PostgresServerRules, TwoMachinesSavingOneRecordAtOnceGiveOneSuccessAndOneConflict)
{
    // Two machines of the same user, and a new record both make at once.
    auto other = open("alice", m_dir.filePath(QStringLiteral("cache-alice-2")));
    ASSERT_TRUE(other);
    for (int round = 0; round < 10; ++round) {
        const CloudRecordID existing { QStringLiteral("asset-1"), zone };
        const CloudRecordID fresh { QStringLiteral("new-%1").arg(round), zone };
        CloudRecord first = *alice->privateCloudDatabase().fetchRecord(existing);
        CloudRecord second = *other->privateCloudDatabase().fetchRecord(existing);
        first.setValue(QStringLiteral("rating"), CloudValue::integer(1));
        second.setValue(QStringLiteral("rating"), CloudValue::integer(2));
        CloudRecord firstNew(QStringLiteral("TWAsset"), fresh);
        CloudRecord secondNew(QStringLiteral("TWAsset"), fresh);
        firstNew.setValue(QStringLiteral("by"), CloudValue::integer(1));
        secondNew.setValue(QStringLiteral("by"), CloudValue::integer(2));

        CloudResult<CloudModifyRecordsResult> results[2];
        std::thread a([&] { results[0] = alice->privateCloudDatabase().modifyRecords({ first, firstNew }, {}, CloudSavePolicy::IfServerRecordUnchanged, false); });
        std::thread b([&] { results[1] = other->privateCloudDatabase().modifyRecords({ second, secondNew }, {}, CloudSavePolicy::IfServerRecordUnchanged, false); });
        a.join();
        b.join();
        ASSERT_TRUE(results[0] && results[1]);
        for (const CloudRecordID &id : { existing, fresh }) {
            const auto *one = results[0]->saveResult(id);
            const auto *two = results[1]->saveResult(id);
            ASSERT_NE(bool(*one), bool(*two)) << "round " << round << ": exactly one save wins";
            const auto &lost = *one ? *two : *one;
            EXPECT_EQ(lost.error().number(), 14);
            ASSERT_TRUE(lost.error().serverRecord);
            const auto &won = *one ? *one : *two;
            EXPECT_EQ(lost.error().serverRecord->recordChangeTag(), won->recordChangeTag()) << "the conflict carries the winner";
        }
    }
}

} // namespace
