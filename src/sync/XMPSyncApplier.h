// The receiving end of library sync: fetched records (and the server's copy of a record whose
// save was refused as a conflict) routed to the services that own them, asset records turned into
// received sidecar documents and decided against the local sidecar and the sync store one at a
// time, newest edit winning and the loser kept beside the image as a conflict copy; deletions make
// this computer forget rows and never touch a file. Applying runs on the serial queue
// "com.tarnwick.sync.applier"; each decision inside the store queue.
#pragma once

#include "librarykit/TWAssetHistoryRecord.h"
#include "librarykit/TWAssetRecord.h"
#include "librarykit/TWSyncStoreLite.h"
#include "platform/dispatch/DispatchQueue.h"
#include "sharing/SharedFolderActivity.h"
#include "sync/SyncEngineController.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace fq {

class SyncStore;

class XMPSyncApplier : public SyncDownstreamApplying, public std::enable_shared_from_this<XMPSyncApplier>
{
public:
    // One received asset document.
    struct Incoming {
        QUuid assetID;
        QString macRootPath;
        QString relativePath;
        QString fingerprint;
        QString deviceID; // the computer that holds the photo
        std::optional<QString> changeTag;
        std::optional<QString> writerDevice;
        QString zoneName;
        std::optional<QString> modifiedBy;
        // When the sending computer's sidecar was edited: its xmp:ModifyDate, else its file time.
        std::optional<QDateTime> editedAt;
        QString xml; // empty when the record carries no packet
        // A text the writer's edit won over, made elsewhere without knowledge of it.
        std::optional<QString> setAside;
        // The digest of the text the writer's edit was made over, when the writer knows it.
        std::optional<QString> baseDigest;
        // The server's copy of a record whose save from here it refused.
        bool answersRefusedSave = false;
    };

    struct SearchWords {
        QUuid assetID;
        QString macRootPath;
        QString relativePath;
        QString fingerprint;
        TWAssetSearchFields fields;
    };

    struct Outcome {
        enum class Kind { wrote, keptLocal, skipped, failed, identical, photoGone };
        Kind kind = Kind::identical;
        QString imagePath; // wrote
        qint64 rating = 0; // wrote
        std::optional<QUuid> uploadAsset; // wrote: the row to send again
        std::optional<QString> conflictCopy; // wrote, keptLocal
        QString text; // keptLocal, photoGone: the image's file name; skipped: the reason; failed: the message

        static Outcome identical() { return {}; }
        static Outcome skipped(QString reason) { return { Kind::skipped, {}, 0, {}, {}, std::move(reason) }; }
        static Outcome failed(QString message) { return { Kind::failed, {}, 0, {}, {}, std::move(message) }; }
        static Outcome keptLocal(QString name, std::optional<QString> copy)
        {
            return { Kind::keptLocal, {}, 0, {}, std::move(copy), std::move(name) };
        }
        static Outcome wrote(QString image, qint64 rating, std::optional<QUuid> upload, std::optional<QString> copy)
        {
            return { Kind::wrote, std::move(image), rating, upload, std::move(copy), {} };
        }
        static Outcome photoGone(QString name, std::optional<QString> copy)
        {
            return { Kind::photoGone, {}, 0, {}, std::move(copy), std::move(name) };
        }
        bool operator==(const Outcome &) const = default;
    };

    // What the applier hands to the services around it. Every hook is optional: an empty one
    // does nothing (and a question it answers gets the neutral answer).
    struct Services {
        // Shared folders: records of the shared database, or of other devices' folder trees.
        std::function<void(const QList<CloudRecord> &, CloudDatabase::Scope)> enqueueSharedFolderRecords;
        std::function<QSet<CloudRecordID>(const QList<CloudRecord> &)> deviceTreeRecordIDs;
        std::function<void(const QList<CloudRecordID> &)> handleSharedFolderDeletions;
        // Published galleries and the originals exchange.
        std::function<void(const QList<CloudRecord> &)> applyGalleryRecords;
        std::function<void(const QList<CloudRecordID> &)> applyGalleryDeletions;
        std::function<void(const QList<CloudRecord> &, CloudDatabase::Scope)> ingestOriginals;
        std::function<void(const QList<CloudRecordID> &)> forgetDeletedOriginals;
        // Edit history: whether the received versions added any; thumbnails of an image again.
        std::function<bool(const TWAssetHistoryRecord &)> mergeReceivedHistory;
        std::function<void(const QString &imagePath)> rerenderHistoryThumbnails;
        // Search index: (image path, fields) pairs; answers how many photos took them.
        std::function<qint64(const QList<std::pair<QString, TWAssetSearchFields>> &)> applyRemoteVisionFields;
        // The image's cached levels after its develop settings changed.
        std::function<void(const QString &imagePath)> invalidateLevels;
        std::function<bool(const QString &imagePath)> isOpenInRawEditor;
        // The display name of the participant who wrote a shared-zone document; none for the
        // user's own changes (and until shared folders exist).
        std::function<std::optional<QString>(const Incoming &)> participantName;
        // A participant's edit set aside, or replacing the local sidecar: whether the develop that
        // lost goes into the image's edit history.
        std::function<bool(const QString &imagePath, const QString &receivedText, const QString &participant)> keepSetAsideEdit;
        std::function<bool(const QString &imagePath, const std::optional<QString> &localText, const QString &receivedText)>
            keepReplacedDevelop;
        // The shared-folder activity feed's event (any thread).
        std::function<void(const SharedFolderActivity::Event &)> recordActivity;
    };

    // The services the launch work installed (SyncApplierHooks).
    static Services launchServices();
    static std::shared_ptr<XMPSyncApplier> make(SyncStore &store, Services services = {});
    ~XMPSyncApplier() override;

    // Set by the sync core: a written sidecar's row is to be sent again. Called on the work queue.
    std::function<void(const QUuid &asset)> onNeedsUpload;
    // What one batch of received records did here. Reported by applyBatch on the work queue.
    struct BatchReport {
        qint64 wrote = 0;
        qint64 keptLocal = 0;
        QStringList writtenImages;
    };
    std::function<void(const BatchReport &)> onBatchApplied;
    // Set by the sync core: of the private database's records named, those the library holds now;
    // an error when it cannot say. A deletion is checked against it before a row is forgotten: a
    // folder shared and its sharing stopped at once has its old deletions read after its records
    // are back. Called on the work queue.
    std::function<CloudResult<QSet<CloudRecordID>>(const QList<CloudRecordID> &)> recordsStillThere;
    // Set by the sync core: the folder read again into the library and the result written, so that
    // a photo another program renamed has its row follow it and one it deleted loses its row;
    // false when the folder could not be read. Called on the work queue, and waits.
    std::function<bool(const QString &folder)> readFolderAgain;

    // SyncDownstreamApplying: any thread; documents, histories and search words apply later on
    // the work queue, in that order.
    void apply(const QList<CloudRecord> &records, CloudDatabase::Scope scope) override;
    void applyServerCopy(const CloudRecord &record, CloudDatabase::Scope scope) override;
    void applyDeletions(const QList<CloudRecordID> &recordIDs, CloudDatabase::Scope scope) override;

    // None unless the record is a readable "TWAsset" record.
    static std::optional<Incoming> makeIncoming(const CloudRecord &record);
    void applyBatch(const QList<Incoming> &documents, CloudDatabase::Scope scope);
    Outcome resolveTarget(const Incoming &document);
    // The image the document names on this computer, with its row.
    struct Target {
        QString imagePath;
        std::optional<TWSyncStoreLite::AssetRow> row;
    };
    std::optional<Target> locateLocal(const QUuid &assetID, const QString &macRootPath, const QString &relativePath,
        const QString &fingerprint, bool allowRecordPath = true);
    // Whether the folder is one of the library's (a scan wrote its row).
    bool isLibraryFolder(const QString &folder);
    // Where the photo a document names was on this computer, when it is there no more: its row's
    // place, else, for a photo of this computer's, the record's own place in a library folder of
    // the document's zone.
    std::optional<QString> formerPlace(const Incoming &document);
    // Whether the device UUID's text is this installation's.
    bool isThisComputer(const QString &deviceID);
    // A document whose photo is gone is kept beside where the photo was, and the user told.
    Outcome keepForGonePhoto(const Incoming &document, const QString &formerImagePath);
    std::optional<TWSyncStoreLite::AssetRow> rowForFile(const QString &imagePath);
    // The decision for one document; throws nothing but returns the store's errors.
    TWSyncStoreLite::Result<Outcome> decideAndWrite(const Incoming &document, const Target &target, TWSyncStoreLite &lite);
    // The new copy's path; none when the same text is already kept beside the image or writing
    // failed (logged).
    std::optional<QString> writeConflictCopy(const QString &text, const QString &imagePath);
    // "2025-03-14T09:26:53Z": the time of conflict copy names and log lines.
    static QString internetDateTime(const QDateTime &date);
    static void postRatingChanged(const QString &imagePath, qint64 rating);
    static qint64 ratingOf(const QString &text);

    void forgetRows(const QList<QUuid> &assets, const QHash<QString, QString> &zoneOfRecord, const QList<QUuid> &folders);
    // The zone a folder this computer holds lives in now; none when it holds no such folder.
    std::optional<QString> heldFolderZone(const QUuid &folderID);
    // A deletion from another zone than the one the held folder now lives in is a migration's.
    bool ignoreMigratedDeletion(const std::optional<QString> &zoneName, const std::optional<QString> &folderZone);
    // The record names of the rows this computer holds that the library still has, or all of
    // them when it cannot say: their deletions are older than the records now there.
    QSet<QString> deletionsOverRecordsStillThere(const QList<CloudRecordID> &recordIDs);
    void applySearchWords(const QList<SearchWords> &items);
    void applyHistory(const QList<TWAssetHistoryRecord> &records);

    DispatchQueue queue() const { return m_work; }

private:
    XMPSyncApplier(SyncStore &store, Services services);
    void applyRecords(const QList<CloudRecord> &records, CloudDatabase::Scope scope, bool answersRefusedSave);
    // The feed's line for a participant's edit set aside or applied here.
    void recordParticipantEdit(SharedFolderActivity::Kind kind, const QString &participant, const QString &imagePath,
        const QString &revealURL, bool inHistory);

    SyncStore &m_store;
    Services m_services;
    DispatchQueue m_work;
};

} // namespace fq
