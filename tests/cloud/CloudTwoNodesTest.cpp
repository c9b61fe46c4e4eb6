// Two machines and two people, each a separate node process, saving and fetching through one
// library: one PostgreSQL server, or one embedded store folder that both processes open. Two
// users share a zone; two machines of one user see each other's saves, hear of them through the
// push signal, and a save over a version the other machine replaced is refused with 14.
#include "cloud/PostgresTestServer.h"
#include "support/NodeProcess.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using fq::testing_support::PostgresTestServer;

using Node = fq::testing_support::NodeProcess;

// Builds the command that saves one record with a single rating field. With no owner the command
// names neither owner nor scope, which is how a user addresses a zone of their own. With one, such
// as "_alice", both keys go in together, because a participant reaches that zone through the
// shared database.
QJsonObject save(const char *zone, const char *name, qint64 rating, const QString &owner = {})
{
    QJsonObject command { { "cmd", "save" }, { "zone", zone }, { "name", name }, { "type", "TWAsset" },
        { "fields", QJsonObject { { "rating", rating } } } };
    if (!owner.isEmpty()) {
        command.insert("owner", owner);
        command.insert("scope", "shared");
    }
    return command;
}

// Follows the owner rule of save(). No position is passed along, yet a node's next fetch of a zone
// lists what changed since its previous one: the rights test below fetches twice and expects the
// second list to be empty.
QJsonObject fetch(const char *zone, const QString &owner = {})
{
    QJsonObject command { { "cmd", "fetchChanges" }, { "zone", zone } };
    if (!owner.isEmpty()) {
        command.insert("owner", owner);
        command.insert("scope", "shared");
    }
    return command;
}

// The record changes of a fetch as "name rating modifier" lines (the share record left out).
QStringList changes(const QJsonObject &answer)
{
    QStringList lines;
    // An answer without "changes" gives an empty list, since toArray() of a missing value is an
    // empty array. An empty result here therefore does not tell "nothing new" from "no such key".
    for (const QJsonValue &change : answer.value("changes").toArray()) {
        const QJsonObject object = change.toObject();
        if (object.value("type").toString() != u"TWAsset")
            continue;
        // A change of asset-1 to rating 5 by Bob becomes "asset-1 5 _bob". A missing rating would
        // read as 0, the default of toInteger().
        lines.append(QStringLiteral("%1 %2 %3")
                         .arg(object.value("name").toString())
                         .arg(object.value("fields").toObject().value("rating").toInteger())
                         .arg(object.value("modifiedBy").toString()));
    }
    return lines;
}

enum class NodeBackend { Embedded, Postgres };

// GoogleTest finds this overload through the enum's namespace, so it has to stay beside the enum.
// It is used where a failure message prints the parameter.
void PrintTo(NodeBackend backend, std::ostream *stream)
{
    *stream << (backend == NodeBackend::Embedded ? "embedded store" : "PostgreSQL server");
}

class CloudTwoNodes : public ::testing::TestWithParam<NodeBackend>
{
protected:
    void SetUp() override
    {
        // The embedded store needs nothing prepared: its folder and user are named at sign-in. The
        // server needs its database and login roles before the first node connects.
        if (GetParam() == NodeBackend::Postgres) {
            FQ_REQUIRE_POSTGRES();
            m_database = PostgresTestServer::shared()->createDatabase();
            ASSERT_FALSE(m_database.isEmpty());
            for (const char *name : { "alice", "bob" })
                ASSERT_TRUE(PostgresTestServer::shared()->addUser(m_database, name, QString::fromLatin1(name) + "@example.org"));
        }
    }

    // A node on a machine of its own, signed in as the user.
    std::unique_ptr<Node> machine(const char *user)
    {
        // The counter rises on each call, so Alice's two nodes get machine-1 and machine-2 and
        // have no local state in common. What one learns of the other has to come through the
        // library.
        const QString home = m_dir.filePath(QStringLiteral("machine-%1").arg(++m_machines));
        auto node = std::make_unique<Node>(QStringLiteral(FQ_CLOUD_NODE), home);
        QJsonObject signIn { { "cmd", "signIn" } };
        // Both embedded nodes open the same "library" folder, which makes them two machines on one
        // library. This branch passes the user with its underscore, "_alice", while the server
        // branch passes the bare role name; the tests expect "_alice" as the modifier on both.
        if (GetParam() == NodeBackend::Embedded) {
            signIn.insert("backend", "embedded");
            signIn.insert("folder", m_dir.filePath("library"));
            signIn.insert("user", QStringLiteral("_") + user);
            signIn.insert("email", QString::fromLatin1(user) + "@example.org");
        } else {
            signIn.insert("backend", "postgres");
            signIn.insert("connection", PostgresTestServer::shared()->connectionText(m_database, user));
            signIn.insert("cache", home + "/cache");
        }
        // Steps that have to succeed go through must(); where a test wants to look at an error
        // number it uses send() instead.
        node->must(signIn);
        return node;
    }

    // Alice's zone "Library" with one photo, shared with Bob for reading; Bob accepts. The link.
    static QString shareLibraryWithBob(Node &alice, Node &bob)
    {
        alice.must({ { "cmd", "makeZone" }, { "zone", "Library" } });
        alice.must(save("Library", "asset-1", 3));
        // The link exists only in the answer to the share command, so sharing has to come before
        // accepting. It is returned so that a test can try it again later.
        const QString url = alice.must({ { "cmd", "share" }, { "zone", "Library" }, { "with", "bob@example.org" }, { "permission", "readOnly" } })
                                .value("url")
                                .toString();
        bob.must({ { "cmd", "accept" }, { "url", url } });
        return url;
    }

    // Holds every machine's home and the embedded library. The nodes are locals of the test
    // bodies, so they end before the fixture removes this folder.
    QTemporaryDir m_dir;
    QString m_database;
    int m_machines = 0;
};

// Follows one zone through sharing, Bob's edits and Alice's reply, with a push expected on the
// other side before each fetch that should show something new.
TEST_P(CloudTwoNodes, TwoPeopleSaveAndFetchThroughASharedZone)
{
    auto alice = machine("alice");
    auto bob = machine("bob");
    alice->must({ { "cmd", "makeZone" }, { "zone", "Library" } });
    alice->must(save("Library", "asset-1", 3));
    const QString url = alice->must({ { "cmd", "share" }, { "zone", "Library" }, { "with", "bob@example.org" }, { "permission", "readWrite" } })
                            .value("url")
                            .toString();
    ASSERT_FALSE(url.isEmpty());
    EXPECT_EQ(bob->send(fetch("Library", "_alice")).value("error").toInt(), 26) << "not his before he accepts";
    bob->must({ { "cmd", "accept" }, { "url", url } });

    EXPECT_EQ(changes(bob->must(fetch("Library", "_alice"))), QStringList({ "asset-1 3 _alice" }));
    alice->must({ { "cmd", "waitForPush" }, { "timeoutMs", 0 } }); // what she heard of her own saves
    bob->must(save("Library", "asset-1", 5, "_alice"));
    bob->must(save("Library", "asset-2", 1, "_alice"));
    EXPECT_TRUE(alice->must({ { "cmd", "waitForPush" }, { "timeoutMs", 10000 } }).value("heard").toBool());
    // Looks for the two lines it needs instead of comparing the whole list, so the order of the
    // changes, or a further one, does not matter.
    QStringList seen = changes(alice->must(fetch("Library")));
    EXPECT_TRUE(seen.contains("asset-1 5 _bob") && seen.contains("asset-2 1 _bob")) << seen.join(", ").toStdString();

    // Her edit reaches him through his shared database.
    alice->must(save("Library", "asset-2", 2));
    EXPECT_TRUE(bob->must({ { "cmd", "waitForPush" }, { "scope", "shared" }, { "timeoutMs", 10000 } }).value("heard").toBool());
    EXPECT_EQ(changes(bob->must(fetch("Library", "_alice"))), QStringList({ "asset-1 5 _bob", "asset-2 2 _alice" }))
        << "his own save comes back too";
}

// Covers the plain exchange first and then a conflict: both nodes hold rating 3, the first saves
// 4, and the second's save of 5 is based on a version that is gone.
TEST_P(CloudTwoNodes, TwoMachinesOfOneUserSeeEachOthersSavesAndNeverLoseOne)
{
    auto first = machine("alice");
    auto second = machine("alice");
    first->must({ { "cmd", "makeZone" }, { "zone", "Library" } });
    first->must(save("Library", "asset-1", 3));
    EXPECT_TRUE(second->must({ { "cmd", "waitForPush" }, { "timeoutMs", 10000 } }).value("heard").toBool());
    EXPECT_EQ(changes(second->must(fetch("Library"))), QStringList({ "asset-1 3 _alice" }));
    EXPECT_EQ(changes(first->must(fetch("Library"))), QStringList({ "asset-1 3 _alice" })) << "its own save comes back";

    // Both edit the version they saw: the second save is refused and shows the first.
    first->must(save("Library", "asset-1", 4));
    const QJsonObject refused = second->send(save("Library", "asset-1", 5));
    EXPECT_EQ(refused.value("error").toInt(), 14);
    // Reads what the second node itself now holds. Rating 4 shows that the refused save replaced
    // its copy with the server's record, and this is why the identical save below goes through.
    const QJsonArray known = second->must({ { "cmd", "dump" }, { "zone", "Library" } }).value("records").toArray();
    ASSERT_EQ(known.size(), 1);
    EXPECT_EQ(known[0].toObject().value("fields").toObject().value("rating").toInteger(), 4) << "the conflict carries the server's record";
    second->must(save("Library", "asset-1", 5));
    EXPECT_EQ(changes(first->must(fetch("Library"))), QStringList({ "asset-1 5 _alice" }));
}

TEST_P(CloudTwoNodes, TheServerHoldsAParticipantsRightAtEveryCall)
{
    auto alice = machine("alice");
    auto bob = machine("bob");
    shareLibraryWithBob(*alice, *bob);
    EXPECT_EQ(changes(bob->must(fetch("Library", "_alice"))), QStringList({ "asset-1 3 _alice" }));

    // The node checks nothing itself: the refusal is the store's.
    EXPECT_EQ(bob->send(save("Library", "asset-1", 5, "_alice")).value("error").toInt(), 10);
    alice->must({ { "cmd", "permission" }, { "zone", "Library" }, { "with", "bob@example.org" }, { "permission", "readWrite" } });
    bob->must(save("Library", "asset-1", 5, "_alice"));
    EXPECT_EQ(changes(alice->must(fetch("Library"))), QStringList({ "asset-1 5 _bob" }));

    alice->must({ { "cmd", "permission" }, { "zone", "Library" }, { "with", "bob@example.org" }, { "permission", "readOnly" } });
    EXPECT_EQ(bob->send(save("Library", "asset-1", 4, "_alice")).value("error").toInt(), 10) << "the downgrade holds at once";
    alice->must({ { "cmd", "permission" }, { "zone", "Library" }, { "with", "bob@example.org" }, { "permission", "remove" } });
    EXPECT_EQ(bob->send(fetch("Library", "_alice")).value("error").toInt(), 26) << "the removal holds at once";
    EXPECT_EQ(bob->send(save("Library", "asset-1", 4, "_alice")).value("error").toInt(), 26);
    // Alice already fetched Bob's save of 5 above. Since then only permissions changed and his
    // last two saves were refused, so no asset change is left for her to hear of.
    EXPECT_EQ(changes(alice->must(fetch("Library"))), QStringList()) << "nothing of his changed her zone";
}

TEST_P(CloudTwoNodes, AParticipantWhoLeavesTakesNothingOfTheOwners)
{
    auto alice = machine("alice");
    auto bob = machine("bob");
    const QString url = shareLibraryWithBob(*alice, *bob);
    bob->must({ { "cmd", "leave" }, { "zone", "Library" }, { "owner", "_alice" } });
    EXPECT_EQ(bob->send(fetch("Library", "_alice")).value("error").toInt(), 26);
    alice->must(save("Library", "asset-1", 4));
    EXPECT_EQ(changes(alice->must(fetch("Library"))), QStringList({ "asset-1 4 _alice" }));
    // Leaving used up his invitation: the same link that admitted him before is now refused, as
    // the share is open to nobody by its link alone.
    EXPECT_EQ(bob->send({ { "cmd", "accept" }, { "url", url } }).value("error").toInt(), 10) << "only invited people may join";
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudTwoNodes, ::testing::Values(NodeBackend::Embedded, NodeBackend::Postgres),
    [](const ::testing::TestParamInfo<NodeBackend> &info) { return info.param == NodeBackend::Embedded ? "Embedded" : "Postgres"; });

} // namespace
