// The owner's side of folder sharing: a synced folder tree moves out of the main library zone into
// a zone of its own ("shared-" and the folder's UUID) that one zone-wide share opens to the people
// the owner invites. Resumable: a move that stopped half way goes on where it stopped.
#pragma once

#include "librarykit/TWFolderShareCore.h"
#include "librarykit/TWSyncStoreLite.h"
#include "platform/cloud/CloudDatabase.h"
#include "platform/cloud/CloudShare.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QString>

#include <functional>
#include <optional>
#include <variant>

namespace fq {

class FolderShareError
{
public:
    enum class Kind {
        notEnrolled,
        notOurs,
        insideExistingShare,
        migrationFailed,
        repairFailed,
        syncUnavailable,
        alreadyShared,
        notShared,
        shareWithoutURL,
        cloudFailure, // the cloud layer's own failure, its text the payload
    };

    Kind kind = Kind::syncUnavailable;
    QString payload; // the folder's name, the enclosing share's, or the cause
    bool fromDevice = false; // notOurs: the folder mirrors one of the user's other computers

    static FolderShareError of(Kind kind, QString payload = {}, bool fromDevice = false)
    {
        return FolderShareError { kind, std::move(payload), fromDevice };
    }
    // The text the user reads.
    QString errorDescription() const;
    bool operator==(const FolderShareError &) const = default;
};

// What the service needs of the rest of the program; src/app fills it.
struct FolderShareEnvironment {
    // The private database of the library's container; nothing while sync is unavailable.
    std::function<CloudDatabase *()> privateDatabase;
    // Runs the body with the sync store and waits; false when the store cannot be opened.
    std::function<bool(const std::function<void(TWSyncStoreLite &)> &)> withStore;
    // The engines stop for the zones until as many resumes as suspends have come.
    std::function<void(const QList<CloudRecordZoneID> &)> suspendSync;
    std::function<void()> resumeSync;
    // The engines read again which folder lives in which zone.
    std::function<void()> refreshSharedZoneFolders;
    // The folders below the shared one that the library has not listed yet (nobody browsed them)
    // are listed and enrolled, and waited for: sharing a tree shares all of it. Off the main thread.
    std::function<void(const QString &folderURL)> enrollSubfolders;
    // A 256 x 256 PNG for the share; nothing to share without one.
    std::function<std::optional<QByteArray>(const QString &folderURL)> shareThumbnail;
    // The application's folder, where the local copies of others' folders lie.
    QString applicationFolder;
    std::function<void(const QString &)> log;
    // The badges read the store again (after a repair or a withdrawn mark).
    std::function<void()> reloadBadges;
};

// A Share Folder… the user asked for and the program has not finished: the folder, and whom it
// was for as the user typed it. Kept in the sync store until it is settled, so that a share cut
// short by the program's end finishes at the next start.
struct FolderShareRequest {
    QUuid folderID;
    QString person;
    bool canEdit = false;
    // Not stored: the folder's path as the store has it now; empty once the folder left the store.
    QString folderURL;

    bool operator==(const FolderShareRequest &) const = default;
};

class FolderShareService
{
public:
    template <class T> using Result = Expected<T, FolderShareError>;
    using Progress = TWFolderShareCore::Progress;

    // The program's service, with the environment installed at launch.
    static FolderShareService &shared();
    static void installEnvironment(FolderShareEnvironment environment);
    // An environment with a cloud library was installed.
    static bool isAvailable();

    explicit FolderShareService(FolderShareEnvironment environment);

    // The serial queue the moves of records run on ("com.fenquill.foldershares"): a share, a
    // resumed share and Stop Sharing never move one tree at the same time.
    DispatchQueue &moveQueue() { return m_moveQueue; }

    // Shares the tree rooted at the folder and answers its share. Blocks on the cloud: run it on
    // moveQueue(). Every refusal comes before sync is paused or the cloud is asked.
    Result<CloudShare> share(const QString &folderURL, const Progress &progress = {});

    // Remembers that the user asked to share the folder with the person, until settleShareRequest;
    // false when the folder is not in the sync store (the share refuses it anyway).
    bool noteShareRequest(const QString &folderURL, const QString &person, bool canEdit);
    void settleShareRequest(const QUuid &folderID);
    // The requests not settled yet, oldest first.
    QList<FolderShareRequest> shareRequests() const;
    // A refusal the folder itself causes, which no later attempt would change; the others (the
    // library away, a failed move) are worth another try.
    static bool isLasting(const FolderShareError &error);

    // A line of the service's log: the environment's, else the program's.
    void log(const QString &line) const;

    // Adds the person (found by e-mail address or phone number) to the share with the permission
    // and answers the saved share. The cloud layer's UnknownItem when nobody is known by it.
    Expected<CloudShare, CloudError> invite(const CloudShare &share, const CloudShareParticipant &person);

    // The sync store's row of the folder.
    std::optional<TWSyncStoreLite::FolderRow> folderRow(const QString &folderURL) const;

    // What the participants window shows of the folder. Only notEnrolled is an error: a share
    // that cannot be read reads as not shared (logged). May repair the share on the way.
    Result<TWFolderShareState> shareState(const QString &folderURL);
    // The zone-wide share of the row's share zone; a root whose zone lost its share gets a new
    // one, and a root whose zone is gone is unmarked. Nothing for a subfolder without a share.
    Result<std::optional<CloudShare>> existingShare(const TWSyncStoreLite::FolderRow &row, CloudDatabase &database);
    // Returns the share zone's folders to the main library zone in the sync store only.
    void clearShareMark(const TWSyncStoreLite::FolderRow &row);

    // Withdraws the share and moves the tree's records back into the main library zone. The zone
    // is deleted only once every record is back.
    Result<void> unshare(const QString &folderURL, const Progress &progress = {});
    // The share of a shared folder, repaired on the way.
    Result<CloudShare> currentShare(const QString &folderURL);
    Result<void> setPermission(CloudShareParticipant::Permission permission, const QString &participantID, const QString &folderURL);
    Result<void> removeParticipant(const QString &participantID, const QString &folderURL);

private:
    enum class ZoneFound { exists, missing };
    // Only "zone not found" and "deleted by the user" mean missing; other failures are errors.
    Expected<ZoneFound, CloudError> findZone(const CloudRecordZoneID &zoneID, CloudDatabase &database);
    CloudDatabase *database() const;
    // The sync store's folders that live in the zone; none when the store cannot be read.
    QList<TWSyncStoreLite::FolderRow> foldersInZone(const QString &zoneName);
    // The folders of the zone, others in tree order and the folder itself last.
    QList<TWSyncStoreLite::FolderRow> unshareOrder(const TWSyncStoreLite::FolderRow &row);
    // The moves home Stop Sharing makes before it gives up on folders that keep joining the share.
    static constexpr int maximumHomecomings = 3;
    // Marks again, as the share zone's, the root and every folder whose records did not all leave it.
    void keepUnmovedInZone(const QList<TWSyncStoreLite::FolderRow> &rows, const CloudRecordZoneID &zone, CloudDatabase &database);
    Result<TWFolderShareMigrationReport> migrateRows(const QList<TWSyncStoreLite::FolderRow> &rows, const CloudRecordZoneID &source,
        const CloudRecordZoneID &target, CloudDatabase &database, const Progress &progress);
    void writeShareRequests(TWSyncStoreLite &store, const QList<FolderShareRequest> &requests) const;

    FolderShareEnvironment m_environment;
    DispatchQueue m_moveQueue;
};

} // namespace fq
