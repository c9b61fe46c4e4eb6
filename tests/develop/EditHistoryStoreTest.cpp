/*
 * Exercises how the edit history lies on disk: one JSON file per version, with an optional PNG of
 * the same base name, in a folder keyed by a hash of the image path or by an asset ID. The tests
 * follow a history through its life, from naming, pruning and decoding to moving when the image is
 * renamed or gains an ID. Several of them change what the asset ID lookup answers midway and then
 * list the versions, because listing is what brings older histories under the new key. The fixture
 * supplies that lookup, a temporary home and the collected log lines.
 */
#include "develop/EditHistoryStore.h"
#include "develop/DevelopHooks.h"
#include "develop/DevelopLog.h"
#include "platform/paths/AppPaths.h"
#include "xmp/XMPWriter.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>

#include <gtest/gtest.h>

#include <mutex>

using namespace fq;
using RawDevelopClipboard::Payload;
namespace History = fq::RawEditHistory;

namespace {

// Starts with one empty image file and no known asset IDs, so a history is keyed by path until a
// test calls setAssetID or writes an ID into the sidecar.
class EditHistoryStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        AppPaths::setRootForTesting(m_root.filePath(QStringLiteral("home")));
        History::resetForTesting();
        // Looks the image up at the time of the call, so an ID added in the middle of a test
        // counts from the next lookup on.
        History::assetIDResolver.set([this](const QString &url) -> std::optional<QUuid> {
            const std::lock_guard lock(m_mutex);
            const auto it = m_assetIDs.constFind(url);
            return it == m_assetIDs.constEnd() ? std::nullopt : std::optional<QUuid>(*it);
        });
        setDevelopLogSinkForTesting([this](const QString &line) {
            const std::lock_guard lock(m_mutex);
            m_lines.append(line);
        });
        m_image = m_root.filePath(QStringLiteral("photos/b.CR3"));
        QDir().mkpath(QFileInfo(m_image).path());
        QFile image(m_image);
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    }
    // The replaced move and the thumbnail renderer are shared beyond this test, so they are
    // removed along with the hooks and the sink.
    void TearDown() override
    {
        History::assetIDResolver.resetForTesting();
        History::historyDidChange.resetForTesting();
        History::setMoveEntryForTesting({});
        DevelopCacheHooks::renderDevelopThumbnail.resetForTesting();
        History::resetForTesting();
        setDevelopLogSinkForTesting({});
        AppPaths::setRootForTesting(test::testHomePath());
    }

    // Plays the library learning about an image while its history already exists.
    void setAssetID(const QString &url, const QUuid &id)
    {
        const std::lock_guard lock(m_mutex);
        m_assetIDs.insert(url, id);
    }

    QStringList lines()
    {
        const std::lock_guard lock(m_mutex);
        return m_lines;
    }

    // Takes milliseconds, the unit of the version file names, although the JSON inside keeps whole
    // seconds.
    static QDateTime at(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()); }

    static Payload payloadWith(double exposure)
    {
        Payload p = Payload::neutral();
        p.values[0] = exposure;
        return p;
    }

    // Sorted by name. Version names are zero-padded hexadecimal times, so this order is also
    // oldest first.
    static QStringList names(const QString &folder)
    {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }

    // An empty block run synchronously returns once the work queued before it has finished.
    static void drain(const DispatchQueue &queue)
    {
        queue.sync([] {});
    }

    QTemporaryDir m_root;
    QString m_image;
    // Guards both m_assetIDs and m_lines, which the lookup and the log sink may touch from a
    // queue's thread.
    std::mutex m_mutex;
    QHash<QString, QUuid> m_assetIDs;
    QStringList m_lines;
};

QImage picture()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    return image;
}

} // namespace

TEST_F(EditHistoryStoreTest, PathKeyIsAHashOfTheStandardizedPath)
{
    // The path is cleaned before hashing, so "/a/../a/b.CR3" becomes "/a/b.CR3" and shares its
    // folder.
    EXPECT_EQ(History::pathKeyedFolder(QStringLiteral("/a/b.CR3")),
        History::pathKeyedFolder(QStringLiteral("/a/../a/b.CR3")));
    // Letter case is part of the key: a path that differs only in the case of its extension has
    // another history.
    EXPECT_NE(History::pathKeyedFolder(QStringLiteral("/a/b.CR3")),
        History::pathKeyedFolder(QStringLiteral("/a/b.cr3")));
    // FNV-1a over "" with this offset basis is the basis itself.
    EXPECT_EQ(QFileInfo(History::pathKeyedFolder(QString())).fileName(),
        QStringLiteral("14650fb0739d0383"));
    // One byte 'a' (0x61): (basis ^ 0x61) * prime mod 2^64.
    const quint64 expected = (0x14650fb0739d0383ULL ^ 0x61ULL) * 0x100000001b3ULL;
    // The folder name is the 64-bit hash in lower-case hexadecimal, padded to 16 digits.
    EXPECT_EQ(QFileInfo(History::pathKeyedFolder(QStringLiteral("a"))).fileName(),
        QStringLiteral("%1").arg(expected, 16, 16, QLatin1Char('0')));
    const QUuid id = QUuid::fromString(QStringLiteral("{0e2c6a3b-1f0d-4a5e-9b8c-7d6e5f4a3b2c}"));
    // Asset folders use the ID in upper case without braces, whatever case it was parsed from.
    EXPECT_TRUE(History::assetFolder(id).endsWith(
        QStringLiteral("/EditHistory/0E2C6A3B-1F0D-4A5E-9B8C-7D6E5F4A3B2C")));
}

TEST_F(EditHistoryStoreTest, VersionNamesCarryMillisecondsAndStepPastTakenNames)
{
    History::recordVersion(
        m_image, at(1700000000123), payloadWith(1), QStringLiteral("editor"), picture());
    // Same millisecond as the first version, so it must take the next free name instead of
    // replacing that file.
    History::recordVersion(m_image, at(1700000000123), payloadWith(2));
    const QString folder = History::pathKeyedFolder(m_image);
    // 1700000000123 is 18bcfe5687b in hexadecimal. The second version steps on to ...7c, and the
    // picture shares the base name of the version it belongs to.
    EXPECT_EQ(names(folder),
        (QStringList { QStringLiteral("0000018bcfe5687b.json"),
            QStringLiteral("0000018bcfe5687b.png"), QStringLiteral("0000018bcfe5687c.json") }));
    EXPECT_TRUE(lines().contains(QStringLiteral(
        "🕘 history version recorded for b.CR3 → 0000018bcfe5687b.json (di editor) (+ thumbnail)")));

    const auto listed = History::versions(m_image);
    ASSERT_EQ(listed.size(), 2u);
    // Read back in whole seconds; equal times keep the listing order.
    EXPECT_EQ(listed[0].savedAt, at(1700000000000));
    EXPECT_EQ(listed[0].origin, QStringLiteral("editor"));
    EXPECT_TRUE(listed[0].thumbnailURL);
    EXPECT_EQ(listed[1].payload.values[0], 2.0);
    EXPECT_FALSE(listed[1].thumbnailURL);

    QFile file(listed[0].url);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The date is written in UTC to the second, and the next check fixes the order of the keys in
    // the text.
    EXPECT_TRUE(text.contains("\"savedAt\": \"2023-11-14T22:13:20Z\""));
    EXPECT_LT(text.indexOf("\"origin\""), text.indexOf("\"payload\""));

    // Negative times count as zero; 64 taken names give a UUID name.
    EXPECT_TRUE(
        History::versionFileURL(folder, at(-5)).endsWith(QStringLiteral("/0000000000000000.json")));
    QDir().mkpath(m_root.filePath(QStringLiteral("full")));
    // Takes the names for milliseconds 10 to 73, which are all 64 that at(10) may step through.
    for (int i = 0; i < 64; ++i) {
        QFile taken(m_root.filePath(
            QStringLiteral("full/%1.json").arg(quint64(10 + i), 16, 16, QLatin1Char('0'))));
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    }
    const QString uuidName
        = QFileInfo(History::versionFileURL(m_root.filePath(QStringLiteral("full")), at(10)))
              .completeBaseName();
    // With no free time left the base name is a UUID, which still cannot collide with the taken
    // names.
    EXPECT_FALSE(QUuid::fromString(uuidName).isNull());
    EXPECT_EQ(uuidName, uuidName.toUpper());
}

TEST_F(EditHistoryStoreTest, PruningKeepsTheTwentyNewestAndIgnoresOtherFiles)
{
    const QString folder = History::pathKeyedFolder(m_image);
    QDir().mkpath(folder);
    // Names 1000 to 1024 are far older than the version recorded below, so pruning has a clear
    // order to follow.
    for (int i = 0; i < 25; ++i) {
        const QString base
            = folder + QStringLiteral("/%1").arg(quint64(1000 + i), 16, 16, QLatin1Char('0'));
        QFile json(base + QStringLiteral(".json"));
        ASSERT_TRUE(json.open(QIODevice::WriteOnly));
        json.write("{}"); // unreadable versions count too
        QFile png(base + QStringLiteral(".png"));
        ASSERT_TRUE(png.open(QIODevice::WriteOnly));
    }
    QFile notes(folder + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    History::recordVersion(m_image, at(1700000000000), payloadWith(1));
    const QStringList json
        = QDir(folder).entryList({ QStringLiteral("*.json") }, QDir::Files, QDir::Name);
    EXPECT_EQ(json.size(), 20);
    // 25 files and the new one make 26, so the six oldest, 1000 to 1005, are removed and 1006
    // becomes the first.
    EXPECT_EQ(json.first(), QStringLiteral("%1.json").arg(quint64(1006), 16, 16, QLatin1Char('0')));
    // A pruned version takes its picture with it, or the PNG would stay behind without a version.
    EXPECT_FALSE(QFileInfo::exists(
        folder + QStringLiteral("/%1.png").arg(quint64(1005), 16, 16, QLatin1Char('0'))));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/notes.txt")));

    // The unreadable files are logged once per listing and skipped.
    const qsizetype before = lines().size();
    const auto listed = History::versions(m_image);
    EXPECT_EQ(listed.size(), 1u);
    // Of the 20 files left, 19 hold "{}", which has neither date nor payload. Each gives one log
    // line, and only the recorded version is listed.
    EXPECT_EQ(lines().size() - before, 19);
    EXPECT_TRUE(lines().last().startsWith(QStringLiteral("⚠️ history version unreadable: ")));
}

TEST_F(EditHistoryStoreTest, GainingAnAssetIDMovesTheHistory)
{
    // No ID is known yet, so both versions go to the folder keyed by path.
    History::recordVersion(m_image, at(1700000000000), payloadWith(1));
    History::recordVersion(m_image, at(1700000001000), payloadWith(2));
    const QString pathFolder = History::pathKeyedFolder(m_image);
    const QUuid id = QUuid::createUuid();
    setAssetID(m_image, id);
    int changes = 0;
    History::historyDidChange.set([&](const QUuid &changed) {
        EXPECT_EQ(changed, id);
        ++changes;
    });
    // Listing is what moves the history: the lookup now gives an ID, so the path's versions go to
    // its folder before they are read.
    const auto listed = History::versions(m_image);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_TRUE(listed[0].url.startsWith(History::assetFolder(id)));
    // Every entry could be moved, so the emptied path folder is removed too.
    EXPECT_FALSE(QFileInfo::exists(pathFolder));
    EXPECT_TRUE(
        lines().contains(QStringLiteral("🕘 history: 2 versioni passate alla chiave AssetID (%1)")
                             .arg(QFileInfo(History::assetFolder(id)).fileName())));
    History::recordVersion(m_image, at(1700000002000), payloadWith(3));
    // One notification in all for the move and the recording after it, not one for each version.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(History::storedVersions(id).size(), 3u);
}

TEST_F(EditHistoryStoreTest, MigrationKeepsEntriesWhoseMoveFailed)
{
    const QString source = m_root.filePath(QStringLiteral("src"));
    const QString destination = m_root.filePath(QStringLiteral("dst"));
    QDir().mkpath(source);
    QDir().mkpath(destination);
    // The three files stand for three outcomes: a.json moves, b.json fails to move, and c.json
    // already exists at the destination.
    for (const char *name : { "a.json", "b.json", "c.json" }) {
        QFile file(source + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("source");
    }
    QFile clash(destination + QStringLiteral("/c.json"));
    ASSERT_TRUE(clash.open(QIODevice::WriteOnly));
    clash.write("destination");
    // Closed so that its content is on disk before the migration meets it.
    clash.close();
    // Refuses b.json alone and really renames the others, so a single failure occurs in the middle
    // of a working migration.
    History::setMoveEntryForTesting([](const QString &from, const QString &to) {
        return from.endsWith(QStringLiteral("b.json")) ? false : QDir().rename(from, to);
    });
    History::migrateFolder(source, destination);
    // The failed entry stays in the kept source folder; only the superseded copy went.
    EXPECT_EQ(names(source), QStringList { QStringLiteral("b.json") });
    EXPECT_EQ(
        names(destination), (QStringList { QStringLiteral("a.json"), QStringLiteral("c.json") }));
    QFile kept(destination + QStringLiteral("/c.json"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // On a clash the destination's file wins, and the source's copy is dropped.
    EXPECT_EQ(kept.readAll(), QByteArray("destination"));
    // Two versions count as passed on, a.json and the superseded c.json; the failed b.json does
    // not.
    EXPECT_TRUE(lines().last().startsWith(QStringLiteral("🕘 history: 2 versioni passate")));

    // Once per run.
    History::setMoveEntryForTesting({});
    // The move would succeed now, but this pair of folders has been handled in this run, so b.json
    // stays where it is.
    History::migrateFolder(source, destination);
    EXPECT_TRUE(QFileInfo::exists(source + QStringLiteral("/b.json")));
}

TEST_F(EditHistoryStoreTest, RenameMovesOnlyPathKeyedHistories)
{
    History::recordVersion(m_image, at(1700000000000), payloadWith(1));
    const QString renamed = m_root.filePath(QStringLiteral("photos/c.CR3"));
    // Only the history is told of the rename. Its folder name comes from the path, so without this
    // step the versions would not be found under the new one.
    History::moveHistory(m_image, renamed);
    EXPECT_FALSE(QFileInfo::exists(History::pathKeyedFolder(m_image)));
    EXPECT_EQ(History::versions(renamed).size(), 1u);

    const QUuid id = QUuid::createUuid();
    setAssetID(renamed, id);
    const QString assetFolder = History::historyFolder(renamed);
    const QStringList before = names(assetFolder);
    // With an asset ID the key does not depend on the path, so nothing moves and no path folder
    // appears for the new name.
    History::moveHistory(renamed, m_image);
    EXPECT_EQ(names(assetFolder), before);
    EXPECT_FALSE(QFileInfo::exists(History::pathKeyedFolder(m_image)));
}

TEST_F(EditHistoryStoreTest, MissingPicturesAreRenderedOnce)
{
    History::recordVersion(m_image, at(1700000000000), payloadWith(1));
    // This version has its picture already and must not be rendered again.
    History::recordVersion(m_image, at(1700000001000), payloadWith(2), std::nullopt, picture());
    int renders = 0;
    // The exposure check shows which version was asked for: 1.0 is the one without a picture.
    DevelopCacheHooks::renderDevelopThumbnail.set(
        [&](const QString &, const Payload &payload, int side) {
            EXPECT_EQ(side, 320);
            EXPECT_EQ(payload.values[0], 1.0);
            ++renders;
            return picture();
        });
    History::scheduleThumbnailRerender(m_image);
    // The renderer runs on the thumbnail queue, so the count is read only after that queue has
    // drained.
    drain(History::thumbnailQueue());
    EXPECT_EQ(renders, 1);
    for (const auto &version : History::versions(m_image))
        EXPECT_TRUE(version.thumbnailURL);
    EXPECT_TRUE(
        lines().contains(QStringLiteral("🕘 history: 1 figurine ri-renderizzate per b.CR3")));
    History::scheduleThumbnailRerender(m_image);
    drain(History::thumbnailQueue());
    // The picture rendered the first time was stored, so the second pass finds nothing missing.
    EXPECT_EQ(renders, 1);
}

TEST_F(EditHistoryStoreTest, StoredVersionDecoding)
{
    EXPECT_TRUE(History::StoredVersion::fromJSONBytes(
        R"({"savedAt":"2024-01-02T03:04:05Z","payload":{"values":[]}})"));
    // A time zone offset is accepted as well as Z, and an unknown key such as "x" is ignored, so a
    // file with additional fields stays readable.
    EXPECT_TRUE(History::StoredVersion::fromJSONBytes(
        R"({"savedAt":"2024-01-02T03:04:05+01:00","payload":{"values":[]},"x":1})"));
    EXPECT_FALSE(History::StoredVersion::fromJSONBytes(R"({"payload":{"values":[]}})"));
    // A date without a time is refused. A version needs a full point in time to be sorted and
    // pruned.
    EXPECT_FALSE(History::StoredVersion::fromJSONBytes(
        R"({"savedAt":"2024-01-02","payload":{"values":[]}})"));
    EXPECT_FALSE(History::StoredVersion::fromJSONBytes(R"({"savedAt":"2024-01-02T03:04:05Z"})"));
    // The origin may be missing, but if present it must be a string; otherwise the whole version
    // is refused.
    EXPECT_FALSE(History::StoredVersion::fromJSONBytes(
        R"({"savedAt":"2024-01-02T03:04:05Z","payload":{"values":[]},"origin":3})"));
}

TEST_F(EditHistoryStoreTest, WithoutTheSyncTheAssetIDComesFromTheSidecar)
{
    History::assetIDResolver.resetForTesting();
    EXPECT_FALSE(History::assetID(m_image)); // no sidecar yet, and misses are not remembered

    const QUuid id = QUuid::createUuid();
    XMPMetadata metadata;
    metadata.twAssetID = id.toString(QUuid::WithoutBraces);
    ASSERT_TRUE(XMPWriter::writeSidecar(metadata, m_image));
    // Found without any reset, although the same question had no answer a moment ago.
    EXPECT_EQ(History::assetID(m_image), id);
    EXPECT_EQ(History::historyFolder(m_image), History::assetFolder(id));

    const QString other = m_root.filePath(QStringLiteral("photos/c.CR3"));
    QFile image(other);
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.close();
    XMPMetadata notAnID;
    // A text that does not parse as a UUID counts as no ID at all, so it cannot become a folder
    // name.
    notAnID.twAssetID = QStringLiteral("not-a-uuid");
    ASSERT_TRUE(XMPWriter::writeSidecar(notAnID, other));
    EXPECT_FALSE(History::assetID(other));
}

// Before the library's lookup was installed, histories were keyed by the sidecar's AssetID (or the
// path); the library's own AssetID must still find them, and nothing kept under the old key goes.
TEST_F(EditHistoryStoreTest, HistoriesKeptBeforeTheLibraryKnewTheImageAreStillFound)
{
    const QUuid sidecarID = QUuid::createUuid();
    XMPMetadata metadata;
    metadata.twAssetID = sidecarID.toString(QUuid::WithoutBraces);
    ASSERT_TRUE(XMPWriter::writeSidecar(metadata, m_image));
    // Recorded by an earlier run, without the library: one under the sidecar's key, one by path.
    History::assetIDResolver.resetForTesting();
    // With no library lookup the ID comes from the sidecar, so this version and its picture go
    // under sidecarID.
    History::recordVersion(m_image, at(1700000000000), payloadWith(1), QStringLiteral("Ann"), picture());
    ASSERT_TRUE(QFileInfo::exists(History::assetFolder(sidecarID)));
    const QString pathFolder = History::pathKeyedFolder(m_image);
    ASSERT_TRUE(QDir().mkpath(pathFolder));
    // Written by hand, because recordVersion would now choose the sidecar's key and not the path
    // folder.
    const auto pathKeyed = History::StoredVersion { at(1700000001000), payloadWith(2), std::nullopt }.encoded();
    ASSERT_TRUE(pathKeyed);
    QFile pathVersion(History::versionFileURL(pathFolder, at(1700000001000)));
    ASSERT_TRUE(pathVersion.open(QIODevice::WriteOnly));
    pathVersion.write(*pathKeyed);
    pathVersion.close();

    // This run: the library's lookup is installed but does not know the image yet.
    History::resetForTesting();
    History::assetIDResolver.set([this](const QString &url) -> std::optional<QUuid> {
        const std::lock_guard lock(m_mutex);
        const auto it = m_assetIDs.constFind(url);
        return it == m_assetIDs.constEnd() ? std::nullopt : std::optional<QUuid>(*it);
    });
    // The lookup is installed but finds nothing, and the sidecar's ID still applies.
    EXPECT_EQ(History::assetID(m_image), sidecarID);
    ASSERT_EQ(History::versions(m_image).size(), 2u) << "the sidecar's key, with the path-keyed one moved in";

    // The library learns the image under an AssetID of its own: that key gets the history too.
    const QUuid libraryID = QUuid::createUuid();
    setAssetID(m_image, libraryID);
    std::vector<QUuid> told;
    History::historyDidChange.set([&](const QUuid &changed) { told.push_back(changed); });
    const auto listed = History::versions(m_image);
    ASSERT_EQ(listed.size(), 2u);
    // Newest first: listed[0] is the version once keyed by path, from 1700000001000, and listed[1]
    // is Ann's, one second older.
    EXPECT_TRUE(listed[0].url.startsWith(History::assetFolder(libraryID)));
    EXPECT_TRUE(listed[1].url.startsWith(History::assetFolder(libraryID)));
    EXPECT_TRUE(listed[1].thumbnailURL.has_value()) << "the picture comes along";
    EXPECT_EQ(listed[1].origin, QStringLiteral("Ann"));
    EXPECT_EQ(History::storedVersions(sidecarID).size(), 2u) << "copied, not moved: another copy may read it";
    EXPECT_EQ(told, std::vector<QUuid> { libraryID }) << "the library hears of the versions it now holds";

    // New versions go under the library's key from now on, which makes three there.
    History::recordVersion(m_image, at(1700000005000), payloadWith(3));
    EXPECT_EQ(History::storedVersions(libraryID).size(), 3u);

    // A later run does not copy the old key's versions again (pruned ones stay gone).
    ASSERT_TRUE(QFile::remove(History::versionFiles(History::assetFolder(libraryID)).first()));
    History::resetForTesting();
    EXPECT_EQ(History::versions(m_image).size(), 2u);
}
