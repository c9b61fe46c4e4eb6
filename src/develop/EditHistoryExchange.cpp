/*
 * Trades edit history with the library, and puts a develop that is about to be lost into that
 * history. Settings are compared as the bytes of their sidecar form or, in a merge, by identity
 * keys, so that a difference in layout alone does not make a new version. Reading and comparing
 * happen on the calling thread. A current, replaced or set-aside develop is then handed to the
 * serial queue() for recording, whereas mergeReceived writes its files itself.
 */
#include "develop/EditHistoryExchange.h"

#include "develop/DevelopClipboard.h"
#include "develop/DevelopLog.h"
#include "develop/DevelopSettingsXMP.h"
#include "platform/dispatch/Clock.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FilePath.h"
#include "xmp/XMPParser.h"

#include <QtCore/QDir>
#include <QtCore/QSet>
#include <QtCore/QTimeZone>

namespace fq::RawEditHistory {

namespace {

std::optional<QByteArray> normalizedBytes(const RawDevelopClipboard::Payload &payload)
{
    return payload.sidecarNormalized().encodedJSON();
}

// The key a received version has once stored here: the file keeps whole seconds and this writer's
// form of the record, and that is what the local keys are made of. A sender's own text may differ
// (milliseconds, layout, a crop that decodes as the full frame) and would otherwise be written
// again at every delivery.
std::optional<QString> storedIdentityKey(
    const TWHistoryVersion &version, const RawDevelopClipboard::Payload &payload)
{
    // The text must be built as exportVersions builds it, from the payload's own encodedJSON and
    // not from the normalised form, or the key would not match a local one. A savedAt of
    // 12:00:05.900 becomes 12:00:05.
    const auto bytes = payload.encodedJSON();
    if (!bytes)
        return std::nullopt;
    const QDateTime seconds
        = QDateTime::fromSecsSinceEpoch(version.savedAt.toSecsSinceEpoch(), QTimeZone::utc());
    return TWHistoryVersion { seconds, version.origin, QString::fromUtf8(*bytes) }.identityKey();
}

} // namespace

std::vector<TWHistoryVersion> exportVersions(const QUuid &assetID)
{
    std::vector<TWHistoryVersion> result;
    for (const StoredVersion &stored : storedVersions(assetID)) {
        const auto bytes = stored.payload.encodedJSON();
        if (!bytes)
            continue;
        result.push_back({ stored.savedAt, stored.origin, QString::fromUtf8(*bytes) });
    }
    return result;
}

bool mergeReceived(const std::vector<TWHistoryVersion> &received, const QUuid &assetID)
{
    if (received.empty())
        return false;
    const QString folder = assetFolder(assetID);
    QSet<QString> localKeys;
    for (const TWHistoryVersion &local : exportVersions(assetID))
        localKeys.insert(local.identityKey());

    int count = 0;
    // A version that cannot be used or written is skipped and the rest go on; count grows only
    // after a successful write.
    for (const TWHistoryVersion &version : received) {
        if (localKeys.contains(version.identityKey()))
            continue;
        // Without a date the stored file could never be read back, yet would take a place.
        if (!version.savedAt.isValid())
            continue;
        const auto payload = RawDevelopClipboard::Payload::fromJSONBytes(version.payload.toUtf8());
        if (!payload)
            continue;
        // The test at the top of the loop takes the sender's own text and needs no decoding; this
        // one catches a version whose text differs but whose stored form is here already.
        if (const auto key = storedIdentityKey(version, *payload); key && localKeys.contains(*key))
            continue;
        if (!QDir().mkpath(folder)) {
            developLog(
                QStringLiteral("⚠️ history: versione ricevuta non scritta — cannot create ")
                + folder);
            continue;
        }
        const auto bytes = StoredVersion { version.savedAt, *payload, version.origin }.encoded();
        if (!bytes) {
            developLog(QStringLiteral("⚠️ history: versione ricevuta non scritta — a develop "
                                      "value is not a finite number"));
            continue;
        }
        const auto written = AtomicFile::write(versionFileURL(folder, version.savedAt), *bytes);
        if (!written) {
            developLog(QStringLiteral("⚠️ history: versione ricevuta non scritta — ")
                + written.error().message);
            continue;
        }
        ++count;
    }
    if (count == 0)
        return false;
    // Once for the whole delivery, after the last write: received versions may be older than local
    // ones, and it is the oldest of the union that go.
    prune(folder);
    developLog(QStringLiteral("🕘 history: %1 versioni fuse in %2 (%3 in tutto)")
                   .arg(count)
                   .arg(assetID.toString(QUuid::WithoutBraces).toUpper().left(8))
                   .arg(versionFiles(folder).size()));
    if (const auto *changed = historyDidChange.get())
        (*changed)(assetID);
    return true;
}

void performRevert(const StoredVersion &version, const QString &imageURL,
    const std::optional<QImage> &currentPicture)
{
    // Taken before the revert below, which replaces the state that is to be kept.
    const RawDevelopClipboard::Payload current = currentPayload(imageURL);
    const auto currentBytes = normalizedBytes(current);
    bool stored = false;
    if (currentBytes) {
        for (const Version &listed : versions(imageURL)) {
            const auto listedBytes = normalizedBytes(listed.payload);
            if (listedBytes && *listedBytes == *currentBytes) {
                stored = true;
                break;
            }
        }
    }
    const QString fileName = path::lastComponent(imageURL);
    if (!stored) {
        const QDateTime now = Clock::wallNow();
        // When called through revertToVersion, this code itself runs on the serial queue(), so the
        // recording starts only after performRevert has returned. It therefore carries the
        // settings and the time as copies taken before the revert.
        queue().async([imageURL, now, current, currentPicture] {
            recordVersion(imageURL, now, current, std::nullopt, currentPicture);
        });
        developLog(QStringLiteral("🕘 history: current state of %1 kept as a version before revert")
                       .arg(fileName));
    }
    RawDevelopClipboard::applyPayload(
        version.payload, { imageURL }, QStringLiteral("APPLY_DEVELOP"));
    developLog(
        QStringLiteral("🕘 history: %1 reverted to the version of %2")
            .arg(fileName,
                version.savedAt.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"))));
}

RawDevelopClipboard::Payload developPayload(const std::optional<QString> &sidecarText)
{
    std::optional<XMPMetadata> parsed;
    if (sidecarText && !sidecarText->isEmpty())
        parsed = XMPParser().parse(*sidecarText);
    return RawDevelopClipboard::payloadFromSettings(parsed ? parsed->cameraRawSettings : std::nullopt);
}

bool sameDevelop(const RawDevelopClipboard::Payload &one, const RawDevelopClipboard::Payload &other)
{
    const auto first = normalizedBytes(one);
    const auto second = normalizedBytes(other);
    // Comparing the optionals directly would call two records equal when neither can be encoded.
    return first && second && *first == *second;
}

bool keepSetAsideEdit(const QString &imageURL, const QString &receivedText, const QString &participant)
{
    const RawDevelopClipboard::Payload received = developPayload(receivedText);
    for (const Version &listed : versions(imageURL)) {
        // A version without an origin does not match a participant, so an equal develop of the
        // owner's own does not stop the recording.
        if (listed.origin == participant && sameDevelop(listed.payload, received))
            return false;
    }
    // Read here and not inside the queued work, so the version bears the time of the decision.
    const QDateTime now = Clock::wallNow();
    queue().async([imageURL, now, received, participant] { recordVersion(imageURL, now, received, participant); });
    return true;
}

bool keepReplacedDevelop(const QString &imageURL, const std::optional<QString> &localText, const QString &receivedText,
    const std::optional<QImage> &picture)
{
    const RawDevelopClipboard::Payload local = developPayload(localText);
    // Compared first: when the develop stays the same nothing is lost, and the history need not be
    // read.
    if (sameDevelop(local, developPayload(receivedText)))
        return false;
    for (const Version &listed : versions(imageURL)) {
        // Only versions without an origin count; a participant's equal version does not stand in
        // for the owner's.
        if (!listed.origin && sameDevelop(listed.payload, local))
            return false;
    }
    const QDateTime now = Clock::wallNow();
    queue().async([imageURL, now, local, picture] { recordVersion(imageURL, now, local, std::nullopt, picture); });
    return true;
}

void revertToVersion(const StoredVersion &version, const QString &imageURL,
    const std::optional<QImage> &currentPicture)
{
    // The lambda holds copies, since the caller's arguments may be gone by the time it runs.
    queue().async(
        [version, imageURL, currentPicture] { performRevert(version, imageURL, currentPicture); });
}

} // namespace fq::RawEditHistory
