// The cloud operations of folder sharing, stateless and acting on the database they are given:
// zone identifiers, making and deleting record zones, the single share that covers a whole zone,
// changing or removing one of its participants, and moving a folder tree's records from one zone
// to another. Every call blocks until the cloud layer answers: run them on a background queue.
#pragma once

#include "librarykit/TWFolderShareState.h"
#include "platform/Expected.h"
#include "platform/cloud/CloudDatabase.h"
#include "platform/cloud/CloudShare.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <functional>
#include <optional>
#include <variant>

namespace fq {

enum class TWFolderShareCoreError {
    shareWithoutURL, // a created share did not save, or came back without a link
    shareMissing,
    ambiguousParticipant, // an empty identifier, or one that more than one participant answers to
};

// A failure of the share operations: the cloud layer's own, passed through unchanged; one of the
// core's; or the staging folder of a migration that could not be made.
class TWFolderShareError
{
public:
    TWFolderShareError(CloudError error)
        : m_error(std::move(error))
    { }
    TWFolderShareError(TWFolderShareCoreError error)
        : m_error(error)
    { }
    static TWFolderShareError stagingFolder(QString message) { return TWFolderShareError(std::move(message)); }

    const CloudError *cloudError() const { return std::get_if<CloudError>(&m_error); }
    std::optional<TWFolderShareCoreError> coreError() const;
    QString description() const;

private:
    explicit TWFolderShareError(QString message)
        : m_error(std::move(message))
    { }
    std::variant<CloudError, TWFolderShareCoreError, QString> m_error;
};

// What a move of units between zones did.
struct TWFolderShareMigrationReport {
    qsizetype total = 0; // record pairs planned
    qsizetype migrated = 0; // sources whose copy was saved and whose deletion was then requested
    qsizetype missing = 0; // planned pairs whose source the server does not have
    qsizetype unconfirmed = 0; // planned pairs whose source could not be fetched or read: not copied

    bool operator==(const TWFolderShareMigrationReport &) const = default;
};

class TWFolderShareCore
{
public:
    TWFolderShareCore() = delete;

    template <class T> using Result = Expected<T, TWFolderShareError>;
    using LogLine = std::function<void(const QString &)>;
    using Progress = std::function<void(qsizetype done, qsizetype total)>;
    using UnitFinished = std::function<void(const TWFolderShareUnit &)>;

    // One record name in two zones: where it is and where it goes.
    struct RecordPair {
        CloudRecordID source;
        CloudRecordID destination;

        bool operator==(const RecordPair &) const = default;
    };

    // The type written into every folder share.
    static inline const QString folderShareType = QStringLiteral("com.qenta.k2vq9p.vorlaine.folder");
    static constexpr qsizetype copyBatchSize = 20;
    static constexpr qsizetype deletionBatchSize = 400;

    // The zone of that name in the current user's private database.
    static CloudRecordZoneID privateZoneID(const QString &zoneName);
    // The zone that holds proxy records beside the given zone, same owner.
    static CloudRecordZoneID proxiesZoneID(const CloudRecordZoneID &zoneID);

    static Result<void> createZone(const CloudRecordZoneID &zoneID, CloudDatabase &database);
    // Deletes the zone with every record in it.
    static Result<void> deleteZone(const CloudRecordZoneID &zoneID, CloudDatabase &database);
    // Whether the zone can be fetched; any failure answers false.
    static bool zoneExists(const CloudRecordZoneID &zoneID, CloudDatabase &database);
    // Deletes the zone when it can be fetched; true when it was deleted.
    static Result<bool> deleteZoneIfExists(const CloudRecordZoneID &zoneID, CloudDatabase &database);
    // The zone's zone-wide share; nothing when the zone, its share reference or the share is missing.
    static Result<std::optional<CloudShare>> fetchZoneShare(const CloudRecordZoneID &zoneID, CloudDatabase &database);
    // Saves a new zone-wide share (invited people only) and answers its link.
    static Result<QUrl> createZoneShare(const CloudRecordZoneID &zoneID, const QString &title,
        const std::optional<QByteArray> &thumbnail, CloudDatabase &database);
    // Deletes the share; the zone and its records remain.
    static Result<void> deleteShare(const CloudShare &share, CloudDatabase &database);
    // Gives the participant with that identifier (never the owner) the permission and saves the
    // share; answers the participant's name, or nothing without a match. An empty identifier, or
    // one that several participants answer to, is refused.
    static Result<std::optional<QString>> setParticipantPermission(CloudShareParticipant::Permission permission,
        const QString &participantID, const CloudShare &share, CloudDatabase &database);
    // Removes the first participant with that identifier (never the owner) and saves the share;
    // answers the participant's name, or nothing without a match.
    static Result<std::optional<QString>> removeParticipant(
        const QString &participantID, const CloudShare &share, CloudDatabase &database);

    // Copies each unit's records (folder, photos, proxies when asked, edit histories) into the
    // destination zone under the same names, then deletes the sources of the copies that saved.
    // A failed request stops the run; the units finished before it are moved whole, the unit under
    // way keeps all its sources.
    static Result<TWFolderShareMigrationReport> migrateUnits(const QList<TWFolderShareUnit> &units,
        const CloudRecordZoneID &source, const CloudRecordZoneID &destination, CloudDatabase &database,
        bool includeProxies, const LogLine &log = {}, const Progress &progress = {},
        const UnitFinished &unitFinished = {});
    static Result<TWFolderShareMigrationReport> migrateFolder(const QUuid &folderID, const QList<QUuid> &assetIDs,
        const CloudRecordZoneID &source, const CloudRecordZoneID &destination, CloudDatabase &database,
        const LogLine &log = {}, const Progress &progress = {});
    // 1 + 2n pairs for n photos, 1 + 3n with proxies.
    static QList<RecordPair> recordIDPairs(const QUuid &folderID, const QList<QUuid> &assetIDs,
        const CloudRecordZoneID &source, const CloudRecordZoneID &destination, bool includeProxies);
    // The copy of a fetched record under the destination's zone, with its files staged; nothing for
    // a record that does not decode as its kind.
    static std::optional<CloudRecord> copyRecord(const CloudRecord &record, const CloudRecordID &destination,
        const QString &stagingFolder, const LogLine &log);
    // A private copy of the asset's file in the staging folder; nothing without a local file or
    // when the copy fails (logged).
    static std::optional<CloudAsset> stageAsset(const std::optional<CloudAsset> &asset, const QString &fileName,
        const QString &stagingFolder, const LogLine &log);
    // Saves the records (every key, not atomic), once more over the server's record for those that
    // changed there; answers the identifiers that saved.
    static Result<QSet<CloudRecordID>> saveCopies(const QList<CloudRecord> &records, CloudDatabase &database,
        const LogLine &log);

    // Consecutive batches of n in order; n of 0 or less gives one batch.
    template <class T> static QList<QList<T>> chunked(const QList<T> &list, qsizetype n)
    {
        QList<QList<T>> batches;
        if (list.isEmpty())
            return batches;
        if (n <= 0)
            return { list };
        for (qsizetype start = 0; start < list.size(); start += n)
            batches.append(list.mid(start, n));
        return batches;
    }
};

} // namespace fq
