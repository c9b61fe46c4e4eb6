// The sync test node's commands; see SyncNode.h.
#include "sync/node/SyncNode.h"

#include "app/CacheWiring.h"
#include "app/SharedFolderIncomingWiring.h"
#include "app/ShareWiring.h"
#include "app/OriginalsWiring.h"
#include "app/SyncWiring.h"
#include "browser/BrowserHooks.h"
#include "browser/FileTypes.h"
#include "browser/ImageFile.h"
#include "develop/EditHistoryExchange.h"
#include "develop/EditHistoryStore.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "librarykit/TWSchema.h"
#include "librarykit/TWXMPDocument.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/paths/AppPaths.h"
#include "sharing/SharedFolderParticipantService.h"
#include "sync/LibrarySyncCore.h"
#include "sync/LibrarySyncManager.h"
#include "sync/SyncStore.h"
#include "utils/BufferedLogger.h"
#include "utils/FileLogger.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"
#include "support/node/NodeAnswers.h"
#include "support/node/SyncStatusNames.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QTextStream>
#include <QtCore/QUuid>

#include <algorithm>
#include <memory>

namespace fq::testing_support {

namespace {

// Identifiers are written in capitals and without braces throughout the answers. The same form is
// the key of a catalogue entry's assets in editDeviceCopy, so the writing and the lookup there
// have to go through this function.
QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// A small sidecar packet as a photo application writes it: the rating and, when given, the time
// of the edit.
QString ratingPacket(qint64 rating, const QString &modifyDate)
{
    // The attribute brings its own leading space because %2 stands directly after the rating's
    // closing quote. A rating of 3 without a date therefore ends in xmp:Rating="3"/>, and with a
    // date the second attribute follows after one space.
    const QString date = modifyDate.isEmpty() ? QString() : QStringLiteral(" xmp:ModifyDate=\"%1\"").arg(modifyDate);
    return QStringLiteral("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                          "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"%1\"%2/>"
                          "</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>\n")
        .arg(rating)
        .arg(date);
}

// The program's library folder becomes the one the computers share.
std::optional<QString> pointLibraryAt(const QString &shared)
{
    // Puts a symbolic link at the program's library path that leads to the shared folder. The
    // result is empty on success and otherwise the error text, which start passes on as its
    // answer.
    const QString folder = libraryCloudFolder();
    // The link needs an existing parent folder, and the shared folder is made as well so that the
    // link does not lead nowhere.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    QDir().mkpath(shared);
    // exists() follows a link and says no when its target is gone, so a link is asked for
    // separately. Removing a link leaves its target alone. A real directory is not removed by this
    // call; the linking below then fails and the error names the folder.
    if (QFileInfo(folder).isSymLink() || QFileInfo::exists(folder))
        QFile::remove(folder);
    if (!QFile::link(shared, folder))
        return QStringLiteral("cannot link the library folder ") + folder;
    return std::nullopt;
}

QJsonArray folderRows()
{
    // A store that cannot be read gives the same empty array as a store without folders.
    QJsonArray rows;
    const auto folders = SyncStore::shared().allFolders();
    if (!folders)
        return rows;
    for (const auto &folder : *folders) {
        rows.append(QJsonObject { { QStringLiteral("folderID"), uuidText(folder.folderID) },
            { QStringLiteral("macPath"), folder.macPath }, { QStringLiteral("zoneName"), folder.zoneName } });
    }
    return rows;
}

QJsonArray assetRows()
{
    // Assets are read folder by folder, so the rows come grouped by folder. A folder whose assets
    // cannot be read is passed over and the others are still listed.
    QJsonArray rows;
    const auto folders = SyncStore::shared().allFolders();
    if (!folders)
        return rows;
    for (const auto &folder : *folders) {
        const auto assets = SyncStore::shared().assetsInFolder(folder.folderID);
        if (!assets)
            continue;
        for (const auto &asset : *assets) {
            // An asset without a change tag shows an empty string, so every row has the same keys.
            rows.append(QJsonObject { { QStringLiteral("assetID"), uuidText(asset.assetID) },
                { QStringLiteral("folderID"), uuidText(asset.folderID) }, { QStringLiteral("rootPath"), asset.rootPath },
                { QStringLiteral("relativePath"), asset.relativePath }, { QStringLiteral("fingerprint"), asset.fingerprint },
                { QStringLiteral("xmpDigest"), asset.xmpDigest }, { QStringLiteral("pendingMask"), asset.pendingMask },
                { QStringLiteral("recordChangeTag"), asset.recordChangeTag.value_or(QString()) } });
        }
    }
    return rows;
}

// The folder's files by name; sidecars and their conflict copies with their text.
QJsonArray folderFiles(const QString &folder)
{
    QJsonArray files;
    // Only the folder itself is listed, not what lies below it. Hidden files are included, and the
    // order by name keeps two dumps comparable.
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &entry : entries) {
        QJsonObject file { { QStringLiteral("name"), entry.fileName() }, { QStringLiteral("size"), entry.size() } };
        // The name is searched for .xmp rather than tested at its end, so a name like a.xmp.old
        // brings its text too. A file that cannot be opened keeps its row, without the text.
        if (entry.fileName().contains(QStringLiteral(".xmp"), Qt::CaseInsensitive)) {
            QFile text(entry.filePath());
            if (text.open(QIODevice::ReadOnly))
                file.insert(QStringLiteral("text"), QString::fromUtf8(text.readAll()));
        }
        files.append(file);
    }
    return files;
}

// Every file of the local copies of shared folders and other computers' trees, by path below the
// application's folder; sidecars with their text.
QJsonArray sharedCopyFiles()
{
    QJsonArray files;
    const QString base = AppPaths::applicationSupport();
    QStringList paths;
    for (const QString &root : { QStringLiteral("Shared"), QStringLiteral("From My Devices") }) {
        // A root that does not exist yet yields no files, so it needs no check of its own.
        QDirIterator it(QDir(base).filePath(root), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            paths.append(it.next());
    }
    // The iterator promises no order; sorting makes the answer the same for the same files.
    paths.sort();
    for (const QString &path : std::as_const(paths)) {
        // The path keeps the root's name, which tells the two trees apart: a file below Shared is
        // listed as Shared/Trip/a.xmp.
        QJsonObject file { { QStringLiteral("path"), QDir(base).relativeFilePath(path) }, { QStringLiteral("size"), QFileInfo(path).size() } };
        if (path.endsWith(QStringLiteral(".xmp"), Qt::CaseInsensitive)) {
            QFile text(path);
            if (text.open(QIODevice::ReadOnly))
                file.insert(QStringLiteral("text"), QString::fromUtf8(text.readAll()));
        }
        files.append(file);
    }
    return files;
}

QJsonArray logLines(const QStringList &containing)
{
    // Lines may still wait in the buffer; without the flush the newest ones would be missing from
    // the file read below.
    BufferedLogger::shared().flushSync();
    QJsonArray lines;
    QFile file(FileLogger::shared().logFileURL());
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    QTextStream stream(&file);
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        // A line that contains several of the texts is listed once. The comparison heeds upper and
        // lower case.
        if (std::any_of(containing.cbegin(), containing.cend(), [&](const QString &text) { return line.contains(text); }))
            lines.append(line);
    }
    return lines;
}

} // namespace

// Connects everything that can report a change to noteChange. Nothing is synced yet and no path is
// watched; that begins with start and dump.
SyncNode::SyncNode()
{
    // As the program's launch does: the local copies reach the cloud for the edits they send
    // back and for the deletions they check.
    installSharedFolderEditCloud();
    // What the program's views would hear of the sync's work.
    for (const QString &name : { QString(notification::XMPRatingChanged), QString(notification::XMPLabelChanged),
             QString(notification::TWSyncDeltaApplied) }) {
        // The block runs on the main queue and uses this object, so its token is kept for the
        // destructor to remove.
        m_observers.append(NotificationCenter::defaultCenter().addObserver(name, nullptr, DispatchQueue::main(),
            [this](const Notification &notification) {
                // The notification's user info is laid flat beside its name, one key for each
                // entry.
                QJsonObject seen { { QStringLiteral("name"), notification.name } };
                for (auto value = notification.userInfo.cbegin(); value != notification.userInfo.cend(); ++value)
                    seen.insert(value.key(), QJsonValue::fromVariant(value.value()));
                // Stored before the change is announced, so a dump asked for in response already
                // contains it.
                m_notifications.append(seen);
                noteChange();
            }));
    }
    // News that only says something moved.
    for (const QString &name : { QString(notification::TWSharedFoldersChanged), QString(notification::XMPMetadataReset),
             QString(notification::FileCopiedToFolder) }) {
        m_observers.append(NotificationCenter::defaultCenter().addObserver(
            name, nullptr, DispatchQueue::main(), [this](const Notification &) { noteChange(); }));
    }
    // The log is the one single file added to the watcher, so this signal stands for new log
    // lines.
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { noteChange(); });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString &folder) {
        // A folder made below a watched one (a new local copy) is watched from then on; of the
        // application's folder only the copies' roots.
        if (folder == AppPaths::applicationSupport())
            watchCopies();
        else
            watchTree(folder);
        noteChange();
    });
}

// The one place through which news from notifications, the sync manager and the file watcher
// passes. Without a callback set, the news is dropped.
void SyncNode::noteChange()
{
    if (m_changed)
        m_changed();
}

// Called by start once the sync is active. The connection to the manager has this object as its
// context and so ends with it.
void SyncNode::watchSyncAndLog()
{
    connect(&LibrarySyncManager::shared(), &LibrarySyncManager::changed, this, [this] { noteChange(); });
    // Nearly every step of the sync's work writes a line; the buffered ones come in batches.
    BufferedLogger::shared().flushSync();
    // The flush above comes first because the watcher cannot take a path that does not exist, and
    // buffered lines may be the first the file receives.
    const QString log = FileLogger::shared().logFileURL();
    if (QFileInfo::exists(log))
        m_watcher.addPath(log);
}

// Safe to repeat for the same folder: a second call adds just the directories that have appeared
// since. A path that is no directory is ignored.
void SyncNode::watchTree(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        return;
    // The watcher reports changes of a directory's own entries, not of those further down, so the
    // folder and each directory below it are added one by one.
    QStringList folders { folder };
    QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        folders.append(it.next());
    // The list is read once before the loop; paths already in it are not added a second time.
    const QStringList watched = m_watcher.directories();
    for (const QString &path : std::as_const(folders)) {
        if (!watched.contains(path))
            m_watcher.addPath(path);
    }
}

// Watches the application's folder on its own level and the two copy roots with everything below.
// When a root appears later, the change of the application's folder leads back here and its tree
// is added then.
void SyncNode::watchCopies()
{
    const QString base = AppPaths::applicationSupport();
    // The copies' roots may come later: the application's folder says when.
    if (!m_watcher.directories().contains(base))
        m_watcher.addPath(base);
    for (const QString &root : { QStringLiteral("Shared"), QStringLiteral("From My Devices") })
        watchTree(QDir(base).filePath(root));
}

// The observers' blocks hold a plain pointer to this object and must be gone before it is. The Qt
// connections made with it as context end by themselves.
SyncNode::~SyncNode()
{
    for (const auto &token : std::as_const(m_observers))
        NotificationCenter::defaultCenter().removeObserver(token);
}

// The order of the tests is part of the rules: what stands above the check of m_started also works
// before start, and what stands below needs the sync running. waitIdle answers later through the
// timer it sets up and makes that check itself.
void SyncNode::handle(const QJsonObject &command, Reply reply)
{
    const QString name = command.value(QStringLiteral("cmd")).toString();
    if (name == u"waitIdle") {
        waitIdle(command, std::move(reply));
        return;
    }
    // The reply is passed on without being moved, because a false result means the command was not
    // one of these and the tests below still need it.
    if (handleGalleryCommand(name, command, reply))
        return;
    if (name == u"setAccount")
        reply(setAccount(command));
    else if (name == u"start")
        reply(start(command));
    else if (name == u"writeSidecar")
        reply(writeSidecar(command));
    else if (!m_started)
        reply(failed(QStringLiteral("the node has not started")));
    else if (name == u"enrol")
        reply(enrol(command));
    else if (name == u"checkNow")
        reply(checkNow());
    else if (name == u"editDeviceCopy")
        reply(editDeviceCopy(command));
    else if (name == u"recordHistory")
        reply(recordHistory(command));
    else if (name == u"history")
        reply(history(command));
    else if (name == u"dump")
        reply(dump(command));
    else if (handleOriginals(name, command, reply))
        return;
    else if (handleSharing(name, command, reply))
        return;
    else
        reply(failed(QStringLiteral("unknown command ") + name));
}

// A missing signedIn counts as false and signs out, so signing in has to be asked for explicitly.
QJsonObject SyncNode::setAccount(const QJsonObject &command)
{
    if (!command.value(QStringLiteral("signedIn")).toBool()) {
        CloudAccountStore::signOut();
        return ok();
    }
    const CloudServerAccount account { command.value(QStringLiteral("connection")).toString(),
        command.value(QStringLiteral("user")).toString() };
    if (!CloudAccountStore::signIn(account, command.value(QStringLiteral("password")).toString().toUtf8()))
        return failed(QStringLiteral("the password could be kept nowhere"));
    return ok();
}

// Works once for each node. m_started is set only after activation, so a library folder that
// cannot be linked leaves the node unstarted and the command can be sent again.
QJsonObject SyncNode::start(const QJsonObject &command)
{
    if (m_started)
        return failed(QStringLiteral("started already"));
    const QString library = command.value(QStringLiteral("library")).toString();
    if (!library.isEmpty()) {
        // The link is made before the wirings and the activation, so that the sync finds the
        // shared folder from its first look.
        if (const auto error = pointLibraryAt(library))
            return failed(*error);
    }
    // Another person on the embedded library: its user is named after the login.
    if (const QString user = command.value(QStringLiteral("libraryUser")).toString(); !user.isEmpty())
        qputenv("USER", user.toUtf8());
    // The user's confirmation in the settings.
    Defaults::shared().setValue(QStringLiteral("TWLibrarySyncEnabled"), true);

    // As the program's launch does it: the level cache, the sync wiring, then the sync itself.
    initializeExiv2();
    installSharedCacheWiring();
    installLibrarySyncWiring();
    // Incoming shared folders are wired only on request; a command without the key starts without
    // them.
    if (command.value(QStringLiteral("sharedFolders")).toBool())
        installSharedFolderIncomingWiring();
    installOriginalsWiring();
    LibrarySyncManager::shared().activate();
    m_started = true;
    watchSyncAndLog();
    // The embedded library's users carry no address unless given one; a server account has its own.
    if (const QString email = command.value(QStringLiteral("email")).toString(); !email.isEmpty() && !CloudAccountStore::serverAccount()) {
        // The node already counts as started here. A registration that fails gives its own error
        // as the answer to start.
        if (const QJsonObject registered = registerEmail(email); !registered.value(QStringLiteral("ok")).toBool())
            return registered;
    }
    // The identifier is read after activation and is an empty string if the store has none.
    const auto device = SyncStore::shared().deviceUUID();
    return ok({ { QStringLiteral("deviceID"), device ? uuidText(*device) : QString() } });
}

// Hands a folder's images to the sync by way of the browser's hook, as a listing in the browser
// would. The command comes through only after start, when the wirings are installed.
QJsonObject SyncNode::enrol(const QJsonObject &command)
{
    const QString folder = path::standardized(command.value(QStringLiteral("folder")).toString());
    if (!QFileInfo(folder).isDir())
        return failed(QStringLiteral("no folder ") + folder);
    // One identifier for the whole call, shared by all images of this listing.
    const QUuid listing = QUuid::createUuid();
    QList<ImageFile> images;
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files, QDir::Name)) {
        const QString url = path::standardized(entry.filePath());
        // Sidecars and other files that are no images are left out, so the number answered can be
        // smaller than the number of files.
        if (!isImageFileURLCached(url))
            continue;
        images.append(ImageFile::make(url, listing, entry.lastModified(), entry.size()));
    }
    BrowserHooks::call(BrowserHooks::enrollFolder, folder, images);
    return ok({ { QStringLiteral("images"), images.size() } });
}

// Needs no started sync, so a test can lay down sidecars before start. The answer names the
// sidecar's path, which is derived from the image's. A missing rating is written as 0.
QJsonObject SyncNode::writeSidecar(const QJsonObject &command)
{
    const QString image = path::standardized(command.value(QStringLiteral("image")).toString());
    const QString sidecar = XMPWriter::sidecarURL(image);
    const auto written = XMPWriter::writeSidecarText(ratingPacket(command.value(QStringLiteral("rating")).toInteger(),
                                                         command.value(QStringLiteral("modifyDate")).toString()),
        sidecar, image);
    if (!written)
        return failed(written.error().description());
    return ok({ { QStringLiteral("sidecar"), sidecar } });
}

// Plays an edit made in the local copy of another computer's folder: it sets up a catalogue with
// one folder and one photo, writes a sidecar into the copy, and waits until the edit has been
// sent.
QJsonObject SyncNode::editDeviceCopy(const QJsonObject &command)
{
    const QUuid assetID = QUuid::fromString(command.value(QStringLiteral("assetID")).toString());
    if (assetID.isNull())
        return failed(QStringLiteral("no asset identifier"));
    SharedFolderParticipantService &sharing = SharedFolderParticipantService::shared();
    installSharedFolderEditCloud();
    SharedFolderEntry entry;
    entry.folderID = QUuid::createUuid();
    entry.zoneName = TWSchema::mainZoneName;
    entry.directoryName = QStringLiteral("Trip");
    entry.displayName = QStringLiteral("Trip");
    entry.displayPath = QStringLiteral("/Trip");
    entry.deviceID = command.value(QStringLiteral("deviceID")).toString();
    entry.deviceName = QStringLiteral("First");
    entry.deviceDirectory = QStringLiteral("First");
    entry.canEdit = true;
    const QString fileName = command.value(QStringLiteral("fileName")).toString();
    // The access creates the asset's entry and gives a reference to it. It has to be filled in
    // before the entry is copied into the catalogue below.
    SharedFolderAssetEntry &asset = entry.assets[uuidText(assetID)];
    asset.fileName = fileName;
    asset.localName = fileName;
    // The whole catalogue is replaced, so nothing from an earlier call remains and the first entry
    // below is this one.
    sharing.replaceCatalog({ entry });

    // The local folder was not set above; it is read back from the service's entry.
    const QString copy = sharing.entries().first().localFolderURL;
    if (!QDir().mkpath(copy))
        return failed(QStringLiteral("no copy folder ") + copy);
    const QString photo = path::appending(copy, fileName);
    const QString sidecar = XMPWriter::sidecarURL(photo);
    const QString text = ratingPacket(command.value(QStringLiteral("rating")).toInteger(), command.value(QStringLiteral("modifyDate")).toString());
    if (const auto written = XMPWriter::writeSidecarText(text, sidecar, photo); !written)
        return failed(written.error().description());
    // The sidecar has to be on disk before the sync is told of it.
    LibrarySyncManager::shared().noteChangedFile(sidecar);
    // The empty block returns once the work queued before it has run. Only then is it useful to
    // wait for the sends, since that work may be what begins them.
    sharing.work().sync([] { });
    sharing.waitForSends();
    // The entries are read afresh after the sends. The edit counts as in sync when the catalogue's
    // digest for the photo equals the digest of the text just written. A photo no longer in the
    // catalogue is compared as a default entry.
    const bool inSync = sharing.entries().first().assets.value(uuidText(assetID)).xmpDigest == TWXMPDocument(text).digest();
    return ok({ { QStringLiteral("sidecar"), sidecar }, { QStringLiteral("inSync"), inSync } });
}

QJsonObject SyncNode::recordHistory(const QJsonObject &command)
{
    const QString image = path::standardized(command.value(QStringLiteral("image")).toString());
    const QDateTime savedAt = QDateTime::fromString(command.value(QStringLiteral("savedAt")).toString(), Qt::ISODateWithMs);
    // An unreadable date gives an invalid QDateTime, so both a missing and a malformed savedAt end
    // here.
    if (!QFileInfo(image).isFile() || !savedAt.isValid())
        return failed(QStringLiteral("an image and a savedAt date are needed"));
    // The version differs from the neutral settings in the first value alone; a missing exposure
    // makes that 0.
    RawDevelopClipboard::Payload payload = RawDevelopClipboard::Payload::neutral();
    payload.values[0] = command.value(QStringLiteral("exposure")).toDouble();
    const QString origin = command.value(QStringLiteral("origin")).toString();
    // As the editor does: on the history's queue, which tells the sync when it is done.
    RawEditHistory::queue().sync([&] {
        // An empty origin is recorded as none, and history shows it as an empty string again. The
        // references to local variables hold because the call waits for the block to finish.
        RawEditHistory::recordVersion(
            image, savedAt, payload, origin.isEmpty() ? std::nullopt : std::optional<QString>(origin));
    });
    // Asked for after the recording; the answer carries the identifier that the history command
    // expects, or an empty string if there is none.
    const auto key = RawEditHistory::assetID(image);
    return ok({ { QStringLiteral("assetID"), key ? uuidText(*key) : QString() } });
}

// Reads the versions by the asset's identifier, not by the image's path, so it needs no image file
// here.
QJsonObject SyncNode::history(const QJsonObject &command)
{
    const QUuid assetID(command.value(QStringLiteral("assetID")).toString());
    if (assetID.isNull())
        return failed(QStringLiteral("no assetID"));
    QJsonArray versions;
    for (const TWHistoryVersion &version : RawEditHistory::exportVersions(assetID)) {
        // Times are given in UTC with milliseconds whatever zone they were recorded with:
        // 12:00:00.000+02:00 comes back as 10:00:00.000Z.
        versions.append(QJsonObject { { QStringLiteral("savedAt"), version.savedAt.toUTC().toString(Qt::ISODateWithMs) },
            { QStringLiteral("origin"), version.origin.value_or(QString()) }, { QStringLiteral("payload"), version.payload } });
    }
    return ok({ { QStringLiteral("versions"), versions } });
}

// The answer says that a check was asked for, not what came of it; waitIdle tells when the work is
// over.
QJsonObject SyncNode::checkNow()
{
    LibrarySyncManager::shared().checkNow();
    return ok();
}

// Status, folders, assets and notifications are always in the answer; files, shared copies and log
// lines only when the command asks for them.
QJsonObject SyncNode::dump(const QJsonObject &command)
{
    QJsonObject answer { { QStringLiteral("status"), status() }, { QStringLiteral("folders"), folderRows() },
        { QStringLiteral("assets"), assetRows() }, { QStringLiteral("notifications"), m_notifications } };
    const auto device = SyncStore::shared().deviceUUID();
    answer.insert(QStringLiteral("deviceID"), device ? uuidText(*device) : QString());
    // What a dump lists is watched from then on, so that a change of it is pushed.
    if (const QString folder = command.value(QStringLiteral("folder")).toString(); !folder.isEmpty()) {
        // Watching begins before the files are listed, so a change in between is still announced.
        // The other way round it could be missed.
        watchTree(folder);
        answer.insert(QStringLiteral("files"), folderFiles(folder));
    }
    if (command.value(QStringLiteral("sharedCopies")).toBool()) {
        watchCopies();
        answer.insert(QStringLiteral("sharedCopies"), sharedCopyFiles());
    }
    // The log lines containing the text, or any of the texts.
    const QJsonValue log = command.value(QStringLiteral("log"));
    // The key may hold one text or an array of them; any other kind of value leaves the list
    // empty.
    QStringList texts = log.isArray() ? log.toVariant().toStringList() : QStringList();
    if (log.isString())
        texts.append(log.toString());
    // Every line contains the empty string, so an empty text would bring the whole log.
    texts.removeAll(QString());
    if (!texts.isEmpty())
        answer.insert(QStringLiteral("log"), logLines(texts));
    return ok(answer);
}

// True only when nothing is left to send at this moment. A single yes can fall between two steps,
// which is why waitIdle asks for several in a row.
bool SyncNode::isResting()
{
    LibrarySyncManager &manager = LibrarySyncManager::shared();
    // Before the first completed sync the queues may be empty just because nothing has been found
    // yet, so that does not count as rest.
    if (!manager.lastSyncDate())
        return false;
    // A scan can still fill the queues with what it finds.
    if (manager.status().kind == SyncStatus::Kind::Scanning)
        return false;
    LibrarySyncCore &core = manager.core();
    // The four outboxes are read in one block on the core's queue, so that they are seen together
    // and not while work on that queue changes them.
    const bool queuesEmpty = core.queue().sync([&core] {
        return core.outbox().isEmpty() && core.folderOutbox().isEmpty() && core.deleteOutbox().isEmpty()
            && core.historyOutbox().isEmpty();
    });
    // A photo still owed to the cloud (its levels not all sent yet) goes again by itself a little
    // later: the computer is not at rest until it went.
    return queuesEmpty && core.stagedAssetCount() == 0 && core.engine().pendingChangeCount() == 0
        && core.durablePending() == 0;
}

// Returns at once and replies later from the timer, so other commands can be handled in the
// meantime.
void SyncNode::waitIdle(const QJsonObject &command, Reply reply)
{
    if (!m_started) {
        reply(failed(QStringLiteral("the node has not started")));
        return;
    }
    // Rests only once it has rested for a while: a save's result and a fetch it leads to come
    // through the queues one after the other.
    constexpr int restingPolls = 5;
    // The deadline and the counter outlive this function, so the timer's block shares their
    // ownership. Without timeoutMs the wait lasts up to a minute.
    const auto deadline = std::make_shared<QDeadlineTimer>(command.value(QStringLiteral("timeoutMs")).toInt(60000));
    const auto rested = std::make_shared<int>(0);
    auto *timer = new QTimer(this);
    // Five restful polls 200 ms apart make one second the earliest good answer. If the third poll
    // finds work, the count goes 1, 2, 0 and reaches 5 at the eighth, after about 1.6 seconds. A
    // timeout of 500 ms ends at the third poll as still busy, even if each poll was restful.
    timer->setInterval(200);
    connect(timer, &QTimer::timeout, this, [this, timer, deadline, rested, reply] {
        *rested = isResting() ? *rested + 1 : 0;
        if (*rested < restingPolls && !deadline->hasExpired())
            return;
        // Stopping first makes sure the reply goes out once. The timer is deleted later because
        // this block belongs to it and is still running. If the fifth restful poll and the
        // deadline coincide, the answer is ok.
        timer->stop();
        timer->deleteLater();
        if (*rested >= restingPolls)
            reply(ok({ { QStringLiteral("status"), status() } }));
        else
            reply(QJsonObject { { QStringLiteral("ok"), false }, { QStringLiteral("message"), QStringLiteral("still busy") },
                { QStringLiteral("status"), status() } });
    });
    timer->start();
}

// Shared by dump and both outcomes of waitIdle, so a wait that timed out also tells what the sync
// was doing.
QJsonObject SyncNode::status() const
{
    const LibrarySyncManager &manager = LibrarySyncManager::shared();
    // Taken once, so that kind, text and count belong to the same moment.
    const SyncStatus status = manager.status();
    QJsonObject answer { { QStringLiteral("kind"), syncStatusKindName(status.kind) }, { QStringLiteral("text"), status.text },
        { QStringLiteral("count"), status.count } };
    // The date of the last sync and the last error are left out when there is none, rather than
    // given as empty strings.
    if (const auto date = manager.lastSyncDate())
        answer.insert(QStringLiteral("lastSyncDate"), date->toUTC().toString(Qt::ISODateWithMs));
    if (const auto error = manager.lastError())
        answer.insert(QStringLiteral("lastError"), *error);
    return answer;
}

} // namespace fq::testing_support
