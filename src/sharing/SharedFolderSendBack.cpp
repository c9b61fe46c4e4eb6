// Edits made in a local copy go back to where the folder lives: the owner's record in the share's
// zone, or the record of the user's other computer. Newest wins per photo; the loser is kept.
#include "sharing/SharedFolderParticipantService.h"

#include "librarykit/TWAssetID.h"
#include "librarykit/TWSchema.h"
#include "librarykit/TWXMPDocument.h"
#include "platform/files/FilePath.h"
#include "sharing/SharedCopyGuard.h"
#include "sharing/SharedFolderActivity.h"
#include "sharing/SharedFolderLocalCopies.h"
#include "sharing/SharedRoots.h"
#include "utils/BufferedLogger.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <utility>

namespace fq {

namespace {

QString sendBackShortID(const QUuid &assetID)
{
    return assetID.toString(QUuid::WithoutBraces).toUpper().left(8);
}

void sendBackLog(const QString &line)
{
    BufferedLogger::shared().log(line);
}

// "xmp:Rating" as the record keeps it: a decimal integer, clamped to 0…5; nothing when the packet
// has none that reads as an integer.
std::optional<qint64> sendBackRating(const TWXMPDocument &packet)
{
    const std::optional<QString> text = packet.attributeValue(QStringLiteral("xmp:Rating"));
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return std::clamp<qint64>(value, 0, 5);
}

// The sidecar fields of the asset record; nothing else of the record is touched.
void writeSidecarFields(CloudRecord &record, const QString &text, const std::optional<QUuid> &device,
    const std::optional<QString> &setAside, const QString &baseDigest)
{
    using Field = TWSchema::AssetField;
    const TWXMPDocument packet(text);
    record.setValue(Field::xmpContent, CloudValue::string(text));
    if (baseDigest.isEmpty())
        record.removeValue(Field::xmpBaseDigest);
    else
        record.setValue(Field::xmpBaseDigest, CloudValue::string(baseDigest));
    if (setAside && !setAside->isEmpty() && setAside->toUtf8().size() <= TWAssetRecord::maxSetAsideBytes)
        record.setValue(Field::xmpSetAside, CloudValue::string(*setAside));
    else
        record.removeValue(Field::xmpSetAside);
    const std::optional<QString> modified = packet.attributeValue(QStringLiteral("xmp:ModifyDate"));
    const std::optional<QDateTime> date = modified ? TWXMPDocument::parseDate(*modified) : std::nullopt;
    if (date)
        record.setValue(Field::xmpModifiedAt, CloudValue::date(*date));
    else
        record.removeValue(Field::xmpModifiedAt);
    if (device)
        record.setValue(Field::xmpWriterDevice, CloudValue::string(device->toString(QUuid::WithoutBraces).toUpper()));
    else
        record.removeValue(Field::xmpWriterDevice);
    if (const std::optional<qint64> rating = sendBackRating(packet))
        record.setValue(Field::rating, CloudValue::integer(*rating));
    if (const std::optional<QString> label = packet.attributeValue(QStringLiteral("xmp:Label")))
        record.setValue(Field::label, CloudValue::string(*label));
    else
        record.removeValue(Field::label);
}

// The sidecar text a record holds inline; a sidecar kept only as a file counts as none.
QString recordSidecarText(const CloudRecord &record)
{
    const CloudValue *value = record.value(TWSchema::AssetField::xmpContent);
    return value ? value->toString().value_or(QString()) : QString();
}

} // namespace

SharedFolderParticipantService::~SharedFolderParticipantService()
{
    // Sends hold the service: let them end and their catalog work run before it goes.
    waitForSends();
}

void SharedFolderParticipantService::setEditCloud(EditCloud cloud)
{
    std::lock_guard guard(m_editCloudLock);
    m_editCloud = std::move(cloud);
}

SharedFolderParticipantService::EditCloud SharedFolderParticipantService::editCloud() const
{
    std::lock_guard guard(m_editCloudLock);
    return m_editCloud;
}

void SharedFolderParticipantService::waitForSends()
{
    // Work on the queue may start more cloud work (a discovery's findings start zone reads): wait
    // until a round starts nothing new.
    for (;;) {
        const quint64 started = m_zoneTasksStarted.load();
        m_sends.wait();
        m_work.sync([] { });
        if (m_zoneTasksStarted.load() == started)
            return;
    }
}

void SharedFolderParticipantService::localSidecarDidChange(const QString &fileURL)
{
    const QString photo = path::extension(fileURL).toLower() == QLatin1String("xmp") ? path::deletingExtension(fileURL) : fileURL;
    if (!isInsideSharedRoots(m_base, photo))
        return;
    m_work.async([this, photo] { sendLocalEdit(photo); });
}

std::optional<std::pair<qsizetype, QString>> SharedFolderParticipantService::locateLocalFile(
    const QString &stem, const QString &folderURL)
{
    const QString folder = path::standardized(folderURL);
    for (qsizetype index = 0; index < m_catalog.folders.size(); ++index) {
        const SharedFolderEntry &entry = m_catalog.folders[index];
        if (path::standardized(sharedcopies::localFolderURL(m_base, entry)) != folder)
            continue;
        for (auto it = entry.assets.cbegin(); it != entry.assets.cend(); ++it) {
            if (path::deletingExtension(path::lastComponent(it->localName)) == stem)
                return std::pair(index, it.key());
        }
        return std::nullopt;
    }
    return std::nullopt;
}

void SharedFolderParticipantService::sendLocalEdit(const QString &photoURL)
{
    loadCatalog();
    const QString stem = path::deletingExtension(path::lastComponent(photoURL));
    const auto located = locateLocalFile(stem, path::deletingLastComponent(photoURL));
    if (!located)
        return;
    SharedFolderEntry &entry = m_catalog.folders[located->first];
    SharedFolderAssetEntry &asset = entry.assets[located->second];
    const QUuid assetID = QUuid::fromString(located->second);
    if (assetID.isNull())
        return;
    const QString photo = path::appending(sharedcopies::localFolderURL(m_base, entry), asset.localName);
    const auto text = localSidecarText(photo);
    if (!text || TWXMPDocument(*text).digest() == asset.xmpDigest) {
        // Nothing left to send: the file holds what the record holds, or is gone.
        setEditOwed(asset, false);
        return;
    }
    if (!entry.canEdit) {
        sendBackLog(QStringLiteral("🤝 Condivise: “") + asset.fileName
            + QStringLiteral("” e' cambiato ma la condivisione e' in SOLA LETTURA — "
                             "non lo mando su (e l'edit non sarebbe dovuto passare: v. XMPWriteGuard)"));
        recordRefusedEdit(assetID);
        setEditOwed(asset, false);
        return;
    }
    // Owed from now until the record takes it, across restarts: a send that cannot reach the
    // library is tried again when it answers, and a change made while one is on its way is looked
    // at again when that one ends.
    setEditOwed(asset, true);
    if (m_uploading.contains(assetID))
        return;
    m_uploading.insert(assetID);
    const CloudRecordZoneID zoneID { entry.zoneName,
        entry.ownerName.isEmpty() ? CloudRecordZoneID::currentUserDefaultName : entry.ownerName };
    const EditSend send { assetID, *text, zoneID, entry.isFromOwnDevice(), asset.xmpDigest, std::nullopt };
    DispatchQueue::global(QoS::Utility).async(m_sends, [this, send, photo] {
        const EditOutcome outcome = pushEdit(send);
        m_work.async([this, send, photo, outcome] { finishEditSend(send, photo, outcome); });
    });
}

std::optional<QString> SharedFolderParticipantService::localSidecarText(const QString &photo) const
{
    XMPSidecarManager reader;
    const QString sidecar = reader.findSidecar(photo).value_or(XMPWriter::sidecarURL(photo));
    // A link in the copy is never read: what it points to is not the owner's to receive.
    return sharedcopies::readInsideCopyRoots(m_base, sidecar);
}

void SharedFolderParticipantService::setEditOwed(SharedFolderAssetEntry &asset, bool owed)
{
    if (asset.editOwed == owed)
        return;
    asset.editOwed = owed;
    saveCatalog();
}

void SharedFolderParticipantService::finishEditSend(const EditSend &send, const QString &photo, const EditOutcome &outcome)
{
    m_uploading.remove(send.assetID);
    loadCatalog();
    auto held = heldAsset(send.assetID);
    if (!held)
        return;
    switch (outcome.kind) {
    case EditOutcome::Kind::failed:
        // Stays owed; sent again when the library answers.
        return;
    case EditOutcome::Kind::refused:
        recordRefusedEdit(send.assetID);
        setEditOwed(*held->asset, false);
        return;
    case EditOutcome::Kind::inSync:
        held->asset->xmpDigest = outcome.text;
        held->asset->changeTag = outcome.changeTag;
        m_lastSentHere.insert(send.assetID);
        saveCatalog();
        if (outcome.setAside) {
            if (const auto copy = writeConflictCopy(*outcome.setAside, send.assetID))
                sendBackLog(QStringLiteral("🤝 Condivise: ") + held->asset->fileName + QStringLiteral(" — la mia versione e' piu' recente; ")
                    + QStringLiteral("quella del record, fatta nel frattempo, e' salva in ") + path::lastComponent(*copy));
        }
        break;
    case EditOutcome::Kind::ownerWins:
        // A conflict copy or the owner's text that could not be written leaves the edit where it
        // is, still owed.
        if (!setAsideLocalEdit(send.text, send.assetID, outcome.text, outcome.changeTag))
            return;
        break;
    }
    held = heldAsset(send.assetID);
    if (!held)
        return;
    const auto now = localSidecarText(held->photoPath);
    if (now && TWXMPDocument(*now).digest() != held->asset->xmpDigest) {
        // Edited again while this send was on its way.
        sendLocalEdit(photo);
        return;
    }
    setEditOwed(*held->asset, false);
}

void SharedFolderParticipantService::sendOwedEdits()
{
    m_work.async([this] {
        loadCatalog();
        // An edit made just before the program ended may never have been marked owed: once per
        // run every sidecar that may be edited is compared with what its record holds.
        const bool everyEditable = !std::exchange(m_lookedForUnsentEdits, true);
        QStringList photos;
        for (const SharedFolderEntry &entry : std::as_const(m_catalog.folders)) {
            const QString folder = sharedcopies::localFolderURL(m_base, entry);
            for (auto it = entry.assets.cbegin(); it != entry.assets.cend(); ++it) {
                if (m_uploading.contains(QUuid::fromString(it.key())))
                    continue;
                const QString photo = path::appending(folder, it->localName);
                if (it->editOwed) {
                    photos.append(photo);
                } else if (everyEditable && entry.canEdit) {
                    const auto text = localSidecarText(photo);
                    if (text && TWXMPDocument(*text).digest() != it->xmpDigest)
                        photos.append(photo);
                }
            }
        }
        for (const QString &photo : std::as_const(photos))
            sendLocalEdit(photo);
    });
}

SharedFolderParticipantService::EditOutcome SharedFolderParticipantService::pushEdit(const EditSend &send)
{
    const EditCloud cloud = editCloud();
    CloudDatabase *database = cloud.database ? cloud.database(send.fromDevice) : nullptr;
    if (!database)
        return EditOutcome::failed();
    const CloudRecordID recordID { TWAssetID::assetRecordName(send.assetID), send.zoneID };
    const auto fetched = database->fetchRecords({ recordID });
    if (!fetched || fetched->isEmpty() || !fetched->first().result) {
        const CloudError error = !fetched ? fetched.error()
            : fetched->isEmpty()          ? CloudError { CloudErrorCode::UnknownItem, QStringLiteral("no answer") }
                                          : fetched->first().result.error();
        return handleEditFailure(send, *database, error, false);
    }
    return decideOverRecord(send, *database, *fetched->first().result, false);
}

SharedFolderParticipantService::EditOutcome SharedFolderParticipantService::decideOverRecord(
    const EditSend &send, CloudDatabase &database, CloudRecord record, bool retried)
{
    const QString remote = recordSidecarText(record);
    // A record with no text has nothing to lose: the local text is saved over it.
    if (remote.isEmpty())
        return saveEdit(send, database, std::move(record), retried);
    const QString remoteDigest = TWXMPDocument(remote).digest();
    // The record's text is not the one this edit was made over: both sides edited the photo. A copy
    // that never knew the record's text (a catalog started afresh) cannot tell, and sets nothing aside.
    const bool editedThere = !send.baseDigest.isEmpty() && remoteDigest != send.baseDigest;
    switch (TWXMPDocument::resolve(TWXMPDocument(send.text), TWXMPDocument(remote))) {
    case TWXMPDocument::Resolution::identical:
        return EditOutcome::inSync(TWXMPDocument(send.text).digest(), record.recordChangeTag());
    case TWXMPDocument::Resolution::takeRemote: {
        if (!retried)
            sendBackLog(QStringLiteral("🤝 Condivise: ") + sendBackShortID(send.assetID)
                + QStringLiteral(" — la versione dell'owner e' piu' recente, tengo la sua e metto da parte la mia"));
        std::optional<QString> tag = record.recordChangeTag();
        if (editedThere) {
            if (const auto carried = carryLocalEditBack(send, database, std::move(record)))
                tag = carried->recordChangeTag();
        }
        return EditOutcome::ownerWins(remote, tag);
    }
    case TWXMPDocument::Resolution::keepLocal:
        break;
    }
    if (!editedThere)
        return saveEdit(send, database, std::move(record), retried);
    EditSend carrying = send;
    carrying.setAside = remote;
    EditOutcome saved = saveEdit(carrying, database, std::move(record), retried);
    if (saved.kind == EditOutcome::Kind::inSync)
        saved.setAside = remote;
    return saved;
}

std::optional<CloudRecord> SharedFolderParticipantService::carryLocalEditBack(
    const EditSend &send, CloudDatabase &database, CloudRecord record)
{
    const EditCloud cloud = editCloud();
    writeSidecarFields(record, recordSidecarText(record), cloud.deviceUUID ? cloud.deviceUUID() : std::nullopt, send.text, {});
    const auto answer = database.modifyRecords({ record }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
    const CloudResult<CloudRecord> *saved = answer ? answer->saveResult(record.recordID()) : nullptr;
    if (!answer || !saved || !*saved) {
        sendBackLog(QStringLiteral("🤝 Condivise: ") + sendBackShortID(send.assetID)
            + QStringLiteral(" — la mia versione messa da parte non e' andata con il record: ")
            + (!answer ? answer.error().localizedDescription() : saved ? saved->error().localizedDescription() : QStringLiteral("nessuna risposta")));
        return std::nullopt;
    }
    return **saved;
}

void SharedFolderParticipantService::sendSetAsideBack(
    const SharedFolderEntry &entry, const QUuid &assetID, const QString &localText, const QString &recordDigest)
{
    if (!entry.canEdit)
        return;
    const CloudRecordZoneID zoneID { entry.zoneName,
        entry.ownerName.isEmpty() ? CloudRecordZoneID::currentUserDefaultName : entry.ownerName };
    const EditSend send { assetID, localText, zoneID, entry.isFromOwnDevice(), {}, std::nullopt };
    DispatchQueue::global(QoS::Utility).async(m_sends, [this, send, recordDigest] {
        const EditCloud cloud = editCloud();
        CloudDatabase *database = cloud.database ? cloud.database(send.fromDevice) : nullptr;
        if (!database)
            return;
        const auto fetched = database->fetchRecords({ { TWAssetID::assetRecordName(send.assetID), send.zoneID } });
        if (!fetched || fetched->isEmpty() || !fetched->first().result)
            return;
        // A record changed again meanwhile was written knowing what it replaced.
        const CloudRecord &record = *fetched->first().result;
        if (TWXMPDocument(recordSidecarText(record)).digest() == recordDigest)
            (void)carryLocalEditBack(send, *database, record);
    });
}

SharedFolderParticipantService::EditOutcome SharedFolderParticipantService::saveEdit(
    const EditSend &send, CloudDatabase &database, CloudRecord record, bool retried)
{
    const EditCloud cloud = editCloud();
    writeSidecarFields(record, send.text, cloud.deviceUUID ? cloud.deviceUUID() : std::nullopt, send.setAside, send.baseDigest);
    const auto answer = database.modifyRecords({ record }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
    const CloudResult<CloudRecord> *saved = answer ? answer->saveResult(record.recordID()) : nullptr;
    if (!answer || !saved || !*saved) {
        const CloudError error = !answer ? answer.error()
            : saved                      ? saved->error()
                                         : CloudError { CloudErrorCode::InternalError, QStringLiteral("no answer") };
        return handleEditFailure(send, database, error, retried);
    }
    const QString digest = TWXMPDocument(send.text).digest();
    sendBackLog((send.fromDevice ? QStringLiteral("📱 Dal dispositivo: edit XMP di ") : QStringLiteral("🤝 Condivise: edit XMP di "))
        + sendBackShortID(send.assetID) + QLatin1Char(' ')
        + (send.fromDevice ? QStringLiteral("rimandato al dispositivo ") : QStringLiteral("mandato all'owner "))
        + QStringLiteral("(digest ") + digest.left(12) + QLatin1Char(')'));
    return EditOutcome::inSync(digest, (*saved)->recordChangeTag());
}

SharedFolderParticipantService::EditOutcome SharedFolderParticipantService::decideAgainstServerRecord(
    const EditSend &send, CloudDatabase &database, const CloudRecord &server)
{
    return decideOverRecord(send, database, server, true);
}

SharedFolderParticipantService::EditOutcome SharedFolderParticipantService::handleEditFailure(
    const EditSend &send, CloudDatabase &database, const CloudError &error, bool retried)
{
    const QString shortID = sendBackShortID(send.assetID);
    if (error.code == CloudErrorCode::ServerRecordChanged && !retried) {
        sendBackLog(QStringLiteral("🤝 Condivise: ") + shortID + QStringLiteral(" — record cambiato sotto, riprovo"));
        if (error.serverRecord)
            return decideAgainstServerRecord(send, database, *error.serverRecord);
        return EditOutcome::failed();
    }
    if (error.code == CloudErrorCode::PermissionFailure) {
        sendBackLog(QStringLiteral("🤝 Condivise: ") + shortID
            + QStringLiteral(" — la libreria cloud ha rifiutato la scrittura (permesso di sola lettura). Rileggo i permessi."));
        const EditCloud cloud = editCloud();
        if (cloud.rereadSharePermissions)
            cloud.rereadSharePermissions();
        return EditOutcome::refused();
    }
    sendBackLog(QStringLiteral("🤝 Condivise: edit di ") + shortID + QStringLiteral(" non mandato — ") + error.localizedDescription()
        + QStringLiteral(" (resta da mandare)"));
    return EditOutcome::failed();
}

bool SharedFolderParticipantService::setAsideLocalEdit(const QString &localText, const QUuid &assetID,
    const QString &ownerText, const std::optional<QString> &ownerChangeTag)
{
    const auto held = heldAsset(assetID);
    const std::optional<XMPWriter::SidecarLock> lock = held
        ? std::optional<XMPWriter::SidecarLock>(std::in_place, XMPWriter::sidecarURL(held->photoPath))
        : std::nullopt;
    std::optional<QString> now;
    if (held) {
        if (auto read = TWXMPDocument::readText(XMPWriter::sidecarURL(held->photoPath)))
            now = std::move(*read);
    }
    const QString ownerDigest = TWXMPDocument(ownerText).digest();
    // The owner's text may have come by the change feed while the send was on its way: then the
    // edit it replaced was set aside there, and nothing is set aside again.
    if (!now || TWXMPDocument(*now).digest() != ownerDigest) {
        if (!writeConflictCopy(localText, assetID))
            return false;
        // An edit made after the one that was sent is set aside too, not written over.
        if (now && TWXMPDocument(*now).digest() != TWXMPDocument(localText).digest() && !writeConflictCopy(*now, assetID))
            return false;
        recordSupersededEdit(localText, ownerText, assetID);
    }
    const bool applied = applyOwnerText(ownerText, assetID, ownerChangeTag);
    saveCatalog();
    return applied;
}

void SharedFolderParticipantService::recordRefusedEdit(const QUuid &assetID)
{
    const auto held = heldAsset(assetID);
    if (!held)
        return;
    SharedFolderActivity::Event event;
    event.kind = SharedFolderActivity::Kind::Refused;
    event.fileName = held->asset->fileName;
    event.folderName = held->entry->displayName;
    event.revealURL = held->photoPath;
    SharedFolderActivity::recordFromAnyThread(event);
}

} // namespace fq
