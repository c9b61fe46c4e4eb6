// The coordinator's quick edits: rating, colour label, rotation, sidecar reset and dropped
// sidecars, each written off the GUI thread inside one sidecar undo transaction.
#include "grid/GridRepresentable.h"

#include "cache/MultiResolutionCache.h"
#include "commands/DevelopTargets.h"
#include "commands/FileRenameService.h"
#include "commands/FolderCommandScope.h"
#include "develop/DevelopClipboard.h"
#include "develop/DevelopSettingsXMP.h"
#include "develop/DroppedSidecar.h"
#include "grid/FQGridView.h"
#include "grid/GridBadges.h"
#include "grid/GridCoordinatorSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/AtomicFile.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/ui/UiServices.h"
#include "utils/BufferedLogger.h"
#include "xmp/SidecarUndoHook.h"
#include "xmp/XMPRatingService.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QPointer>

#include <chrono>

namespace fq {

namespace {

// Turns the grid's commands into sidecar changes that undo as one step per command. Rating and
// label edits paint the grid on the GUI thread, then write on a background queue with copies of
// what they need, so that work doesn't touch the coordinator. Rotation goes through the level
// cache, whose completions share one transaction. A reset may ask first, so it finds the
// coordinator again through a weak handle before it deletes. Read-only images stop a command
// before it writes, and a rescan afterwards brings the listing in line with the sidecars.
QString ratingFailureText(const XMPRatingFailure &failure)
{
    if (const auto *write = std::get_if<XMPWriteError>(&failure))
        return write->description();
    return std::get<XMPRatingError>(failure) == XMPRatingError::InvalidRating
        ? QStringLiteral("invalid rating")
        : QStringLiteral("failed to write");
}

} // namespace

using Coordinator = GridRepresentable::Coordinator;
using gridbridge::rescanOnMain;

void Coordinator::rescan()
{
    rescanOnMain(m_services.refreshCurrentDirectory);
}

// An empty hook short-circuits to false, so nothing is blocked when no sharing module is
// connected. A filled one shows its alert as it answers, so a command should ask once for its
// whole list and not once per image.
bool Coordinator::blockIfReadOnly(const QStringList &urls, const QString &action)
{
    return m_services.blockIfReadOnlyShared && m_services.blockIfReadOnlyShared(urls, action);
}

void Coordinator::setRating(FQGridView &, qint64 rating, const FQGridItemPtr &item)
{
    if (!item || item->isFolder)
        return;
    changeRating(rating, { item->url });
}

// Starts after the grid has drawn the new stars, so each way of failing has to put the old ones
// back. The sidecars are written one after the other on the queue, and one failure doesn't stop
// the rest: with 5 images and 1 refused write, 4 keep the new rating and 1 is redrawn from its
// sidecar.
void Coordinator::changeRating(qint64 rating, const QStringList &urls)
{
    if (urls.isEmpty())
        return;
    // The stars drawn at once are taken back where the sidecar kept its rating: the grid shows
    // what the sidecar says, never a refused edit.
    QPointer<FQGridView> view = m_view;
    // Ratings are read on the calling thread, which is the GUI thread for a blocked edit and the
    // queue for failed writes. Only the drawing moves to the main queue. The view is held through
    // a QPointer because it may be destroyed in between.
    const auto showStored = [view](const QStringList &refused) {
        QHash<QString, qint64> stored;
        for (const QString &url : refused)
            stored.insert(url, XMPRatingService::shared().rating(url));
        DispatchQueue::main().async([view, stored] {
            // The view is tested at each step, so a grid that has gone away ends the loop without
            // being touched.
            for (auto it = stored.cbegin(); view && it != stored.cend(); ++it)
                view->setRating(it.value(), it.key());
        });
    };
    if (blockIfReadOnly(urls, QStringLiteral("rating"))) {
        showStored(urls);
        rescan();
        return;
    }
    // The closure is copied out of the services so that the background block needs no pointer to
    // the coordinator, which may be gone by the time the writes end.
    const auto refresh = m_services.refreshCurrentDirectory;
    DispatchQueue::global(QoS::UserInitiated).async([rating, urls, refresh, showStored] {
        QStringList failed;
        SidecarUndoHook::withNamedTransaction(QStringLiteral("Set Rating"), [&] {
            for (const QString &url : urls) {
                const auto result = XMPRatingService::shared().setRating(rating, url);
                if (!result) {
                    failed.append(url);
                    BufferedLogger::shared().log(
                        QStringLiteral("❌ Error setting rating for %1: %2")
                            .arg(QFileInfo(url).fileName(), ratingFailureText(result.error())));
                }
            }
        });
        // The restored stars are queued before the rescan, so they don't depend on the rescan to
        // replace the refused rating.
        if (!failed.isEmpty())
            showStored(failed);
        rescanOnMain(refresh);
    });
}

// An empty label removes the colour; toggleColorLabel passes one when the whole selection already
// carries it.
void Coordinator::changeColorLabel(const std::optional<QString> &label, const QStringList &urls)
{
    if (urls.isEmpty())
        return;
    // Unlike a rating, the colour is painted only after this check, so a blocked edit has nothing
    // to take back in the cells.
    if (blockIfReadOnly(urls, QStringLiteral("color label"))) {
        rescan();
        return;
    }
    const std::optional<QColor> color = labelColorForName(label);
    if (m_view) {
        for (const QString &url : urls)
            m_view->setLabelColor(color, url);
    }
    const std::optional<QString> value = label;
    const auto refresh = m_services.refreshCurrentDirectory;
    DispatchQueue::global(QoS::UserInitiated).async([value, urls, refresh] {
        SidecarUndoHook::withNamedTransaction(QStringLiteral("Set Color Label"), [&] {
            for (const QString &url : urls) {
                const auto result = XMPRatingService::shared().setColorLabel(value, url);
                // A failed image is logged and the loop goes on, so the others still get their
                // label within the same undo step.
                if (!result) {
                    BufferedLogger::shared().log(
                        QStringLiteral("❌ Error setting color label for %1: %2")
                            .arg(QFileInfo(url).fileName(), result.error().description()));
                }
            }
        });
        rescanOnMain(refresh);
    });
}

// Clears the label only when every target already has it, and otherwise gives it to all of them.
// With stored labels "Red", "red " and "Blue", toggling "Red" stops at the third and sets all
// three to Red; toggling again finds three matches and clears them. The sidecars are read right
// here on the calling thread, up to the first mismatch.
void Coordinator::toggleColorLabel(const QString &label)
{
    const QStringList targets = selectedDevelopTargets();
    if (targets.isEmpty())
        return;
    const QString wanted = label.toLower();
    bool allCarry = true;
    for (const QString &url : targets) {
        const auto xmp = XMPRatingService::shared().xmpManager().readMetadata(url);
        // A missing sidecar, basic block or label becomes an empty string, which differs from any
        // named label and so leads to setting it. Trimming and lower case let spelling variants
        // match.
        QString current = xmp && xmp->basic && xmp->basic->label
            ? xmp->basic->label->trimmed().toLower()
            : QString();
        // A stored "violet" counts as "purple", so a photo labelled under either name matches when
        // purple is toggled.
        if (current == QLatin1String("violet"))
            current = QStringLiteral("purple");
        if (current != wanted) {
            allCarry = false;
            break;
        }
    }
    changeColorLabel(allCarry ? std::nullopt : std::optional(label), targets);
}

void Coordinator::rotate(const QStringList &urls, bool counterClockwise)
{
    if (urls.isEmpty())
        return;
    // A rotation for a folder the browser no longer shows is dropped (the scope logs why).
    if (!FolderCommandScope(QStringLiteral("Rotate"), urls).isCurrent())
        return;
    if (blockIfReadOnly(urls, QStringLiteral("rotation")))
        return;
    // One quarter step per command, signed by direction. The grid shows it before the cache has
    // worked, and a failure adds the opposite step: +1 and then -1 leaves the cell where it was.
    const int turns = counterClockwise ? -1 : 1;
    if (m_view) {
        for (const QString &url : urls)
            m_view->noteRotation(url, turns);
    }
    const auto transaction = SidecarUndoHook::makeTransaction(QStringLiteral("Rotate"));
    // Counts the completions still to come, one per list entry, so the shared transaction is
    // finished by the last and not the first. For 3 photos it runs 3, 2, 1, 0. Both this counter
    // and the alert flag are plain values, so the completions must arrive one at a time, and on
    // the GUI thread since they touch the view.
    auto remaining = std::make_shared<int>(int(urls.size()));
    auto alertShown = std::make_shared<bool>(false);
    QPointer<FQGridView> view = m_view;
    for (const QString &url : urls) {
        MultiResolutionCache::shared().applyRotation(url, transaction, turns,
            [remaining, alertShown, transaction, url, turns, view](const auto &result) {
                // Counting comes before the success test because failed images must count too;
                // otherwise one failure would leave the transaction open. The decrement also
                // stands before the transaction test, as there may be no transaction at all.
                if (--*remaining == 0 && transaction)
                    DispatchQueue::global(QoS::Utility).async([transaction] {
                        transaction->finish();
                    });
                if (result)
                    return;
                const QString error = result.error().description();
                BufferedLogger::shared().log(QStringLiteral("❌ Error rotating image: ") + error);
                if (view)
                    view->noteRotation(url, -turns);
                // Each failure is logged and turned back in the grid, but only the first raises an
                // alert, so a folder full of failures doesn't stack up dialogs.
                if (*alertShown)
                    return;
                *alertShown = true;
                AlertRequest request;
                request.messageText = QStringLiteral("Rotation Failed");
                request.informativeText = QStringLiteral("Could not rotate image: ") + error;
                UiServices::shared().showAlert(
                    request, view ? view->window() : nullptr, [](AlertAnswer) {});
            });
    }
}

// ---- Sidecar reset and dropped sidecars

void Coordinator::resetXMP(const QStringList &targets)
{
    if (targets.isEmpty()) {
        UiServices::shared().beep();
        return;
    }
    const FolderCommandScope scope(QStringLiteral("Reset XMP Metadata"), targets);
    if (!scope.isCurrent())
        return;
    // The same closure serves the direct path and the answered question. It holds the coordinator
    // weakly and the targets by value, since the dialog may outlive the grid.
    const auto run = [weak = std::weak_ptr<Coordinator *>(m_alive), targets, scope] {
        const auto alive = weak.lock();
        // Two tests are needed: the lock fails once the handle is freed, while a handle still held
        // elsewhere has had its pointer nulled by the destructor.
        if (!alive || !*alive)
            return;
        Coordinator &c = **alive;
        // The question may have stayed open while the user opened another folder.
        if (!scope.isCurrent() || c.blockIfReadOnly(targets, QStringLiteral("XMP reset")))
            return;
        int deleted = 0;
        QStringList withoutSidecars;
        SidecarUndoHook::withNamedTransaction(QStringLiteral("Reset XMP Metadata"), [&] {
            for (const QString &url : targets) {
                // Images without a sidecar are kept apart so that reportNothingReset can tell
                // "nothing to delete" from "not allowed to delete".
                if (FileRenameService::ownSidecars(url).isEmpty())
                    withoutSidecars.append(url);
                else
                    deleted += c.resetOneImage(url, targets.size());
            }
        });
        BufferedLogger::shared().log(
            QStringLiteral("🧹 RESET XMP: %1 foto, %2 file di sidecar cancellati")
                .arg(targets.size())
                .arg(deleted));
        // Only a reset that deleted no file at all is explained. With 2 photos lacking sidecars
        // and 3 losing one each, deleted is 3 and no message appears.
        if (deleted == 0)
            c.reportNothingReset(targets, withoutSidecars);
        c.rescan();
    };
    if (targets.size() < 2) {
        run();
        return;
    }
    AlertRequest request;
    request.messageText
        = QStringLiteral("Reset the XMP metadata of %1 photos?").arg(targets.size());
    request.informativeText = QStringLiteral("Their .xmp sidecars will be deleted: rating, label, "
                                             "crop and every develop setting go back to "
                                             "the original. Edit ▸ Undo (Ctrl+Z) puts them back.");
    request.buttons = { QStringLiteral("Reset"), QStringLiteral("Cancel") };
    UiServices::shared().showAlert(
        request, m_view ? m_view->window() : nullptr, [run](AlertAnswer answer) {
            // Buttons are numbered as listed in the request, so 0 is Reset; any other answer
            // leaves the sidecars alone.
            if (answer.button == 0)
                run();
        });
}

void Coordinator::reportNothingReset(const QStringList &targets, const QStringList &withoutSidecars)
{
    AlertRequest request;
    request.messageText = QStringLiteral("Nothing was reset");
    // Equal sizes mean no target had a sidecar. With 3 targets, 2 without one and 1 whose sidecar
    // is read-only, 2 differs from 3 and the other text is chosen.
    if (withoutSidecars.size() == targets.size()) {
        request.informativeText = targets.size() == 1
            ? QStringLiteral("“%1” has no XMP sidecar: its metadata is the original's already.")
                  .arg(QFileInfo(targets.front()).fileName())
            : QStringLiteral("None of the %1 photos has an XMP sidecar: their metadata is the originals' already.")
                  .arg(targets.size());
    } else {
        request.informativeText = QStringLiteral("Their sidecars are read-only or linked to other files, "
                                                 "and were left as they are.");
    }
    request.buttons = { QStringLiteral("OK") };
    UiServices::shared().showAlert(request, m_view ? m_view->window() : nullptr, [](AlertAnswer) { });
}

// Must run inside the caller's undo transaction, as resetXMP does. The locks last until it
// returns, and all sidecars are checked before the first is removed. The count is the size of the
// selection and only shapes the log entry.
int Coordinator::resetOneImage(const QString &url, qsizetype count)
{
    // No writer of these sidecars, here or in another program, is between its read and its write
    // while they go: it would write the values back.
    QStringList held = FileRenameService::ownSidecars(url);
    // The standard sidecar path is locked even when no such file exists yet, so a writer can't
    // create it during the reset.
    held.append(XMPWriter::sidecarURL(url));
    const XMPWriter::SidecarLocks locks(held);
    // Every form of the photo's sidecar goes: one left behind would bring its older values back.
    const QStringList sidecars = FileRenameService::ownSidecars(url);
    // The list was read again under the locks, so sidecars that vanished since the caller looked
    // simply give 0.
    if (sidecars.isEmpty())
        return 0;
    // The user's choices about a sidecar stand: one made read-only is not deleted, and one linked
    // to another application's file is not unlinked. The image keeps all of its sidecars then.
    for (const QString &sidecar : std::as_const(sidecars)) {
        const QFileInfo info(sidecar);
        const bool linked = info.isSymLink();
        if (linked || !AtomicFile::isWritableDocument(sidecar)) {
            BufferedLogger::shared().log(QStringLiteral("❌ Failed to delete XMP files: ")
                + info.fileName()
                + (linked ? QStringLiteral(" is a link to another file")
                          : QStringLiteral(" is read-only")));
            return 0;
        }
    }
    if (m_services.addResetTombstone)
        m_services.addResetTombstone(url);
    // The undo hook has to hear of the image while its sidecars still exist, because Undo is to
    // bring their contents back.
    SidecarUndoHook::willModify(url);
    int deleted = 0;
    for (const QString &path : std::as_const(sidecars)) {
        QFile sidecar(path);
        if (!sidecar.remove()) {
            BufferedLogger::shared().log(
                QStringLiteral("❌ Failed to delete XMP files: ") + sidecar.errorString());
            return deleted;
        }
        ++deleted;
    }
    // The remembered metadata, the grid's own copy and the cached levels are dropped before the
    // notification goes out, so that an observer reading the image again doesn't get the values
    // just deleted.
    XMPSidecarManager::invalidateMemo(url);
    m_lazyXMP.remove(url);
    MultiResolutionCache::shared().invalidateCache(url, true);
    if (m_services.logOperation) {
        m_services.logOperation(QStringLiteral("RESET_XMP"), QFileInfo(url).fileName(),
            count == 1 ? QString() : QStringLiteral("selection of %1").arg(count));
    }
    NotificationCenter::defaultCenter().post(
        notification::XMPMetadataReset, nullptr, { { QString(userInfoKey::imageURL), url } });
    if (m_services.sidecarDidChange)
        m_services.sidecarDidChange(url);
    return deleted;
}

void Coordinator::dropXMPFile(FQGridView &, const QString &file, const FQGridItemPtr &item)
{
    if (!item || item->isFolder)
        return;
    applyDroppedSidecar(file, item->url);
}

// Works in three hops: the sidecar is parsed on the queue, the settings are applied on the main
// thread, and a rescan follows later. The blocks capture copies and not the coordinator, so
// closing the grid midway doesn't matter to them.
void Coordinator::applyDroppedSidecar(const QString &sidecar, const QString &imageURL)
{
    if (blockIfReadOnly({ imageURL }, QStringLiteral("develop")))
        return;
    const auto refresh = m_services.refreshCurrentDirectory;
    DispatchQueue::global(QoS::UserInitiated).async([sidecar, imageURL, refresh] {
        const std::optional<CameraRawSettings> settings = readDroppedDevelopSettings(sidecar);
        const QString name = QFileInfo(sidecar).fileName();
        // A file that yields no develop settings ends here with a log line and a beep, sent to the
        // main queue because UI calls belong there. The image isn't changed.
        if (!settings) {
            BufferedLogger::shared().log(
                QStringLiteral("⚠️ dropped XMP has no develop settings: ") + name);
            DispatchQueue::main().async([] { UiServices::shared().beep(); });
            return;
        }
        const RawDevelopClipboard::Payload payload = RawDevelopClipboard::payloadFromSettings(settings);
        DispatchQueue::main().async([payload, imageURL, name, refresh] {
            RawDevelopClipboard::applyPayload(
                payload, { imageURL }, QStringLiteral("APPLY_DEVELOP"));
            BufferedLogger::shared().log(QStringLiteral("🎛️ dropped XMP %1 applied to %2")
                                             .arg(name, QFileInfo(imageURL).fileName()));
            // The rescan waits a fixed 400 ms after the settings are applied, and isn't triggered
            // by the end of a write.
            DispatchQueue::main().asyncAfter(
                std::chrono::milliseconds(400), [refresh] { rescanOnMain(refresh); });
        });
    });
}

} // namespace fq
