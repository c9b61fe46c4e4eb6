// A photo's edit history sent back to the owner's zone, on the embedded cloud backend: the owner's
// record keeps the union, nothing is saved when the owner has every version, and the silent ends.
#include "sharing/SharedFolderHistorySend.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWSchema.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "sharing/ForwardingCloudDatabase.h"
#include "sharing/SharedFolderParticipantService.h"
#include "utils/BufferedLogger.h"
#include "utils/FileLogger.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

namespace fq {
namespace {

// Counts seconds from a fixed moment, so versions made with different offsets have different dates
// and the dates are the same in every run.
TWHistoryVersion historySendVersion(qint64 seconds, const QString &payload, std::optional<QString> origin = std::nullopt)
{
    return { QDateTime::fromSecsSinceEpoch(1700000000 + seconds, QTimeZone::utc()), std::move(origin), payload };
}

// The owner's database as a participant whose right was taken away meets it: reads pass, every
// save is refused.
class RefusingHistoryDatabase final : public test::ForwardingCloudDatabase
{
public:
    using ForwardingCloudDatabase::ForwardingCloudDatabase;
    // The request as a whole succeeds and the refusal sits in the result of each record, the way a
    // partial failure is reported. Code that checked only the outer result would take the save as
    // done. Deletions are ignored, and reads go through the base class to the real database.
    CloudResult<CloudModifyRecordsResult> modifyRecords(
        const QList<CloudRecord> &saving, const QList<CloudRecordID> &, CloudSavePolicy, bool) override
    {
        CloudModifyRecordsResult result;
        for (const CloudRecord &record : saving)
            result.saveResults.append({ record.recordID(), cloudFailure(CloudErrorCode::PermissionFailure, QStringLiteral("read-only")) });
        return result;
    }
};

// Runs the send against a real embedded database by replacing two process-wide hooks: the one that
// picks the database and the one that exports a photo's versions. Tests steer both through
// m_online, m_refused and m_exported, which they change only while no send is running.
class SharedFolderHistorySendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CloudUserIdentity user;
        user.userRecordName = QStringLiteral("_alice");
        auto container = EmbeddedCloudContainer::open(
            m_dir.filePath(QStringLiteral("cloud")), QStringLiteral("iCloud.com.fenquill.library"), user);
        ASSERT_TRUE(container);
        m_container = std::move(*container);
        // The owner's zone has to exist before a history record can be saved in it.
        ASSERT_TRUE(m_container->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { m_zone } }, {}));
        // Wraps the same private database that ownersRecord() reads, so a record that slipped past
        // the refusal would be seen.
        m_refusing = std::make_unique<RefusingHistoryDatabase>(m_container->privateCloudDatabase());
        // The flags are read at each call, so a test can go offline or lose its right after SetUp.
        // The shared database is always answered with null; otherwise the answer is the real
        // private database or the refusing one around it.
        SharedFolderHistory::database.set([this](bool privateDatabase) -> CloudDatabase * {
            if (!privateDatabase || !m_online)
                return nullptr;
            return m_refused ? m_refusing.get() : &m_container->privateCloudDatabase();
        });
        // Only the photo under test has versions. A send that asked for another photo would get an
        // empty list and save nothing.
        SharedFolderHistory::exportVersions.set([this](const QUuid &asset) {
            return asset == m_asset ? m_exported : TWAssetHistoryRecord::Versions {};
        });
    }

    void TearDown() override
    {
        // Both hooks captured this fixture and outlive it in the process, so they must be reset
        // before it is destroyed.
        SharedFolderHistory::database.resetForTesting();
        SharedFolderHistory::exportVersions.resetForTesting();
    }

    // One photo of a tree from another of the user's computers (its history goes to the private
    // database), or of a folder someone shares.
    SharedFolderEntry entryHolding(const QUuid &asset, bool canEdit, bool fromDevice = true)
    {
        SharedFolderEntry entry;
        entry.folderID = QUuid::createUuid();
        entry.zoneName = m_zone.zoneName;
        entry.ownerName = m_zone.ownerName;
        entry.directoryName = QStringLiteral("Trip");
        entry.canEdit = canEdit;
        // The device ID decides where the history goes. With it the send asks for the private
        // database; without it the send asks for the shared one, which the hook does not provide.
        if (fromDevice)
            entry.deviceID = QStringLiteral("DEVICE-2");
        // The service finds a photo by this spelling of its ID, upper case without braces. The
        // entry's own fields are not needed for a send.
        entry.assets.insert(asset.toString(QUuid::WithoutBraces).toUpper(), SharedFolderAssetEntry {});
        return entry;
    }

    // Asks the container directly and not through the hook, so it can look even while the test is
    // offline or refused. Any failed fetch, a missing record included, comes back as nullopt.
    std::optional<CloudRecord> ownersRecord()
    {
        auto record = m_container->privateCloudDatabase().fetchRecord(
            CloudRecordID { TWAssetID::historyRecordName(m_asset), m_zone });
        return record ? std::optional<CloudRecord>(*record) : std::nullopt;
    }

    // Asks on the work queue every 20 ms, for up to 30 seconds, whether the photo is still being
    // sent. The loop also ends when time runs out, so the last check tells a finished send from a
    // stuck one. If no send was started it returns at once.
    void waitForTheSend()
    {
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && m_service.work().sync([this] { return m_service.isSendingHistory(m_asset); }))
            QThread::msleep(20);
        ASSERT_FALSE(m_service.work().sync([this] { return m_service.isSendingHistory(m_asset); }));
    }

    // Starts a send the way library sync does and waits until it is over; whether it started.
    bool send()
    {
        // True means only that the send was accepted. A refused save or an absent database still
        // gives true, so the outcome has to be read from the owner's record and the log.
        const bool started = m_service.work().sync([this] { return m_service.beginHistorySend(m_asset); });
        waitForTheSend();
        return started;
    }

    // Returns the log lines that carry the first eight characters of this photo's ID. The log file
    // is shared by the process, and each test has a fresh random ID, so lines about other photos
    // are left out. A file that cannot be opened looks like an empty log.
    QStringList logLines()
    {
        // Lines wait in a buffer, so they must be written out before the file is read or the
        // newest would be missing.
        BufferedLogger::shared().flushSync();
        QFile file(FileLogger::shared().logFileURL());
        QStringList lines;
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        const QString prefix = m_asset.toString(QUuid::WithoutBraces).toUpper().left(8);
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.contains(prefix.toUtf8()))
                lines.append(QString::fromUtf8(line));
        }
        return lines;
    }

    QTemporaryDir m_dir;
    // Members are destroyed in reverse order: the service goes before the databases, and the
    // refusing wrapper before the container whose database it refers to.
    std::unique_ptr<CloudContainer> m_container;
    std::unique_ptr<RefusingHistoryDatabase> m_refusing;
    bool m_refused = false;
    const CloudRecordZoneID m_zone { QStringLiteral("folders-device-2") };
    SharedFolderParticipantService m_service { m_dir.filePath(QStringLiteral("support")) };
    const QUuid m_asset = QUuid::createUuid();
    TWAssetHistoryRecord::Versions m_exported;
    bool m_online = true;
};

TEST_F(SharedFolderHistorySendTest, TheOwnersRecordKeepsTheUnionAndNothingNewIsNotSaved)
{
    m_service.replaceCatalog({ entryHolding(m_asset, true) });
    // The owner's record holds a version this computer lacks.
    const TWAssetHistoryRecord owners(m_asset, { historySendVersion(0, QStringLiteral("{\"values\":[0]}"), QStringLiteral("Bob")) }, 1);
    // Puts the owner's record in place with AllKeys, which saves without comparing change tags.
    ASSERT_TRUE(m_container->privateCloudDatabase().modifyRecords(
        { owners.makeRecord(m_zone) }, {}, CloudSavePolicy::AllKeys, false));
    // Two versions, at 20 and 10 seconds, neither of which the owner has. With the owner's own at
    // 0 seconds the union is 1 + 2 = 3.
    m_exported = { historySendVersion(20, QStringLiteral("{\"values\":[2]}")), historySendVersion(10, QStringLiteral("{\"values\":[1]}")) };

    ASSERT_TRUE(send());
    auto record = ownersRecord();
    ASSERT_TRUE(record);
    const auto merged = TWAssetHistoryRecord::fromRecord(*record);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->versions.size(), 3u);
    // hasNewVersions tells whether the first list holds something the second lacks. False for both
    // sources, together with the count of 3, means that nothing was lost and nothing doubled.
    EXPECT_FALSE(TWAssetHistoryRecord::hasNewVersions(owners.versions, merged->versions)) << "the owner's version stays";
    EXPECT_FALSE(TWAssetHistoryRecord::hasNewVersions(m_exported, merged->versions));
    // The number in the line is what this computer exported, 2, and not the 3 versions the record
    // holds after the merge.
    const QString line = QStringLiteral("🤝 Condivise: history di ") + m_asset.toString(QUuid::WithoutBraces).toUpper().left(8)
        + QStringLiteral(" mandata all'owner (2 versioni)");
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines().first().endsWith(line)) << logLines().first().toStdString();

    // Sent again with nothing the owner lacks: no save, no line.
    EXPECT_TRUE(send());
    EXPECT_EQ(logLines().size(), 1) << logLines().join(u'\n').toStdString();
    // A save would have given the record a new change tag, so an equal tag shows that the second
    // send ended without writing.
    EXPECT_EQ(ownersRecord()->recordChangeTag(), record->recordChangeTag()) << "nothing new: no save";
}

TEST_F(SharedFolderHistorySendTest, TwentyFiveVersionsAreCountedButTwentyKept)
{
    m_service.replaceCatalog({ entryHolding(m_asset, true) });
    // Each version has its own second and its own payload, so none can be taken for a repeat of
    // another and the drop to 20 comes from the limit alone.
    for (int index = 0; index < 25; ++index)
        m_exported.push_back(historySendVersion(index, QStringLiteral("{\"values\":[%1]}").arg(index)));
    ASSERT_TRUE(send());
    const auto record = ownersRecord();
    ASSERT_TRUE(record);
    EXPECT_EQ(TWAssetHistoryRecord::fromRecord(*record)->versions.size(), 20u);
    // The log reports the 25 versions that were exported, although the record checked above keeps
    // 20.
    EXPECT_TRUE(logLines().join(u'\n').contains(QStringLiteral("mandata all'owner (25 versioni)"))) << logLines().join(u'\n').toStdString();
}

TEST_F(SharedFolderHistorySendTest, ARefusedSaveIsLoggedAsReadOnly)
{
    m_service.replaceCatalog({ entryHolding(m_asset, true) });
    m_exported = { historySendVersion(1, QStringLiteral("{\"values\":[1]}")) };
    m_refused = true;
    // The send still starts, because the local catalog says the folder may be edited. That the
    // right is gone is learned only when the save is refused.
    EXPECT_TRUE(send());
    EXPECT_FALSE(ownersRecord());
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines().first().endsWith(QStringLiteral(" rifiutata (sola lettura)"))) << logLines().first().toStdString();
}

TEST_F(SharedFolderHistorySendTest, OneSendAtATimePerPhoto)
{
    m_service.replaceCatalog({ entryHolding(m_asset, true) });
    m_exported = { historySendVersion(1, QStringLiteral("{\"values\":[1]}")) };
    // Both asked before the first send could end: the second is dropped.
    const auto [first, second] = m_service.work().sync([this] {
        // The first answer is kept in a variable because the arguments of a call may be evaluated
        // in either order; with both calls inside std::pair, first and second could be swapped.
        const bool started = m_service.beginHistorySend(m_asset);
        return std::pair(started, m_service.beginHistorySend(m_asset));
    });
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    waitForTheSend();
    // One line for two requests: the dropped one was not queued to run later.
    EXPECT_EQ(logLines().size(), 1) << logLines().join(u'\n').toStdString();
    // Once over, the next change sends again.
    EXPECT_TRUE(send());
}

TEST_F(SharedFolderHistorySendTest, SilentEnds)
{
    struct Case {
        const char *what;
        bool inCatalog;
        bool canEdit;
        bool fromDevice; // else someone's shared folder, whose history goes to the shared database (none here)
        bool online;
        bool hasVersions;
        bool starts;
    };
    // The first two rows are turned away by beginHistorySend itself, for want of an entry or of
    // the right to edit. The other three start and then end without a trace. In the fourth the
    // computer is online, but the missing device ID leads to the shared database, which the hook
    // answers with null.
    const Case cases[] = {
        { "a photo no local copy holds", false, true, true, true, true, false },
        { "a read-only share", true, false, false, true, true, false },
        { "no entitled database", true, true, true, false, true, true },
        { "a shared folder's photo without the shared database", true, true, false, true, true, true },
        { "no history versions", true, true, true, true, false, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the whole catalog, so no entry of an earlier row can make a later one start.
        m_service.replaceCatalog(c.inCatalog ? QList<SharedFolderEntry> { entryHolding(m_asset, c.canEdit, c.fromDevice) } : QList<SharedFolderEntry> {});
        m_online = c.online;
        m_exported = c.hasVersions ? TWAssetHistoryRecord::Versions { historySendVersion(1, QStringLiteral("{\"values\":[1]}")) }
                                   : TWAssetHistoryRecord::Versions {};
        EXPECT_EQ(send(), c.starts);
        // All rows share one photo, one database and one log, so something written by any row
        // would also fail the rows after it.
        EXPECT_FALSE(ownersRecord());
        EXPECT_TRUE(logLines().isEmpty()) << logLines().join(u'\n').toStdString();
    }
}

} // namespace
} // namespace fq
