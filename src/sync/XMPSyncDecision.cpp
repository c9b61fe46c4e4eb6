// The decision for one received sidecar document: echo, RAW twin, deleted here, newest wins with
// a conflict copy of the loser, and the write; see XMPSyncApplier.h.
#include "sync/XMPSyncApplier.h"

#include "librarykit/TWXMPDocument.h"
#include "sync/SidecarEditDate.h"
#include "sync/SidecarSetAside.h"
#include "sync/SyncLog.h"
#include "sync/XMPResetTombstones.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QFileInfo>

namespace fq {

using sync_detail::log;

namespace {

std::optional<QString> readableSidecarText(const std::optional<QString> &path)
{
    if (!path)
        return std::nullopt;
    const auto text = TWXMPDocument::readText(*path);
    return text ? std::optional<QString>(*text) : std::nullopt;
}

} // namespace

TWSyncStoreLite::Result<XMPSyncApplier::Outcome> XMPSyncApplier::decideAndWrite(
    const Incoming &document, const Target &target, TWSyncStoreLite &lite)
{
    const QString &image = target.imagePath;
    const QString name = QFileInfo(image).fileName();
    std::optional<TWSyncStoreLite::AssetRow> row;
    if (target.row) {
        auto reread = lite.asset(target.row->assetID);
        if (!reread)
            return makeUnexpected(reread.error());
        row = *reread;
    }
    // The local text is read, judged and replaced as one step: an edit made meanwhile here or by
    // another program is judged too, never written over unseen.
    const XMPWriter::SidecarLock lock(XMPWriter::sidecarURL(image), image);
    if (const auto moved = lock.movedAway())
        return Outcome::failed(name + QStringLiteral(": sidecar non scritto — ") + moved->description());
    const XMPSidecarManager sidecars;
    std::optional<QString> localSidecar = sidecars.findSidecar(image);
    if (localSidecar && QFileInfo(*localSidecar).suffix().toLower() != u"xmp")
        localSidecar.reset();
    const std::optional<QString> localText = readableSidecarText(localSidecar);
    const QString sidecarToWrite = localSidecar.value_or(XMPWriter::sidecarURL(image));
    const TWXMPDocument received(document.xml);
    const QString rowDigest = row ? row->xmpDigest : QString();
    const QString localDigest = localText ? TWXMPDocument(*localText).digest() : QString();
    const QString receivedDigest = received.digest();
    // A local edit not yet sent counts as a change even when the row's digest already follows it.
    const bool localEditUnsent = row && (row->pendingMask & TWSyncStoreLite::Pending::sidecar);
    // The arriving edit was made over the local text: that text was sent, whatever is still to
    // settle here.
    const bool madeOverLocal = localText && document.baseDigest && *document.baseDigest == localDigest;
    const bool localUnchanged = (localDigest == rowDigest && !localEditUnsent) || madeOverLocal;

    const auto device = lite.deviceUUID();
    const bool writtenHere = document.writerDevice && device
        && document.writerDevice->compare(device->toString(QUuid::WithoutBraces), Qt::CaseInsensitive) == 0;
    // A text the arriving one won over on another computer is kept here too, unless it is the
    // local text (judged below) or this computer sent it.
    const auto keepArrivingSetAside = [&] {
        if (!document.setAside || !localText || writtenHere || TWXMPDocument(*document.setAside).digest() == localDigest)
            return;
        if (const auto copy = writeConflictCopy(*document.setAside, image)) {
            log(QStringLiteral("☁️ Sync ↓: ") + name + QStringLiteral(" — l'edit che ha perso su un altro computer ")
                + QStringLiteral("e' salvo anche qui in ") + QFileInfo(*copy).fileName());
        }
    };

    if (!rowDigest.isEmpty() && receivedDigest == rowDigest) {
        log(QStringLiteral("↩️ sync echo skipped: ") + name);
        keepArrivingSetAside();
        return Outcome::identical();
    }
    if (!localText) {
        if (const auto raw = XMPWriter::rawStemOwner(image)) {
            const auto rawText = readableSidecarText(sidecars.findSidecar(*raw));
            if (rawText && TWXMPDocument(*rawText).digest() == receivedDigest) {
                log(QStringLiteral("↩️ sync echo skipped: ") + name + QStringLiteral(" — quel documento e' del RAW gemello ")
                    + QFileInfo(*raw).fileName() + QStringLiteral(", non suo"));
                return Outcome::identical();
            }
        }
    }

    const std::optional<QString> participant = m_services.participantName ? m_services.participantName(document) : std::nullopt;
    const std::optional<QDateTime> tombstone = XMPResetTombstones::isTombstoned(image);
    const std::optional<QDateTime> receivedDate = received.modifyDate();

    // A participant's edit that loses stays at hand: in the edit history, and in the feed.
    const auto setAside = [&](const QString &revealURL) {
        const bool kept = m_services.keepSetAsideEdit && m_services.keepSetAsideEdit(image, document.xml, *participant);
        recordParticipantEdit(SharedFolderActivity::Kind::SetAside, *participant, image, revealURL, kept);
    };

    enum class Path { deletedHere, resolve, write };
    Path path = Path::write;
    if (localText)
        path = Path::resolve;
    else if (!tombstone && localUnchanged)
        path = Path::write;
    else
        path = Path::deletedHere;

    std::optional<QString> carriedCopy;
    if (path == Path::deletedHere) {
        if (!(tombstone && receivedDate && *receivedDate > *tombstone)) {
            QString line = QStringLiteral("🧹 Sync ↓: ") + name + QStringLiteral(" — il sidecar l'abbiamo cancellato noi");
            if (tombstone)
                line += QStringLiteral(" (") + internetDateTime(*tombstone) + u')';
            log(line + QStringLiteral(", il documento arrivato dal cloud non lo resuscita"));
            if (participant)
                setAside(image);
            return Outcome::keptLocal(name, std::nullopt);
        }
    } else if (path == Path::resolve) {
        keepArrivingSetAside();
        if (localDigest == receivedDigest)
            return Outcome::identical();
        // Newest wins; a text another program wrote without xmp:ModifyDate is dated by its file on
        // either computer. Another program saving in place often keeps the date it found, so two
        // versions can carry one date: then a side with nothing unsent takes the library's, or the
        // computers would each keep their own for good.
        const std::optional<QDateTime> localDate = sidecarEditDate(TWXMPDocument(*localText), *localSidecar);
        const std::optional<QDateTime> remoteDate = receivedDate ? receivedDate : document.editedAt;
        const bool takeRemote = remoteDate
            && (!localDate || *remoteDate > *localDate || (localUnchanged && *remoteDate == *localDate));
        // The server's copy that refused a save from here is, when the library has not changed
        // since this computer last heard from it, the text the unsent edit was made over.
        const bool receivedIsLocalBase = document.answersRefusedSave && row && row->recordChangeTag
            && document.changeTag == row->recordChangeTag;
        // The arriving edit was made elsewhere over the local text, which lost there.
        const bool localSetAsideThere = document.setAside && TWXMPDocument(*document.setAside).digest() == localDigest;
        const bool bothEdited = row && !localUnchanged && !receivedIsLocalBase;
        if (!takeRemote) {
            // The losing received text is kept beside the image, never dropped unseen, unless this
            // computer wrote it itself or made the local edit over it.
            std::optional<QString> copy;
            if (!writtenHere && !receivedIsLocalBase) {
                copy = writeConflictCopy(document.xml, image);
                if (bothEdited)
                    SidecarSetAside::shared().remember(row->assetID, localDigest, document.xml);
            }
            if (participant)
                setAside(copy.value_or(image));
            return Outcome::keptLocal(name, copy);
        }
        if (!localUnchanged || localSetAsideThere)
            carriedCopy = writeConflictCopy(*localText, image);
        if (carriedCopy && bothEdited && !localSetAsideThere)
            SidecarSetAside::shared().remember(row->assetID, receivedDigest, *localText);
    }

    // The owner can go back to the develop the participant's edit replaces; kept before the write.
    const bool replacedKept
        = participant && m_services.keepReplacedDevelop && m_services.keepReplacedDevelop(image, localText, document.xml);
    if (row) {
        TWSyncStoreLite::AssetRow updated = *row;
        updated.xmpDigest = receivedDigest;
        updated.xmpModifiedAt = receivedDate ? receivedDate : document.editedAt;
        updated.recordChangeTag = document.changeTag;
        updated.pendingMask |= TWSyncStoreLite::Pending::record | TWSyncStoreLite::Pending::thumbnails;
        updated.thumbTiersUploaded = 0;
        // Recorded before the file changes, so that the write's own file event reads as synced.
        if (auto upserted = lite.upsertAsset(updated); !upserted)
            return makeUnexpected(upserted.error());
    } else {
        log(QStringLiteral("☁️ Sync ↓: ") + name + QStringLiteral(" non ha una riga nel database locale ")
            + QStringLiteral("(cartella mai iscritta): scrivo il sidecar, niente da rimandare su"));
    }
    if (m_services.isOpenInRawEditor && m_services.isOpenInRawEditor(image)) {
        log(QStringLiteral("☁️ Sync ↓: ") + name + QStringLiteral(" e' aperto nell'editor RAW — scrivo lo stesso, ")
            + QStringLiteral("il prossimo commit dell'editor avra' l'ultima parola"));
    }
    if (const auto written = XMPWriter::writeSidecarText(document.xml, sidecarToWrite, image); !written) {
        if (row)
            (void)lite.upsertAsset(*row);
        return Outcome::failed(name + QStringLiteral(": sidecar non scritto — ") + written.error().description());
    }
    XMPResetTombstones::remove(image);
    // Told only once the edit is in the file.
    if (participant)
        recordParticipantEdit(SharedFolderActivity::Kind::Applied, *participant, image, image, replacedKept);
    const qint64 rating = ratingOf(document.xml);
    const QString writer = participant ? *participant
        : document.writerDevice                       ? document.writerDevice->left(8)
                                                      : QStringLiteral("sconosciuto");
    log(QStringLiteral("☁️ Sync ↓: ") + name + QStringLiteral(" — sidecar aggiornato dal cloud") + QStringLiteral(" (rating ")
        + QString::number(rating) + QStringLiteral(", xmp:ModifyDate ")
        + (receivedDate ? internetDateTime(*receivedDate) : QStringLiteral("assente")) + QStringLiteral(", scritto da ") + writer
        + QStringLiteral(")") + QStringLiteral("; digest ") + receivedDigest.left(12)
        + QStringLiteral(" registrato PRIMA della scrittura, ") + QStringLiteral("l'evento del filesystem non fara' ripartire l'upload"));
    return Outcome::wrote(image, rating, row ? std::optional<QUuid>(row->assetID) : std::nullopt, carriedCopy);
}

void XMPSyncApplier::recordParticipantEdit(
    SharedFolderActivity::Kind kind, const QString &participant, const QString &imagePath, const QString &revealURL, bool inHistory)
{
    if (!m_services.recordActivity)
        return;
    SharedFolderActivity::Event event;
    event.kind = kind;
    event.fileName = QFileInfo(imagePath).fileName();
    event.person = participant;
    event.folderName = QFileInfo(QFileInfo(imagePath).absolutePath()).fileName();
    event.revealURL = revealURL;
    event.inHistory = inHistory;
    m_services.recordActivity(event);
}

} // namespace fq
