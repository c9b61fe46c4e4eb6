// Names of the people who write in shared folders: learned from shares, fetched on demand, never
// waited for, and the user's own writes recognised.
#include "sharing/SharedFolderPeople.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWFolderShareCore.h"
#include "platform/cloud/EmbeddedCloudContainer.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace fq {
namespace {

// Checks what name a SharedFolderPeople gives for a record name in a zone, against an embedded
// container signed in as _alice. A lookup answers at once from what is already known, and a test
// calls waitForFetches before it expects fetched names or the own record name. Names can also be
// handed in with remember, which works with no container at all, and they are kept per zone until
// forgetZone drops them. The fixture passes the container through a lambda, so a test takes the
// cloud away by setting m_offline before its first lookup.
CloudShareParticipant namedParticipant(const QString &recordName, const QString &email)
{
    CloudShareParticipant participant;
    participant.userRecordName = recordName;
    participant.lookupEmailAddress = email;
    return participant;
}

class SharedFolderPeopleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CloudUserIdentity alice;
        alice.userRecordName = QStringLiteral("_alice");
        alice.lookupEmailAddress = QStringLiteral("alice@example.org");
        auto container = EmbeddedCloudContainer::open(m_dir.filePath(QStringLiteral("cloud")), QStringLiteral("iCloud.com.fenquill.library"), alice);
        ASSERT_TRUE(container);
        m_container = std::move(*container);
        SharedFolderPeople::Environment environment;
        // The lambda reads m_offline when it is called, not when the environment is set, so a test
        // can still go offline after SetUp. Null means there is no cloud to ask.
        environment.container = [this] { return m_offline ? nullptr : m_container.get(); };
        environment.syncEnabled = [] { return true; };
        people.setEnvironment(environment);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<EmbeddedCloudContainer> m_container;
    bool m_offline = false;
    const QString m_zone = QStringLiteral("shared-") + TWAssetID::uuidText(QUuid::createUuid());
    // Declared last and so destroyed first, while the container and the flag its environment reads
    // still exist.
    SharedFolderPeople people;
};

TEST_F(SharedFolderPeopleTest, AnUnknownWriterIsSomeoneUntilTheZonesShareIsRead)
{
    const CloudRecordZoneID zone = TWFolderShareCore::privateZoneID(m_zone);
    ASSERT_TRUE(TWFolderShareCore::createZone(zone, m_container->privateCloudDatabase()));
    ASSERT_TRUE(TWFolderShareCore::createZoneShare(zone, QStringLiteral("Trip"), std::nullopt, m_container->privateCloudDatabase()));

    EXPECT_EQ(people.writerName(QStringLiteral("TWLibrary"), QStringLiteral("_alice")), std::nullopt) << "not a shared zone";
    EXPECT_EQ(people.displayName(QStringLiteral("_alice"), m_zone), SharedFolderPeople::someone) << "never waits";
    people.waitForFetches();
    EXPECT_EQ(people.displayName(QStringLiteral("_alice"), m_zone), QStringLiteral("alice@example.org"));
    // Looking up a display name has not made the own identity known. Only after the writerName
    // call below is it expected.
    EXPECT_EQ(people.ownRecordName(), std::nullopt);

    // The user's own write, once the own identity is known, has no name.
    people.writerName(m_zone, QStringLiteral("_alice"));
    people.waitForFetches();
    EXPECT_EQ(people.ownRecordName(), QStringLiteral("_alice"));
    EXPECT_EQ(people.writerName(m_zone, QStringLiteral("_alice")), std::nullopt);
}

TEST_F(SharedFolderPeopleTest, LearnedNamesMergePerZoneAndGoWithTheZone)
{
    // With no container, the names below can only come from remember, and a forgotten one cannot
    // come back by a fetch.
    m_offline = true;
    CloudShare first(CloudRecordZoneID { m_zone, QStringLiteral("_owner") });
    first.addParticipant(namedParticipant(QStringLiteral("_bob"), QStringLiteral("bob@example.org")));
    first.addParticipant(namedParticipant(QString(), QString())); // no id: not learned
    people.remember(first, m_zone);
    CloudShare second(CloudRecordZoneID { m_zone, QStringLiteral("_owner") });
    second.addParticipant(namedParticipant(QStringLiteral("_carol"), QStringLiteral("carol@example.org")));
    // The second share does not list _bob, yet he is still found below: remembering adds to the
    // zone's names and does not replace them.
    people.remember(second, m_zone);

    EXPECT_EQ(people.displayName(QStringLiteral("_bob"), m_zone), QStringLiteral("bob@example.org"));
    EXPECT_EQ(people.displayName(QStringLiteral("_carol"), m_zone), QStringLiteral("carol@example.org"));
    const QString other = QStringLiteral("shared-") + TWAssetID::uuidText(QUuid::createUuid());
    EXPECT_EQ(people.displayName(QStringLiteral("_bob"), other), SharedFolderPeople::someone) << "names are per zone";
    people.forgetZone(m_zone);
    EXPECT_EQ(people.displayName(QStringLiteral("_bob"), m_zone), SharedFolderPeople::someone);
}

} // namespace
} // namespace fq
