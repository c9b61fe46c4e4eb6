// The coordinator's file commands: rename, move to Trash and duplicate as alias.
#include "grid/GridRepresentable.h"

#include "browser/FolderManager.h"
#include "browser/SelectionManager.h"
#include "commands/BrowserUndo.h"
#include "commands/DevelopTargets.h"
#include "commands/FileMoves.h"
#include "commands/FileRenameService.h"
#include "commands/FolderCommandScope.h"
#include "commands/InterruptedWork.h"
#include "develop/ImageAliases.h"
#include "develop/OpenRawEditors.h"
#include "platform/files/FileLock.h"
#include "platform/files/FilePath.h"
#include "platform/ui/UiServices.h"
#include "utils/BufferedLogger.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace fq {

using Coordinator = GridRepresentable::Coordinator;

// A slash would be read as a folder separator, so it becomes a hyphen, as does a colon: " a/b:c "
// turns into "a-b-c". Text made of spaces alone comes out empty and is passed on like that to the
// rename service.
QString Coordinator::cleanedRenameText(const QString &typed)
{
    QString name = typed;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QLatin1Char(':'), QLatin1Char('-'));
    return name.trimmed();
}

// Refuses while the photo is open in an editor, then prompts for a name. The rename happens in the
// prompt's handler, which afterwards moves the selection to the new path and rescans.
void Coordinator::renameImage(const QString &url)
{
    QWidget *window = m_view ? m_view->window() : nullptr;
    const QFileInfo info(url);
    if (RawEditorOpenFiles::contains(path::standardized(url))) {
        AlertRequest request;
        request.messageText = QStringLiteral("Close the editor first");
        request.informativeText
            = QStringLiteral("“%1” is open in the RAW editor. Close its window and try again.")
                  .arg(info.fileName());
        UiServices::shared().showAlert(request, window, [](AlertAnswer) {});
        return;
    }
    TextPromptRequest request;
    request.title = QStringLiteral("Rename File");
    request.label = info.suffix().isEmpty()
        ? QStringLiteral("Enter a new name.")
        : QStringLiteral("Enter a new name. The “.%1” extension is kept.").arg(info.suffix());
    // The text offered is everything before the last dot, matching suffix(), which is what follows
    // it: "a.b.jpg" offers "a.b" and mentions ".jpg".
    request.text = info.completeBaseName();
    request.okText = QStringLiteral("Rename");
    // The prompt can be answered after the coordinator is gone, so the handler holds a weak
    // reference to the alive marker instead of `this`.
    std::weak_ptr<Coordinator *> weak = m_alive;
    UiServices::shared().promptText(
        request, window, [weak, url, window](std::optional<QString> typed) {
            const auto alive = weak.lock();
            // Covers a cancelled prompt, a marker that has been released and one whose pointer was
            // cleared. In each case nothing is renamed.
            if (!typed || !alive || !*alive)
                return;
            Coordinator &c = **alive;
            const auto renamed = FileRenameService::shared().rename(url, cleanedRenameText(*typed));
            if (!renamed) {
                // Confirming the name the file already has is not treated as an error, so no alert
                // appears.
                if (renamed.error().kind == FileRenameError::Kind::unchanged)
                    return;
                AlertRequest failure;
                failure.messageText = QStringLiteral("Unable to Rename");
                failure.informativeText = renamed.error().description();
                UiServices::shared().showAlert(
                    failure, c.m_view ? c.m_view->window() : nullptr, [](AlertAnswer) {});
                return;
            }
            c.m_aliasOriginMemo.clear();
            c.m_awaitedImage = *renamed;
            // The awaited path is stored together with the identity of the listing known before
            // the rescan. Both have to be set before rescan() is called below.
            c.m_awaitedImageListing = c.m_lastItemsIdentity;
            SelectionManager &selection = SelectionManager::shared();
            // The multiple selection is copied before selectImage, so that whatever that call does
            // to it cannot lose the other photos.
            QStringList multi = selection.multiSelectedImageURLs();
            selection.selectImage(*renamed);
            const qsizetype at = multi.indexOf(url);
            if (at >= 0) {
                // The new path takes the old one's place and keeps the order: renaming b to d in
                // a, b, c gives a, d, c. When the photo was not part of the multiple selection,
                // the list is not written back.
                multi[at] = *renamed;
                selection.setMultiSelectedImageURLs(multi);
            }
            c.rescan();
        });
}

// Picks the targets and the photo to select next from the current listing, moves the files on a
// background queue, then reports failures, registers undo and updates the selection on the main
// queue. A selected image takes precedence over a selected folder.
void Coordinator::moveSelectionToTrash()
{
    SelectionManager &selection = SelectionManager::shared();
    const auto image = selection.selectedImageURL();
    const auto folder = selection.selectedFolderURL();
    QStringList targets;
    std::optional<QString> neighbour;
    if (image) {
        // The selection, as the other commands take it: every selected photo goes.
        targets = selectedDevelopTargets();
        if (targets.isEmpty())
            targets = { *image };
        const QList<ImageFile> &images = FolderManager::shared().images();
        // The first and last positions of the targets in the listing bound the search for the next
        // photo. This has to happen now, while the targets are still listed.
        qsizetype first = -1, last = -1;
        for (qsizetype i = 0; i < images.size(); ++i) {
            if (targets.contains(images[i].url)) {
                if (first < 0)
                    first = i;
                last = i;
            }
        }
        // None of the targets is in the current listing, so nothing is moved.
        if (first < 0)
            return;
        // The photo after the last target is preferred, then the nearest one before the first. In
        // A to E, trashing B and D selects E, while trashing D and E selects C. When neither
        // search finds one, the selection is cleared later.
        for (qsizetype i = last + 1; i < images.size() && !neighbour; ++i) {
            if (!targets.contains(images[i].url))
                neighbour = images[i].url;
        }
        for (qsizetype i = first - 1; i >= 0 && !neighbour; --i) {
            if (!targets.contains(images[i].url))
                neighbour = images[i].url;
        }
    } else if (folder) {
        // A folder has no neighbour, so the selection is cleared once it has been moved.
        targets = { *folder };
    } else {
        return;
    }
    std::weak_ptr<Coordinator *> weak = m_alive;
    const bool isImage = image.has_value();
    DispatchQueue::global(QoS::UserInitiated).async([weak, targets, neighbour, isImage] {
        // Each photo's own sidecars go with it, so that nothing of it is left in the folder and
        // undo brings it back whole.
        QList<QPair<QString, QString>> moves;
        QStringList failures;
        for (const QString &target : targets) {
            // A turn or rename of the photo waits, and one a crash interrupted is finished first,
            // while the photo still has the name its journal knows.
            std::optional<FileLock> photoLock;
            // The lock lives until the end of this pass of the loop and so covers the sidecars as
            // well as the photo. Folders take no lock and have no interrupted work to finish.
            if (isImage) {
                photoLock.emplace(target);
                finishInterruptedWorkOf(target);
            }
            // The sidecars are looked up while the photo is still in place and after any
            // interrupted work is finished, since that work may change its files.
            const QStringList sidecars = isImage ? FileRenameService::ownSidecars(target) : QStringList();
            const auto moved = filemoves::moveToTrash(target);
            if (!moved) {
                // One failure does not stop the rest. The failed photo's sidecars stay beside it,
                // because they are moved only after the photo itself.
                failures.append(QStringLiteral("“%1”: %2").arg(QFileInfo(target).fileName(), moved.error()));
                continue;
            }
            // Each pair holds the original path and the place in the Trash, which is what undo
            // needs to put the file back.
            moves.append({ target, moved.value() });
            for (const QString &sidecar : sidecars) {
                // A sidecar that cannot be moved is only logged; the photo still counts as trashed
                // and can be undone.
                if (const auto sidecarMoved = filemoves::moveToTrash(sidecar))
                    moves.append({ sidecar, sidecarMoved.value() });
                else
                    BufferedLogger::shared().log(QStringLiteral("⚠️ TRASH: sidecar %1 rimasto nella cartella: %2")
                                                     .arg(QFileInfo(sidecar).fileName(), sidecarMoved.error()));
            }
        }
        // Done before the main queue rescans, so that the folder's index no longer counts on the
        // files just removed.
        if (isImage && !moves.isEmpty())
            XMPWriter::invalidateFolderStemIndex(path::deletingLastComponent(targets.front()));
        DispatchQueue::main().async([weak, neighbour, isImage, moves, failures] {
            const auto alive = weak.lock();
            // Part of the batch may have failed: with one failure among three photos the alert
            // names that one, and the code goes on to handle the other two.
            if (!failures.isEmpty()) {
                AlertRequest request;
                request.messageText = QStringLiteral("Unable to Move to Trash");
                request.informativeText = QStringLiteral("Could not move to the Trash:\n") + failures.join(u'\n');
                QWidget *window
                    = alive && *alive && (*alive)->m_view ? (*alive)->m_view->window() : nullptr;
                UiServices::shared().showAlert(request, window, [](AlertAnswer) {});
            }
            if (moves.isEmpty())
                return;
            // All moves are registered in one call, photos and sidecars together.
            BrowserUndo::shared().registerTrashing(moves);
            if (isImage && neighbour)
                SelectionManager::shared().selectImage(*neighbour);
            else
                SelectionManager::shared().clearSelection();
            // The rescan goes through the coordinator if it still exists; otherwise the folder
            // manager refreshes the listing directly.
            if (alive && *alive)
                (*alive)->rescan();
            else
                FolderManager::shared().refreshCurrentDirectory();
        });
    });
}

// Creates one alias per target on a background queue, each with a copy of its photo's sidecar, and
// registers those that succeeded for undo. An empty list gives a beep.
void Coordinator::duplicateAsAlias(const QStringList &targets)
{
    if (targets.isEmpty()) {
        UiServices::shared().beep();
        return;
    }
    if (m_services.logOperation) {
        // Each target is logged when the command is given, before any alias exists. A single
        // target has no detail text; five targets each carry "selection of 5".
        for (const QString &url : targets) {
            m_services.logOperation(QStringLiteral("DUPLICATE_ALIAS"), QFileInfo(url).fileName(),
                targets.size() == 1 ? QString()
                                    : QStringLiteral("selection of %1").arg(targets.size()));
        }
    }
    auto scope = std::make_shared<FolderCommandScope>(QStringLiteral("Duplicate (Alias)"), targets);
    DispatchQueue::global(QoS::UserInitiated).async([scope, targets] {
        bool current = false;
        // The scope is asked on the main queue and the task waits for the answer; if it is no
        // longer current, no alias is made.
        DispatchQueue::main().sync([&] { current = scope->isCurrent(); });
        if (!current)
            return;
        QStringList created;
        for (const QString &url : targets) {
            const auto alias = createAlias(url);
            if (!alias) {
                BufferedLogger::shared().log(QStringLiteral("⚠️ duplicate failed for %1: %2")
                                                 .arg(QFileInfo(url).fileName(), alias.error()));
                // A failed target is skipped and left out of `created`, so undo covers just the
                // aliases that exist.
                continue;
            }
            const QString sidecar = XMPWriter::sidecarURL(url);
            // The copy gives the alias the same stored settings as its photo. A photo without a
            // sidecar leaves the alias without one too.
            if (QFile::exists(sidecar))
                QFile::copy(sidecar, XMPWriter::sidecarURL(alias->aliasURL));
            created.append(alias->aliasURL);
            BufferedLogger::shared().log(
                QStringLiteral("🔗 alias: %1 → %2")
                    .arg(QFileInfo(url).fileName(), QFileInfo(alias->aliasURL).fileName()));
        }
        if (created.isEmpty())
            return;
        DispatchQueue::main().async([created] {
            // The whole batch is registered in a single call, and on the main queue because this
            // task runs in the background.
            BrowserUndo::shared().registerCreation(created, QStringLiteral("Duplicate"));
        });
    });
}

} // namespace fq
