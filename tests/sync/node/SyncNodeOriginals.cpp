// The sync test node's originals-exchange commands; see SyncNode.h.
#include "sync/node/SyncNode.h"

#include "support/node/NodeAnswers.h"

#include "app/OriginalsWiring.h"
#include "app/SyncWiring.h"
#include "librarykit/TWAssetID.h"
#include "librarykit/TWOriginalRecords.h"
#include "librarykit/TWSchema.h"
#include "originals/OriginalExchangeService.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudRecordID.h"
#include "platform/cloud/CloudShare.h"
#include "platform/files/FilePath.h"
#include "sharing/SharedFolderParticipantService.h"
#include "sync/SyncStore.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QUrl>

#include <memory>

namespace fq::testing_support {

namespace {

// Carries out the commands about asking for, deciding on and delivering original photos, along
// with the sharing steps they need, and shapes each result into an answer. The handlers keep no
// state in the node: they work on the shared-folder catalog, the originals exchange, the sync
// store and the cloud container. shareFolderZone on one node yields a link, acceptShareURL on
// another takes it and answers with the zone and owner, and savePayload can then write into that
// zone. Apart from waitFile, which answers from a timer, every handler returns its answer
// directly.
std::optional<QString> optionalText(const QJsonObject &command, const char *key)
{
    const QJsonValue value = command.value(QLatin1String(key));
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

QJsonObject pendingRequestObject(const PendingOriginalRequest &request)
{
    return QJsonObject { { QStringLiteral("assetID"), TWAssetID::uuidText(request.assetID) },
        { QStringLiteral("fileName"), request.fileName }, { QStringLiteral("requester"), request.requesterDisplayName() },
        { QStringLiteral("folderName"), request.folderName }, { QStringLiteral("zoneName"), request.zoneName } };
}

} // namespace

// The reply is moved from only for waitFile. When the result is false it has not been touched, so
// the caller can still hand it to another group of commands.
bool SyncNode::handleOriginals(const QString &name, const QJsonObject &command, Reply &reply)
{
    if (name == u"addCatalogFolder")
        reply(addCatalogFolder(command));
    else if (name == u"requestOriginal")
        reply(requestOriginal(command));
    else if (name == u"originalInbox")
        reply(originalInbox());
    else if (name == u"decideOriginal")
        reply(decideOriginal(command));
    else if (name == u"cloudUser")
        reply(cloudUser());
    else if (name == u"shareFolderZone")
        reply(shareFolderZone(command));
    else if (name == u"acceptShareURL")
        reply(acceptShareURL(command));
    else if (name == u"savePayload")
        reply(savePayload(command));
    else if (name == u"waitFile")
        waitFile(command, std::move(reply));
    else
        return false;
    return true;
}

// A copy in the shared-folder service's catalog, as an incoming batch would have made it; the
// originals exchange asks that catalog.
QJsonObject SyncNode::addCatalogFolder(const QJsonObject &command)
{
    SharedFolderEntry entry;
    entry.folderID = QUuid::createUuid();
    entry.zoneName = command.value(QStringLiteral("zoneName")).toString();
    // Without an owner the zone counts as this user's own. The fallbacks here apply only when the
    // value is missing or not text: a "displayName" of "" stays empty rather than becoming the
    // directory name.
    entry.ownerName = optionalText(command, "ownerName").value_or(CloudRecordZoneID::currentUserDefaultName);
    entry.directoryName = command.value(QStringLiteral("directoryName")).toString();
    entry.displayName = optionalText(command, "displayName").value_or(entry.directoryName);
    entry.deviceID = optionalText(command, "deviceID");
    entry.deviceDirectory = optionalText(command, "deviceDirectory");
    for (const QJsonValue &value : command.value(QStringLiteral("assets")).toArray()) {
        const QJsonObject asset = value.toObject();
        const auto assetID = TWAssetID::parseUUID(asset.value(QStringLiteral("assetID")).toString());
        // One malformed ID ends the command before the catalog is touched, so a folder is never
        // added with part of its photos.
        if (!assetID)
            return failed(QStringLiteral("not an asset UUID: ") + asset.value(QStringLiteral("assetID")).toString());
        SharedFolderAssetEntry photo;
        photo.fileName = asset.value(QStringLiteral("fileName")).toString();
        photo.localName = asset.value(QStringLiteral("localName")).toString();
        // The key is the parsed ID written out again, so it has the form uuidText gives, however
        // the command spelled it.
        entry.assets.insert(TWAssetID::uuidText(*assetID), photo);
    }
    SharedFolderParticipantService &service = SharedFolderParticipantService::shared();
    // replaceCatalog takes the complete list, so the new entry is appended to a copy of the
    // present ones; passing it alone would leave the other folders out.
    QList<SharedFolderEntry> entries = service.entries();
    entries.append(entry);
    service.replaceCatalog(std::move(entries));
    // The entry built above has no local folder, so it is read back from the service and
    // recognised by its freshly made folderID. An empty path, or a directory that cannot be made,
    // leads to the failure below.
    for (const SharedFolderEntry &placed : service.entries()) {
        if (placed.folderID != entry.folderID)
            continue;
        if (placed.localFolderURL.isEmpty() || !QDir().mkpath(placed.localFolderURL))
            break;
        return ok({ { QStringLiteral("folder"), placed.localFolderURL } });
    }
    return failed(QStringLiteral("no local folder for ") + entry.directoryName);
}

QJsonObject SyncNode::requestOriginal(const QJsonObject &command)
{
    const QString image = path::standardized(command.value(QStringLiteral("image")).toString());
    OriginalExchangeService &exchange = originalExchange();
    // Asked before the request is made, so the answer tells whether the image could be requested
    // at that moment, not whether its original has come. An image that cannot be requested is
    // still an ok answer.
    const bool requestable = exchange.canRequestOriginal(image);
    if (requestable)
        exchange.requestOriginals({ image });
    return ok({ { QStringLiteral("requestable"), requestable } });
}

QJsonObject SyncNode::originalInbox()
{
    QJsonArray requests;
    for (const PendingOriginalRequest &request : originalExchange().awaitingApproval())
        requests.append(pendingRequestObject(request));
    return ok({ { QStringLiteral("requests"), requests } });
}

QJsonObject SyncNode::decideOriginal(const QJsonObject &command)
{
    const auto assetID = TWAssetID::parseUUID(command.value(QStringLiteral("assetID")).toString());
    OriginalExchangeService &exchange = originalExchange();
    for (const PendingOriginalRequest &request : exchange.awaitingApproval()) {
        // An unreadable ID matches no request and ends in the failure below.
        if (!assetID || request.assetID != *assetID)
            continue;
        // A missing "approve" reads as false and therefore denies. The handler returns right after
        // the first match, so the loop does not go on once the decision may have changed the
        // waiting requests.
        if (command.value(QStringLiteral("approve")).toBool())
            exchange.approve({ request });
        else
            exchange.deny(request);
        return ok();
    }
    return failed(QStringLiteral("no request waits for that photo"));
}

QJsonObject SyncNode::cloudUser()
{
    CloudContainer *container = libraryCloudContainer();
    const auto user = container ? container->currentUser().userRecordName : std::nullopt;
    if (!user)
        return failed(QStringLiteral("no cloud user"));
    return ok({ { QStringLiteral("userRecordName"), *user } });
}

QJsonObject SyncNode::shareFolderZone(const QJsonObject &command)
{
    CloudContainer *container = libraryCloudContainer();
    const auto folder = SyncStore::shared().folderForMacPath(path::standardized(command.value(QStringLiteral("folder")).toString()));
    // The lookup has two layers: the query itself may fail, or it may succeed and find no folder.
    // Both get the same answer, and the double dereference below relies on this check.
    if (!container || !folder || !*folder)
        return failed(QStringLiteral("no library folder to share"));
    const CloudRecordZoneID zone { TWSchema::makeSharedZoneName((*folder)->folderID) };
    CloudDatabase &database = container->privateCloudDatabase();
    // The zone has to exist before the share can be saved into it.
    if (const auto made = database.modifyRecordZones({ CloudRecordZone { zone } }, {}); !made)
        return failed(made.error().localizedDescription());
    CloudShare share(zone);
    CloudShareParticipant invited;
    invited.userRecordName = command.value(QStringLiteral("participant")).toString();
    invited.permission = CloudShareParticipant::Permission::ReadWrite;
    share.addParticipant(invited);
    const auto saved = database.modifyRecords({ share }, {}, CloudSavePolicy::AllKeys, true);
    if (!saved)
        return failed(saved.error().localizedDescription());
    // A batch that went through still carries a result for each record, so the share's own result
    // is checked as well.
    const auto *one = saved->saveResult(share.recordID());
    if (!one || !*one)
        return failed(QStringLiteral("the share was not saved"));
    // The link is taken from the record that came back, since the share built here was never given
    // one.
    const auto created = CloudShare::fromRecord(one->value());
    if (!created || !created->url())
        return failed(QStringLiteral("the share has no link"));
    // The local record moves to the new zone last. If any cloud step before it fails, the store
    // still names the folder's former zone.
    if (const auto moved = SyncStore::shared().setFolderZone(zone.zoneName, (*folder)->folderID); !moved)
        return failed(QStringLiteral("the folder's zone was not kept"));
    return ok({ { QStringLiteral("zoneName"), zone.zoneName }, { QStringLiteral("url"), created->url()->toString() } });
}

QJsonObject SyncNode::acceptShareURL(const QJsonObject &command)
{
    CloudContainer *container = libraryCloudContainer();
    if (!container)
        return failed(QStringLiteral("no library container"));
    // Accepting takes two steps: the link is first resolved to metadata, which is then accepted.
    // The zone and owner in the answer come from that metadata.
    const auto metadata = container->fetchShareMetadata(QUrl(command.value(QStringLiteral("url")).toString()));
    if (!metadata)
        return failed(metadata.error().localizedDescription());
    if (const auto accepted = container->acceptShare(*metadata); !accepted)
        return failed(accepted.error().localizedDescription());
    return ok({ { QStringLiteral("zoneName"), metadata->zoneID.zoneName }, { QStringLiteral("ownerName"), metadata->zoneID.ownerName } });
}

QJsonObject SyncNode::savePayload(const QJsonObject &command)
{
    CloudContainer *container = libraryCloudContainer();
    const auto assetID = TWAssetID::parseUUID(command.value(QStringLiteral("assetID")).toString());
    const QString file = command.value(QStringLiteral("file")).toString();
    if (!container || !assetID || !QFileInfo(file).isFile())
        return failed(QStringLiteral("no container, asset or file"));
    TWOriginalPayloadRecord payload;
    payload.assetID = *assetID;
    payload.original = CloudAsset { file };
    payload.fileName = command.value(QStringLiteral("fileName")).toString();
    payload.byteSize = QFileInfo(file).size();
    payload.uploaderDeviceID = QUuid::createUuid(); // no computer of this node's
    payload.uploadedAt = QDateTime::currentDateTimeUtc();
    // No default owner is filled in here, unlike in addCatalogFolder, so the command has to name
    // the zone's owner.
    const CloudRecordZoneID zone { command.value(QStringLiteral("zoneName")).toString(),
        command.value(QStringLiteral("ownerName")).toString() };
    // A zone that another user shared is reached through the shared database, one of this user's
    // own through the private one.
    CloudDatabase &database = command.value(QStringLiteral("shared")).toBool() ? container->sharedCloudDatabase()
                                                                               : container->privateCloudDatabase();
    const CloudRecord record = payload.makeRecord(zone);
    const auto saved = database.modifyRecords({ record }, {}, CloudSavePolicy::AllKeys, true);
    // A failed batch becomes a null pointer, so it and a refused record both end in the one
    // failure below.
    const auto *one = saved ? saved->saveResult(record.recordID()) : nullptr;
    if (!one || !*one)
        return failed(QStringLiteral("the payload was not saved"));
    return ok();
}

void SyncNode::waitFile(const QJsonObject &command, Reply reply)
{
    const QString path = command.value(QStringLiteral("path")).toString();
    // The first look comes only after one 200 ms interval, and the deadline is tested on those
    // ticks alone. With a timeoutMs of 500 the ticks at about 200 and 400 pass, and the failure is
    // sent at about 600. Without a timeout the wait is 60000 ms.
    const auto deadline = std::make_shared<QDeadlineTimer>(command.value(QStringLiteral("timeoutMs")).toInt(60000));
    auto *timer = new QTimer(this);
    timer->setInterval(200);
    const auto check = [timer, deadline, path, reply] {
        const QFileInfo file(path);
        const bool there = file.isFile();
        // The file is looked for before the deadline counts, so one that is there on the last tick
        // still succeeds. A directory at the path does not count as a file.
        if (!there && !deadline->hasExpired())
            return;
        // deleteLater takes effect only back in the event loop; stopping first makes sure no
        // further tick sends a second answer.
        timer->stop();
        timer->deleteLater();
        if (there)
            reply(ok({ { QStringLiteral("size"), file.size() } }));
        else
            reply(failed(QStringLiteral("no file ") + path));
    };
    connect(timer, &QTimer::timeout, this, check);
    timer->start();
}

} // namespace fq::testing_support
