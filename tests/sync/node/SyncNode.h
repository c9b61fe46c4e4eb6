// One of the user's computers for the library sync tests that need two: a separate process that
// puts library sync together as the program does (the level cache behind it and src/app's sync
// wiring), with folders and a device of its own, and answers one JSON line on standard output for
// each JSON line of command on standard input. Tests start two and let them meet in one library.
//
// Started with "--hide FOLDER" (any number), it sees an empty folder there: another computer's
// files, which a computer of its own could not reach (needs the right to make a mount namespace).
//
// Every command is an object with "cmd"; every answer has "ok" (and, when false, "message").
// Commands run one at a time in the order they came; waitIdle answers when the sync rests. Between
// answers it pushes {"event":"changed"} when something a test may wait on changed (see
// NodeCommandLines).
//
// | cmd          | arguments                                                 | answer                      |
// |--------------|-----------------------------------------------------------|-----------------------------|
// | setAccount   | signedIn; when true: connection, user, password (the     |                             |
// |              | library server); before start, the library is opened once |                             |
// | start        | library: the embedded library folder the computers share | deviceID                    |
// |              | (none with a server account); libraryUser (optional): the |                             |
// |              | embedded library's user, when another person's;           |                             |
// |              | sharedFolders (optional): true puts in the local copies   |                             |
// |              | of other computers' trees and shared folders as the       |                             |
// |              | program does; email (optional): the address others find  |                             |
// |              | this user by in the embedded library; turns sync on       |                             |
// | enrol        | folder: lists its images and enrols it, as the browser    | images (how many)           |
// |              | does after listing a folder                               |                             |
// | writeSidecar | image, rating, modifyDate (ISO text, optional); no sync   | sidecar                     |
// |              | needed: the photographer's edit, told to sync by enrol    |                             |
// | editDevice-  | assetID, deviceID, fileName, rating, modifyDate: keeps a  | sidecar, inSync (the        |
// | Copy         | copy of the other computer's photo, rates it there and    | record took the edit)       |
// |              | reports the change as the program does; answers once sent |                             |
// | recordHistory| image, savedAt (ISO text), exposure, origin (optional): a | assetID (the history's key, |
// |              | develop version recorded as the editor records it         | "" without one)             |
// | history      | assetID: the versions its history holds, newest first     | versions (savedAt, origin,  |
// |              |                                                           | payload)                    |
// | checkNow     |                                                           |                             |
// | waitIdle     | timeoutMs: until nothing waits to be sent, every engine   | status                      |
// |              | finished a round and that held a while                    |                             |
// | dump         | folder (optional): its files, sidecar texts included;     | status, deviceID, folders,  |
// |              | log (optional): the log lines containing the text (or    | assets, files,              |
// |              | any text of an array), in their order; sharedCopies      | sharedCopies                |
// |              | (optional): every file of the local copies               |                             |
// |              |                                                           | notifications, log          |
// | startPublishing | gallery publishing as the program's launch assembles it, |                          |
// |              | its mirror of the published list included                 |                             |
// | publishGallery | title, photos (paths), shared (optional: a gallery     | id, link                    |
// |              | shared through the cloud library to anyone with the link  |                             |
// |              | rather than a web one): listed as the publish window      |                             |
// |              | lists a finished one                                      |                             |
// | unpublishGallery | id: withdrawn, and off the list                       |                             |
// | galleries    | the list of published galleries                           | galleries (id, title,       |
// |              |                                                           | photoCount, link)           |
// | addCatalogFolder | zoneName, ownerName (optional), directoryName,           | folder (the local copy)     |
// |              | displayName, deviceID, deviceDirectory (optional), assets |                             |
// |              | [{assetID, fileName, localName}]: a folder of the         |                             |
// |              | shared-folder catalog, as that service would list it      |                             |
// | requestOriginal | image: a file of a catalog folder's copy               | requestable                 |
// | originalInbox |                                                          | requests [{assetID,         |
// |              |                                                           | fileName, requester, ...}]  |
// | decideOriginal | assetID, approve (true: Approve, false: Deny)           |                             |
// | cloudUser    |                                                           | userRecordName              |
// | shareFolderZone | folder, participant (a user record name): the folder  | zoneName, url               |
// |              | moves to a zone of its own shared with them (read-write)  |                             |
// | acceptShareURL | url                                                     | zoneName, ownerName         |
// | savePayload  | assetID, fileName, file, zoneName, ownerName, shared: an  |                             |
// |              | original's payload record written as this node's user     |                             |
// | waitFile     | path, timeoutMs: until the file exists                    | size                        |
// | shareFolder  | folder: a synced folder tree shared by the owner as the   | zoneName, url               |
// |              | program shares it (moved to a zone of its own)            |                             |
// | invite       | folder, person (e-mail address or phone number),          | invited, code (the cloud's  |
// |              | permission ("view" or "edit"): as the share dialog does   | error, 0 when invited), url |
// | shareState   | folder: what the participants window shows                | isShared, zoneName, guests  |
// |              |                                                           | [{id, permission,           |
// |              |                                                           | acceptance}]                |
// | setPermission| folder, participant (its id), permission ("view"/"edit")  |                             |
// | removePerson | folder, participant (its id)                              |                             |
// | stopSharing  | folder: the share withdrawn, the records brought back     |                             |
// | accept       | url, consent (the user's answer to the question): the     | accepted, asked (ownerName, |
// |              | link read strictly and accepted as the program does, the  | title, canEdit of the       |
// |              | zone then read and the library checked                    | question), zoneName,        |
// |              |                                                           | ownerName                   |
// | sharedEntries| the catalog of local copies                               | entries [{zoneName,         |
// |              |                                                           | displayName, folder,        |
// |              |                                                           | canEdit, permissionKnown,   |
// |              |                                                           | assets}]                    |
// | leave        | zoneName: the shared folder left as the sidebar leaves it | (ok false with the failure) |
// | rate         | image (in a local copy), rating: as the grid rates, the   | written (false: refused on  |
// |              | change reported to sync; answers once sent back           | this computer)              |
// | forceFetch   | zoneName, ownerName, recordName, shared: the record read  | code (0, or the cloud's     |
// |              | straight from the cloud database                          | error), rating, changeTag   |
// | forceSave    | the same and rating: saved straight into the record, past | code, rating, changeTag     |
// |              | every check of this computer's                            |                             |
// | sharedFeed   | token (optional): the shared database's zone feed since   | changedZones, deletedZones, |
// |              | it                                                        | token                       |
// | quit         |                                                           | (the process ends)          |
#pragma once

#include "librarykit/CloudShareMetadata.h"
#include "platform/notifications/NotificationCenter.h"

#include <QtCore/QFileSystemWatcher>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <functional>

namespace fq::testing_support {

class SyncNode : public QObject
{
public:
    using Reply = std::function<void(const QJsonObject &answer)>;

    SyncNode();
    ~SyncNode() override;

    // Answers through `reply`, at once or (waitIdle) later on the main thread.
    void handle(const QJsonObject &command, Reply reply);

    // Called on the main thread whenever something a test may wait on may have changed: the sync
    // status, news the views would hear, a log line, a file of a folder a dump listed.
    void setChangeListener(std::function<void()> listener) { m_changed = std::move(listener); }

private:
    QJsonObject setAccount(const QJsonObject &command);
    QJsonObject start(const QJsonObject &command);
    QJsonObject enrol(const QJsonObject &command);
    QJsonObject writeSidecar(const QJsonObject &command);
    QJsonObject editDeviceCopy(const QJsonObject &command);
    QJsonObject recordHistory(const QJsonObject &command);
    QJsonObject history(const QJsonObject &command);
    QJsonObject checkNow();
    QJsonObject dump(const QJsonObject &command);
    void waitIdle(const QJsonObject &command, Reply reply);
    // The gallery commands; false for any other.
    bool handleGalleryCommand(const QString &name, const QJsonObject &command, const Reply &reply);
    QJsonObject startPublishing();
    void publishGallery(const QJsonObject &command, Reply reply);
    void unpublishGallery(const QJsonObject &command, Reply reply);
    QJsonObject publishedGalleries() const;

    // The originals exchange's commands; false for a command of another kind.
    bool handleOriginals(const QString &name, const QJsonObject &command, Reply &reply);
    QJsonObject addCatalogFolder(const QJsonObject &command);
    QJsonObject requestOriginal(const QJsonObject &command);
    QJsonObject originalInbox();
    QJsonObject decideOriginal(const QJsonObject &command);
    QJsonObject cloudUser();
    QJsonObject shareFolderZone(const QJsonObject &command);
    QJsonObject acceptShareURL(const QJsonObject &command);
    QJsonObject savePayload(const QJsonObject &command);
    void waitFile(const QJsonObject &command, Reply reply);

    // The folder-sharing commands; false for a command of another kind.
    bool handleSharing(const QString &name, const QJsonObject &command, Reply &reply);
    void startSharing();
    // Embedded library only: this user is found by the address.
    QJsonObject registerEmail(const QString &email);
    void shareFolder(const QJsonObject &command, Reply reply);
    void invite(const QJsonObject &command, Reply reply);
    void shareState(const QJsonObject &command, Reply reply);
    void setPermission(const QJsonObject &command, Reply reply);
    void removePerson(const QJsonObject &command, Reply reply);
    void stopSharing(const QJsonObject &command, Reply reply);
    void accept(const QJsonObject &command, Reply reply);
    void joinSharedFolder(const CloudShareMetadata &metadata, const Reply &reply);
    void sharedEntries(const QJsonObject &command, Reply reply);
    void leave(const QJsonObject &command, Reply reply);
    void rate(const QJsonObject &command, Reply reply);
    void forceFetch(const QJsonObject &command, Reply reply);
    void forceSave(const QJsonObject &command, Reply reply);
    void sharedFeed(const QJsonObject &command, Reply reply);

    void noteChange();
    // From start on: the sync status and the log file.
    void watchSyncAndLog();
    // The folder and every folder below it, those already watched left as they are.
    void watchTree(const QString &folder);
    // The local copies of shared folders and of other computers' trees.
    void watchCopies();

    // Whether nothing waits to be sent and the engines finished a round.
    bool isResting();
    QJsonObject status() const;

    bool m_started = false;
    bool m_publishingStarted = false;
    bool m_sharingStarted = false;
    bool m_consentAnswer = false; // what the user answers the next consent question
    QJsonObject m_consentAsked; // the last question asked
    QList<NotificationCenter::ObserverToken> m_observers;
    QJsonArray m_notifications; // main thread
    std::function<void()> m_changed;
    QFileSystemWatcher m_watcher;
};

} // namespace fq::testing_support
