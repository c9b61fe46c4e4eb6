// What happens to a photo's sidecar in a local copy when the owner's text and the user's edit
// meet: bookkeeping of what the record holds, conflict copies, the losing develop kept in the
// history, and the owner's text written locally.
#include "sharing/SharedFolderParticipantService.h"

#include "develop/DevelopHooks.h"
#include "develop/DevelopSettingsXMP.h"
#include "develop/EditHistoryStore.h"
#include "librarykit/TWXMPDocument.h"
#include "platform/dispatch/Clock.h"
#include "platform/files/ConfinedFiles.h"
#include "platform/files/FilePath.h"
#include "sharing/SharedFolderActivity.h"
#include "sharing/SharedCopyGuard.h"
#include "sharing/SharedFolderLocalCopies.h"
#include "utils/BufferedLogger.h"
#include "xmp/XMPParser.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QDir>

#include <cstring>

namespace fq {

namespace {

// Caps the names writeConflictCopy tries for one timestamp; once all are taken the copy is
// reported as not written.
constexpr int maxConflictCopiesPerSecond = 1000;

// The develop of a packet in the form both sides of a comparison share; nothing when it cannot be
// encoded.
std::optional<QByteArray> sharedEditDevelopJSON(const QString &packet, RawDevelopClipboard::Payload *payload)
{
    // The payload is filled even when encoding fails, so recordSupersededEdit can still store it
    // when this returns nothing.
    XMPParser parser;
    // A packet that does not parse is handled like one without camera raw settings: both pass
    // nullopt on.
    const std::optional<XMPMetadata> metadata = parser.parse(packet);
    *payload = RawDevelopClipboard::payloadFromSettings(metadata ? metadata->cameraRawSettings : std::nullopt);
    return payload->encodedJSON();
}

} // namespace

// Finds the asset in the first folder whose catalog entry lists it. The result points straight
// into m_catalog, so callers change the catalog through it, and it must not be kept across a
// reload or any change to the folder or asset lists.
std::optional<SharedFolderParticipantService::HeldAsset> SharedFolderParticipantService::heldAsset(const QUuid &assetID)
{
    // Asset keys are upper-case UUIDs without braces; any other spelling would miss the entry.
    const QString key = assetID.toString(QUuid::WithoutBraces).toUpper();
    for (SharedFolderEntry &entry : m_catalog.folders) {
        const auto found = entry.assets.find(key);
        if (found == entry.assets.end())
            continue;
        const QString photo = path::appending(sharedcopies::localFolderURL(m_base, entry), found->localName);
        // A damaged catalog may name a place outside the copies: nothing is written there.
        if (!sharedcopies::isInsideCopyRoots(m_base, photo)) {
            // The search stops here, even if a later folder also lists the asset.
            BufferedLogger::shared().log(QStringLiteral("⚠️ Condivise: a local copy outside the copies' folders is left alone: ") + photo);
            return std::nullopt;
        }
        return HeldAsset { &entry, &*found, photo };
    }
    return std::nullopt;
}

std::optional<QString> SharedFolderParticipantService::localPhotoPath(const QUuid &assetID)
{
    const auto held = heldAsset(assetID);
    return held ? std::optional(held->photoPath) : std::nullopt;
}

// Runs as a later job on m_work, so the caller returns before the digest and tag change. The asset
// is looked up inside the job because it may be gone by then.
void SharedFolderParticipantService::markInSync(
    const QUuid &assetID, const QString &digest, const std::optional<QString> &changeTag)
{
    m_work.async([this, assetID, digest, changeTag] {
        loadCatalog();
        const auto held = heldAsset(assetID);
        if (!held)
            return;
        // Digest and tag describe one moment and are set together: applyIncomingSidecar takes a
        // local text whose digest differs from this one for an edit of the user's.
        held->asset->xmpDigest = digest;
        held->asset->changeTag = changeTag;
        saveCatalog();
    });
}

// Returns the path of a file holding exactly this text, whether written now or found. Nothing
// comes back when the asset is not held or the write fails, and applyIncomingSidecar then leaves
// the local edit in place.
std::optional<QString> SharedFolderParticipantService::writeConflictCopy(const QString &text, const QUuid &assetID)
{
    const auto held = heldAsset(assetID);
    if (!held)
        return std::nullopt;
    const QString folder = path::deletingLastComponent(held->photoPath);
    // IMG_1.heic gives IMG_1.xmp.conflict- followed by the UTC time to the second; hyphens replace
    // the colons, which some file systems refuse in names.
    const QString base = path::deletingExtension(held->asset->localName) + QStringLiteral(".xmp.conflict-")
        + Clock::wallNow().toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss'Z'"));
    const auto root = sharedcopies::copyRootOf(m_base, held->photoPath);
    if (!root)
        return std::nullopt;
    // A text already kept beside the photo is not kept twice.
    const QString prefix = path::deletingExtension(held->asset->localName) + QStringLiteral(".xmp.conflict-");
    // Whole texts are compared, not digests, so any difference in the text earns its own copy.
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        const QString existing = path::appending(folder, name);
        if (name.startsWith(prefix) && sharedcopies::readInsideCopyRoots(m_base, existing) == text)
            return existing;
    }
    // Two losses within one second must not overwrite each other.
    int error = EEXIST;
    // Starting from EEXIST lets the first pass run; afterwards only a name already in use leads to
    // another try, and any other error ends the loop. The names tried are the plain one, then
    // those ending in -2, -3 and so on.
    for (int n = 1; n <= maxConflictCopiesPerSecond && error == EEXIST; ++n) {
        const QString target = path::appending(folder, n == 1 ? base : base + QStringLiteral("-%1").arg(n));
        const auto written = confined::writeNewFile(*root, target, text.toUtf8());
        if (written)
            return target;
        error = written.error();
    }
    BufferedLogger::shared().log(QStringLiteral("⚠️ Condivise: the conflict copy of %1 was not written — %2")
                                     .arg(held->asset->fileName, QString::fromLocal8Bit(std::strerror(error))));
    return std::nullopt;
}

// Leaves the catalog and the sidecar alone; it only queues a history version and reports the
// event.
void SharedFolderParticipantService::recordSupersededEdit(
    const QString &localText, const QString &ownerText, const QUuid &assetID)
{
    const auto held = heldAsset(assetID);
    if (!held)
        return;
    RawDevelopClipboard::Payload localPayload;
    RawDevelopClipboard::Payload ownerPayload;
    const std::optional<QByteArray> local = sharedEditDevelopJSON(localText, &localPayload);
    const std::optional<QByteArray> owner = sharedEditDevelopJSON(ownerText, &ownerPayload);
    // False only when both sides encode and match, as with texts that differ outside the camera
    // raw settings. A side that cannot be encoded counts as different, so the losing develop is
    // kept rather than dropped.
    const bool inHistory = !(local && owner && *local == *owner);
    if (inHistory) {
        // Everything is captured by value because the job outlives this call and the held
        // pointers; the time is also taken here, not when the job runs.
        RawEditHistory::queue().async([photo = held->photoPath, now = Clock::wallNow(), localPayload] {
            RawEditHistory::recordVersion(photo, now, localPayload);
        });
    }
    SharedFolderActivity::Event event;
    event.kind = SharedFolderActivity::Kind::Superseded;
    event.fileName = held->asset->fileName;
    event.person = held->entry->ownerDisplayName;
    event.folderName = held->entry->displayName;
    event.revealURL = held->photoPath;
    event.inHistory = inHistory;
    SharedFolderActivity::recordFromAnyThread(event);
}

// Replaces the local sidecar without judging it, so a local edit worth keeping must be set aside
// beforehand. The catalog changes in memory only and is not saved here.
bool SharedFolderParticipantService::applyOwnerText(
    const QString &text, const QUuid &assetID, const std::optional<QString> &changeTag)
{
    const auto held = heldAsset(assetID);
    if (!held)
        return false;
    // Recorded before the write, so that the file's change notice finds nothing to send; put back
    // when the write fails, so that the user's own text is still sent later.
    const QString previousDigest = held->asset->xmpDigest;
    const std::optional<QString> previousTag = held->asset->changeTag;
    held->asset->xmpDigest = TWXMPDocument(text).digest();
    held->asset->changeTag = changeTag;

    QString failure;
    const QString folder = path::deletingLastComponent(held->photoPath);
    // The write is attempted only once the folder exists; either step leaves its reason in
    // failure, which decides the outcome below.
    if (const auto notMade = sharedcopies::makeFoldersInsideCopyRoots(m_base, folder)) {
        failure = QStringLiteral("folder not made: ") + *notMade;
    } else if (const XMPWriteResult written
        = XMPWriter::writeSidecarText(text, XMPWriter::sidecarURL(held->photoPath), held->photoPath);
        !written) {
        failure = written.error().description();
    }
    if (!failure.isEmpty()) {
        // Were the new digest to stay after a failed write, applyIncomingSidecar would find the
        // same text already in step on its next arrival and skip it.
        held->asset->xmpDigest = previousDigest;
        held->asset->changeTag = previousTag;
        BufferedLogger::shared().log(
            QStringLiteral("🤝 Condivise: sidecar di ") + held->asset->fileName + QStringLiteral(" non scritto — ") + failure);
        return false;
    }
    // Reached only after a successful write, as whatever was remembered for this photo belongs to
    // the previous text.
    XMPSidecarManager::invalidateMemo(held->photoPath);
    DevelopCacheHooks::invalidate(held->photoPath);
    return true;
}

} // namespace fq
