// Two people, each a separate node process with the program's wiring, meeting over a folder one
// of them shares, on the embedded library and on a throwaway PostgreSQL server: Alice shares her
// synced "Trip" and invites Bob by e-mail; Bob joins only when he says yes, gets a copy, and rates
// in it when he may; what Alice changes about Bob acts at his next call; stopping the share brings
// Alice's records home and takes Bob's copy; Bob leaving takes nothing of Alice's.
#include "sync/SyncTwoNodeDriver.h"

#include <algorithm>

namespace {

using namespace fq::testing_support;

// The numbers the cloud layer gives its errors.
constexpr int permissionFailureCode = 10;
constexpr int zoneNotFoundCode = 26;

bool listHas(const QJsonValue &list, const QString &text)
{
    const QJsonArray array = list.toArray();
    return std::any_of(array.cbegin(), array.cend(), [&](const QJsonValue &value) { return value.toString() == text; });
}

class SyncTwoPersonShare : public SyncTwoNode
{
protected:
    // Bob's computer starts first, so that the library knows his address before Alice invites
    // him; Alice holds "Trip" with a photo she rated 3, synced.
    void aliceAndBobMeet()
    {
        second = computer(2, true, QStringLiteral("bob"));
        first = computer(1, true);
        // Her sync is up before the photo is listed, so that its previews go up with it.
        waitIdle(*first);
        ASSERT_NO_FATAL_FAILURE(firstComputerHoldsARatedPhoto());
        // Only a photo whose record went up can be shared.
        const QJsonObject dump = dumpUntil(
            *first, {},
            [](const QJsonObject &alice) {
                const QJsonArray assets = alice.value("assets").toArray();
                return assets.size() == 1 && assets.first().toObject().value("pendingMask").toInteger() == 0
                    && !assets.first().toObject().value("recordChangeTag").toString().isEmpty();
            },
            "Alice's photo went up to her library");
        ASSERT_EQ(dump.value("assets").toArray().size(), 1);
        m_assetRecord = QStringLiteral("asset-") + dump.value("assets").toArray().first().toObject().value("assetID").toString();
        m_libraryZone = dump.value("folders").toArray().first().toObject().value("zoneName").toString();
    }

    // Alice shares "Trip" and invites Bob with the permission ("view" or "edit").
    void aliceSharesTripWithBob(const char *permission)
    {
        ASSERT_NO_FATAL_FAILURE(aliceAndBobMeet());
        const QJsonObject shared = first->must({ { "cmd", "shareFolder" }, { "folder", firstFolder } }, twoNodeDeadlineMs);
        m_zone = shared.value("zoneName").toString();
        ASSERT_TRUE(m_zone.startsWith(QStringLiteral("shared-"))) << m_zone.toStdString();
        const QJsonObject invited = first->must(
            { { "cmd", "invite" }, { "folder", firstFolder }, { "person", "bob@example.org" }, { "permission", permission } }, twoNodeDeadlineMs);
        ASSERT_TRUE(invited.value("invited").toBool()) << invited.value("error").toString().toStdString();
        m_link = invited.value("url").toString();
        ASSERT_FALSE(m_link.isEmpty());
    }

    QJsonObject bobAccepts(bool consent)
    {
        return second->must({ { "cmd", "accept" }, { "url", m_link }, { "consent", consent } }, twoNodeDeadlineMs);
    }

    // Bob accepts and waits until his copy holds the photo and its sidecar: the photo's path.
    QString bobJoinsAndGetsTheCopy()
    {
        const QJsonObject accepted = bobAccepts(true);
        EXPECT_TRUE(accepted.value("accepted").toBool());
        m_owner = accepted.value("ownerName").toString();
        const QJsonObject copy = bobCopiesUntil(
            [](const QJsonObject &dump) {
                return !sharedPhoto(dump).isEmpty() && hasRating(sharedCopy(dump, "IMG_0001.xmp").value("text").toString(), 3);
            },
            "Bob's copy holds the photo and Alice's rating");
        const QString photo = sharedPhoto(copy).value("path").toString();
        // The copy may arrive before his computer has read the share; what he does next needs it.
        QString folder;
        const bool read = eventually({ second.get() }, [&] {
            const QJsonArray entries = second->must({ { "cmd", "sharedEntries" } }).value("entries").toArray();
            for (const QJsonValue &value : entries) {
                const QJsonObject entry = value.toObject();
                if (entry.value("zoneName").toString() == m_zone && entry.value("permissionKnown").toBool())
                    folder = entry.value("folder").toString();
            }
            return !folder.isEmpty();
        });
        if (!read) {
            ADD_FAILURE() << "Bob's catalog never held the zone's entry with its permission read";
            return {};
        }
        return QFileInfo(folder).absoluteFilePath() + u'/' + QFileInfo(photo).fileName();
    }

    // The photo of Bob's local copy (its preview, under the photo's name), else empty.
    static QJsonObject sharedPhoto(const QJsonObject &dump)
    {
        for (const QJsonValue &file : dump.value("sharedCopies").toArray()) {
            const QString name = QFileInfo(file.toObject().value("path").toString()).fileName();
            if (name.startsWith(QStringLiteral("IMG_0001.")) && !name.endsWith(QStringLiteral(".xmp")))
                return file.toObject();
        }
        return {};
    }

    // The file of Bob's local copies whose path ends with the name, else empty.
    static QJsonObject sharedCopy(const QJsonObject &dump, const char *name)
    {
        for (const QJsonValue &file : dump.value("sharedCopies").toArray()) {
            const QString path = file.toObject().value("path").toString();
            if (path.startsWith(QStringLiteral("Shared/")) && path.endsWith(u'/' + QLatin1String(name)))
                return file.toObject();
        }
        return {};
    }

    static QJsonObject copiesDump() { return { { "cmd", "dump" }, { "sharedCopies", true } }; }
    QJsonObject dumpCopies(NodeProcess &node) { return node.must(copiesDump()); }

    // Dumps Bob's local copies until the condition holds; the last dump.
    QJsonObject bobCopiesUntil(const std::function<bool(const QJsonObject &)> &condition, const char *what)
    {
        return dumpCommandUntil(*second, copiesDump(), condition, what);
    }


    // The photo's record read straight from the cloud: in Alice's zone through Bob's shared
    // database, or in her own.
    QJsonObject bobReads() { return bobRecordCommand("forceFetch", 0); }
    QJsonObject bobForcesRating(int rating) { return bobRecordCommand("forceSave", rating); }
    QJsonObject bobRecordCommand(const char *name, int rating)
    {
        return second->must({ { "cmd", name }, { "zoneName", m_zone }, { "ownerName", m_owner }, { "recordName", m_assetRecord },
                                { "shared", true }, { "rating", rating } },
            twoNodeDeadlineMs);
    }
    QJsonObject aliceReads(const QString &zone)
    {
        return first->must({ { "cmd", "forceFetch" }, { "zoneName", zone }, { "recordName", m_assetRecord } }, twoNodeDeadlineMs);
    }

    QJsonArray aliceGuests() { return first->must({ { "cmd", "shareState" }, { "folder", firstFolder } }, twoNodeDeadlineMs).value("guests").toArray(); }

    // Alice's "Trip" as her sync store holds it.
    QString aliceFolderZone() { return first->must({ { "cmd", "dump" } }).value("folders").toArray().first().toObject().value("zoneName").toString(); }

    QString m_assetRecord;
    QString m_libraryZone;
    QString m_zone;
    QString m_link;
    QString m_owner;
};

TEST_P(SyncTwoPersonShare, BobJoinsOnlyWithConsentAndHisRatingReachesAlicesSidecar)
{
    ASSERT_NO_FATAL_FAILURE(aliceSharesTripWithBob("edit"));

    const QJsonObject declined = bobAccepts(false);
    EXPECT_FALSE(declined.value("accepted").toBool());
    // The server lets nobody read a zone's records before joining it, the share's title included.
    if (GetParam() == TwoNodeBackend::Embedded) {
        EXPECT_EQ(declined.value("asked").toObject().value("title").toString(), QStringLiteral("Trip")) << "the question names the folder";
    }
    EXPECT_FALSE(declined.value("asked").toObject().value("ownerName").toString().isEmpty()) << "and its owner";
    ASSERT_EQ(aliceGuests().size(), 1);
    EXPECT_NE(aliceGuests().first().toObject().value("acceptance").toString(), QStringLiteral("accepted"));
    EXPECT_FALSE(listHas(second->must({ { "cmd", "sharedFeed" } }).value("changedZones"), m_zone)) << "Bob sees nothing of the zone";

    const QString photo = bobJoinsAndGetsTheCopy();
    ASSERT_FALSE(photo.isEmpty());
    EXPECT_EQ(aliceGuests().first().toObject().value("acceptance").toString(), QStringLiteral("accepted"));
    EXPECT_TRUE(eventually({ second.get() }, [&] {
        const QJsonArray entries = second->must({ { "cmd", "sharedEntries" } }).value("entries").toArray();
        return !entries.isEmpty() && entries.first().toObject().value("canEdit").toBool();
    })) << "Bob's computer learnt that he may edit";

    const QJsonObject rated = second->must({ { "cmd", "rate" }, { "image", photo }, { "rating", 4 } }, twoNodeDeadlineMs);
    EXPECT_TRUE(rated.value("written").toBool());
    EXPECT_EQ(bobReads().value("rating").toInt(), 4) << "the record took Bob's rating";
    first->must({ { "cmd", "checkNow" } });
    dumpUntil(
        *first, firstFolder,
        [](const QJsonObject &dump) { return hasRating(dumpedFile(dump, "IMG_0001.xmp").value("text").toString(), 4); },
        "Alice's sidecar has Bob's newer rating");
    EXPECT_EQ(readTwoNodeFile(firstImage), m_photo) << "the photo itself is never written";
}

TEST_P(SyncTwoPersonShare, AViewerCannotRateLocallyNorPastTheProgramsChecks)
{
    ASSERT_NO_FATAL_FAILURE(aliceSharesTripWithBob("view"));
    const QString photo = bobJoinsAndGetsTheCopy();
    ASSERT_FALSE(photo.isEmpty());
    const QJsonObject before = aliceReads(m_zone);
    ASSERT_EQ(before.value("code").toInt(), 0);

    // The grid's road stops at the write guard: the sidecar stays and nothing goes to the cloud.
    const QJsonObject rated = second->must({ { "cmd", "rate" }, { "image", photo }, { "rating", 5 } }, twoNodeDeadlineMs);
    EXPECT_FALSE(rated.value("written").toBool());
    EXPECT_TRUE(hasRating(sharedCopy(dumpCopies(*second), "IMG_0001.xmp").value("text").toString(), 3));

    // Past every check of his computer's, the store refuses him and keeps the record as it was.
    EXPECT_EQ(bobReads().value("code").toInt(), 0) << "a viewer reads";
    EXPECT_EQ(bobForcesRating(5).value("code").toInt(), permissionFailureCode);
    const QJsonObject after = aliceReads(m_zone);
    EXPECT_EQ(after.value("rating"), before.value("rating"));
    EXPECT_EQ(after.value("changeTag"), before.value("changeTag"));
}

TEST_P(SyncTwoPersonShare, ADowngradeAndARemovalActAtBobsNextCall)
{
    ASSERT_NO_FATAL_FAILURE(aliceSharesTripWithBob("edit"));
    const QJsonObject accepted = bobAccepts(true);
    ASSERT_TRUE(accepted.value("accepted").toBool());
    m_owner = accepted.value("ownerName").toString();
    EXPECT_EQ(bobForcesRating(4).value("code").toInt(), 0) << "an editor writes";
    const QJsonArray guests = aliceGuests();
    ASSERT_EQ(guests.size(), 1);
    const QString bob = guests.first().toObject().value("id").toString();

    first->must({ { "cmd", "setPermission" }, { "folder", firstFolder }, { "participant", bob }, { "permission", "view" } }, twoNodeDeadlineMs);
    EXPECT_EQ(aliceGuests().first().toObject().value("permission").toString(), QStringLiteral("view"));
    EXPECT_EQ(bobForcesRating(5).value("code").toInt(), permissionFailureCode);
    EXPECT_EQ(aliceReads(m_zone).value("rating").toInt(), 4) << "the refused write changed nothing";

    const QString feed = second->must({ { "cmd", "sharedFeed" } }).value("token").toString();
    first->must({ { "cmd", "removePerson" }, { "folder", firstFolder }, { "participant", bob } }, twoNodeDeadlineMs);
    EXPECT_TRUE(aliceGuests().isEmpty());
    EXPECT_EQ(bobReads().value("code").toInt(), zoneNotFoundCode);
    const QJsonObject changes = second->must({ { "cmd", "sharedFeed" }, { "token", feed } }, twoNodeDeadlineMs);
    EXPECT_TRUE(listHas(changes.value("deletedZones"), m_zone)) << QJsonDocument(changes).toJson().toStdString();
    EXPECT_EQ(aliceReads(m_zone).value("code").toInt(), 0) << "the zone itself stays Alice's";
}

TEST_P(SyncTwoPersonShare, StoppingBringsAlicesRecordsHomeAndTakesBobsCopy)
{
    ASSERT_NO_FATAL_FAILURE(aliceSharesTripWithBob("edit"));
    ASSERT_FALSE(bobJoinsAndGetsTheCopy().isEmpty());
    EXPECT_EQ(aliceFolderZone(), m_zone);

    first->must({ { "cmd", "stopSharing" }, { "folder", firstFolder } }, twoNodeDeadlineMs);
    EXPECT_EQ(aliceFolderZone(), m_libraryZone);
    EXPECT_EQ(aliceReads(m_libraryZone).value("code").toInt(), 0) << "the photo's record is back in her library";
    EXPECT_EQ(aliceReads(m_zone).value("code").toInt(), zoneNotFoundCode) << "the share's zone is gone";
    EXPECT_FALSE(first->must({ { "cmd", "shareState" }, { "folder", firstFolder } }, twoNodeDeadlineMs).value("isShared").toBool());
    EXPECT_EQ(readTwoNodeFile(firstImage), m_photo);

    second->must({ { "cmd", "checkNow" } });
    bobCopiesUntil([](const QJsonObject &dump) { return sharedPhoto(dump).isEmpty(); }, "Bob's copy went");
    EXPECT_EQ(bobReads().value("code").toInt(), zoneNotFoundCode);
}

TEST_P(SyncTwoPersonShare, BobLeavingTakesNothingOfAlices)
{
    ASSERT_NO_FATAL_FAILURE(aliceSharesTripWithBob("view"));
    ASSERT_FALSE(bobJoinsAndGetsTheCopy().isEmpty());

    second->must({ { "cmd", "leave" }, { "zoneName", m_zone } }, twoNodeDeadlineMs);
    EXPECT_TRUE(sharedPhoto(dumpCopies(*second)).isEmpty()) << "his copy went";
    EXPECT_TRUE(second->must({ { "cmd", "sharedEntries" } }).value("entries").toArray().isEmpty());
    EXPECT_NE(bobReads().value("code").toInt(), 0) << "he reads nothing of the zone any more";

    const QJsonObject state = first->must({ { "cmd", "shareState" }, { "folder", firstFolder } }, twoNodeDeadlineMs);
    EXPECT_TRUE(state.value("isShared").toBool()) << "the share stays";
    EXPECT_EQ(aliceFolderZone(), m_zone);
    EXPECT_EQ(aliceReads(m_zone).value("code").toInt(), 0) << "her record stays";
    EXPECT_EQ(readTwoNodeFile(firstImage), m_photo);
}

INSTANTIATE_TEST_SUITE_P(Backends, SyncTwoPersonShare, ::testing::Values(TwoNodeBackend::Embedded, TwoNodeBackend::Postgres),
    [](const ::testing::TestParamInfo<TwoNodeBackend> &info) { return info.param == TwoNodeBackend::Embedded ? "Embedded" : "Postgres"; });

} // namespace
