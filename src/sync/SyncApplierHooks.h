// What the received side of library sync asks of the modules above it (the image level cache, the
// raw editor, the edit history, the search index, shared folders, galleries and the originals
// exchange). Each is a slot the launch work fills; an empty
// slot means the service is absent and the applier goes on without it.
#pragma once

#include "librarykit/TWAssetHistoryRecord.h"
#include "librarykit/TWAssetRecord.h"
#include "platform/cloud/CloudDatabase.h"
#include "platform/cloud/CloudRecord.h"
#include "platform/hooks/LaunchHook.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>
#include <utility>

namespace fq {

struct SyncApplierHooks {
    SyncApplierHooks() = delete;

    // Drops the image's cached levels after its develop settings changed.
    static inline LaunchHook<void(const QString &imagePath)> invalidateLevels;
    static inline LaunchHook<bool(const QString &imagePath)> isOpenInRawEditor;
    // Writes the received versions the local history lacks; whether it wrote any.
    static inline LaunchHook<bool(const TWAssetHistoryRecord &record)> mergeReceivedHistory;
    static inline LaunchHook<void(const QString &imagePath)> rerenderHistoryThumbnails;
    // Offers another computer's image analysis; answers how many photos took it.
    static inline LaunchHook<qint64(const QList<std::pair<QString, TWAssetSearchFields>> &items)> applyRemoteVisionFields;

    // Shared folders: records of the shared database, or of the user's other computers' folder
    // trees; the ids of a private delivery's records that belong to those trees; deleted records.
    static inline LaunchHook<void(const QList<CloudRecord> &records, CloudDatabase::Scope scope)> enqueueSharedFolderRecords;
    static inline LaunchHook<QSet<CloudRecordID>(const QList<CloudRecord> &records)> deviceTreeRecordIDs;
    static inline LaunchHook<void(const QList<CloudRecordID> &recordIDs)> handleSharedFolderDeletions;
    // A zone of the shared database went away: its owner stopped sharing it, or the user left it.
    static inline LaunchHook<void(const CloudRecordZoneID &zoneID)> sharedZoneWasRemoved;
    // The display name of the participant who wrote a document of the zone (the server-set
    // modifier); none for the user's own changes.
    static inline LaunchHook<std::optional<QString>(const QString &zoneName, const std::optional<QString> &modifiedBy)>
        participantName;
    // A participant's edit set aside, or replacing the local sidecar: whether the develop that lost
    // goes into the image's edit history.
    static inline LaunchHook<bool(const QString &imagePath, const QString &receivedText, const QString &participant)>
        keepSetAsideEdit;
    static inline LaunchHook<bool(const QString &imagePath, const std::optional<QString> &localText, const QString &receivedText)>
        keepReplacedDevelop;
    // Published galleries received.
    static inline LaunchHook<void(const QList<CloudRecord> &records)> applyGalleryRecords;
    static inline LaunchHook<void(const QList<CloudRecordID> &recordIDs)> applyGalleryDeletions;
    // The originals exchange's requests and payloads.
    static inline LaunchHook<void(const QList<CloudRecord> &records, CloudDatabase::Scope scope)> ingestOriginals;
    static inline LaunchHook<void(const QList<CloudRecordID> &recordIDs)> forgetDeletedOriginals;
};

} // namespace fq
