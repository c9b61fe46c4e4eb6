/*
 * Renames a photo inside its folder together with its sidecars, and points its aliases at the new
 * name. The rename checks the typed name, takes the photo's lock and then the sidecars' locks,
 * writes a journal of the planned moves, and moves the photo before the sidecars. If a move fails,
 * those already done are taken back in reverse order. Once all are done the journal is dropped,
 * and only then are caches, monitors, aliases and listeners told. Locks come before the folder is
 * read, and the journal before the first move, because each later step relies on them.
 */
#include "commands/FileRenameService.h"

#include "commands/FileMoves.h"
#include "commands/InterruptedWork.h"
#include "commands/RenameJournal.h"
#include "develop/ImageAliases.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FileLock.h"
#include "platform/files/FilePath.h"
#include "platform/hooks/HookRegistry.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "utils/FileMonitor.h"
#include "utils/Log.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>

#include <memory>

namespace fq {

QString FileRenameError::description() const
{
    // For invalidName the file name field holds the refused characters, not a name; the reason is
    // shown for moveFailed alone.
    switch (kind) {
    case Kind::invalidName:
        return QCoreApplication::translate("FileRename", "A file name cannot contain %1.").arg(fileName);
    case Kind::destinationExists:
        return QCoreApplication::translate("FileRename", "“%1” already exists in this folder.").arg(fileName);
    case Kind::sourceMissing:
        return QCoreApplication::translate("FileRename", "“%1” is no longer there.").arg(fileName);
    case Kind::moveFailed:
        return QCoreApplication::translate("FileRename", "“%1” could not be renamed: %2").arg(fileName, reason);
    case Kind::emptyName:
        return QCoreApplication::translate("FileRename", "The name cannot be empty.");
    case Kind::tooLong:
        return QCoreApplication::translate("FileRename", "The name is too long.");
    case Kind::unchanged:
        return QCoreApplication::translate("FileRename", "The name has not changed.");
    }
    return {};
}

namespace {

using Kind = FileRenameError::Kind;

Unexpected<FileRenameError> fail(Kind kind, QString fileName = {}, QString reason = {})
{
    return makeUnexpected(FileRenameError { kind, std::move(fileName), std::move(reason) });
}

bool isPresent(const QString &path) { return filemoves::itemExists(path); }

// A move already made, with full paths, kept so that undoing can swap the two ends.
struct Move {
    QString from;
    QString to;
};

QStringList companionURLs(const QList<FileRenameService::CompanionSidecar> &companions)
{
    QStringList urls;
    for (const FileRenameService::CompanionSidecar &companion : companions)
        urls.append(companion.url);
    return urls;
}

} // namespace

HookSlots FileRenameService::Services::hookSlots() const
{
    return FQ_LIST_HOOK_SLOTS(Services, FQ_HOOK_SLOT(rekeyCache), FQ_HOOK_SLOT(registerAssetID),
        FQ_HOOK_SLOT(monitorSidecars));
}

FileRenameService &FileRenameService::shared()
{
    // The initialiser of a local static runs once, even with several threads calling, so the hooks
    // are registered a single time.
    static FileRenameService &service = [] () -> FileRenameService & {
        static FileRenameService made;
        hookRegistry::addShared(QStringLiteral("rename"), made.services());
        return made;
    }();
    return service;
}

Expected<QString, FileRenameError> FileRenameService::validatedDestination(
    const QString &imageURL, const QString &typedName)
{
    QString name = typedName.trimmed();
    if (name.isEmpty())
        return fail(Kind::emptyName);
    // A slash would turn the name into a path to another folder, and a null character would cut it
    // short in system calls.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char(':')) || name.contains(QChar(0)))
        return fail(Kind::invalidName, QStringLiteral("/ :"));
    if (name.startsWith(QLatin1Char('.')))
        return fail(Kind::invalidName, QStringLiteral("."));
    // The image's own extension is appended whatever was typed: for IMG_1.jpg, typing "trip.png"
    // gives "trip.png.jpg".
    const QString extension = path::extension(imageURL);
    if (!extension.isEmpty())
        name += QLatin1Char('.') + extension;
    // The limit is in bytes and includes the extension, so an accented letter can count as two.
    if (name.toUtf8().size() > 255)
        return fail(Kind::tooLong);
    const QString destination = path::appending(path::deletingLastComponent(imageURL), name);
    // Compared after trimming and with the extension back on, so "IMG_1 " for IMG_1.jpg is
    // unchanged, while a change of letter case counts as a new name.
    if (path::lastComponent(destination) == path::lastComponent(imageURL))
        return fail(Kind::unchanged);
    return destination;
}

QList<FileRenameService::CompanionSidecar> FileRenameService::companionSidecars(const QString &imageURL)
{
    // The names the sidecar lookup tries, in its order: the base name, and for a base name
    // without the extension also the name with it; ".xmp" in any case, ".acr" as written.
    const QString folder = path::deletingLastComponent(imageURL);
    const QString base = XMPWriter::sidecarBaseName(imageURL);
    const QString stem = path::deletingExtension(path::lastComponent(imageURL));
    const QString extension = path::extension(imageURL);
    const bool qualifiedBase = base != stem;
    struct Form {
        QString name;
        bool carriesExtension;
    };
    // If the base of IMG_1.jpg is "IMG_1", the forms are "IMG_1" and "IMG_1.jpg"; if the base
    // already differs from the stem, it is the only form.
    QList<Form> forms { { base, qualifiedBase } };
    if (!qualifiedBase && !extension.isEmpty())
        forms.append({ stem + QLatin1Char('.') + extension, true });

    QList<CompanionSidecar> companions;
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &entry : entries) {
        const QString fileExtension = path::extension(entry).toLower();
        const bool isXMP = fileExtension == QLatin1String("xmp");
        if (!isXMP && fileExtension != QLatin1String("acr"))
            continue;
        const QString entryStem = path::deletingExtension(entry);
        for (const Form &form : forms) {
            // The heavy-edits file is read under the base name only, as written.
            if (!isXMP && (form.carriesExtension != qualifiedBase || !entryStem.startsWith(form.name)))
                continue;
            if (!entryStem.startsWith(form.name, Qt::CaseInsensitive))
                continue;
            // Whatever follows the form must be empty or bracketed. For the form "IMG_1",
            // "IMG_1(2).xmp" is taken with "(2)" as decoration, while "IMG_12.xmp" leaves "2" and
            // is passed over as another photo's.
            const QString rest = entryStem.mid(form.name.size());
            if (!rest.isEmpty() && !(rest.startsWith(QLatin1Char('(')) && rest.endsWith(QLatin1Char(')'))))
                continue;
            // Cut from the entry rather than the form, to keep its letter case: "IMG_1.JPG.xmp"
            // beside IMG_1.jpg gives ".JPG".
            const QString extensionPart = form.carriesExtension ? entryStem.mid(stem.size(), form.name.size() - stem.size())
                                                                : QString();
            companions.append({ path::appending(folder, entry), extensionPart, rest });
            break;
        }
    }
    return companions;
}

QStringList FileRenameService::ownSidecars(const QString &imageURL)
{
    QStringList own;
    for (const CompanionSidecar &companion : companionSidecars(imageURL)) {
        // Decorated companions such as "IMG_1(2).xmp" are left out here, although a rename moves
        // them too.
        if (companion.decoration.isEmpty())
            own.append(companion.url);
    }
    return own;
}

QString FileRenameService::companionDestination(const CompanionSidecar &companion, const QString &destination)
{
    // Only the stem changes; extension part, decoration and file extension are carried over as
    // written. Towards trip.jpg, "IMG_1.JPG.xmp" becomes "trip.JPG.xmp", and "IMG_1(2).xmp"
    // becomes "trip(2).xmp" if the new base name is "trip".
    QString newBase = companion.extensionPart.isEmpty()
        ? XMPWriter::sidecarBaseName(destination)
        : path::deletingExtension(path::lastComponent(destination)) + companion.extensionPart;
    return path::appending(path::deletingLastComponent(companion.url),
        newBase + companion.decoration + QLatin1Char('.') + path::extension(companion.url));
}

QStringList FileRenameService::aliases(const QString &imageURL)
{
    QStringList found;
    const QString folder = path::deletingLastComponent(imageURL);
    const QString name = path::lastComponent(imageURL);
    // The System filter also lists links whose target is missing, which Files alone would leave
    // out.
    const QStringList entries
        = QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : entries) {
        if (entry == name)
            continue;
        const QString candidate = path::appending(folder, entry);
        if (aliasOrigin(candidate) == name)
            found.append(candidate);
    }
    return found;
}

Expected<QString, FileRenameError> FileRenameService::rename(const QString &imageURL, const QString &typedName)
{
    auto validated = validatedDestination(imageURL, typedName);
    if (!validated)
        return validated;
    const QString destination = validated.value();
    const QString folder = path::deletingLastComponent(imageURL);
    const QString oldName = path::lastComponent(imageURL);
    // A turn of the photo, in this process or another, holds its lock until its result is in
    // place: the rename waits for it, rather than leaving it to bring the old name back.
    const FileLock photoLock(imageURL);
    // And one a crash interrupted is finished or undone under the name it knows.
    finishInterruptedWorkOf(imageURL);
    // Looked at only now, since the work waited for or finished above may have changed what is in
    // the folder.
    if (!isPresent(imageURL))
        return fail(Kind::sourceMissing, oldName);
    // A destination that is the photo itself under another spelling is allowed, so a.jpg can
    // become A.jpg on a volume that ignores case.
    if (isPresent(destination) && !filemoves::isSameFile(imageURL, destination))
        return fail(Kind::destinationExists, path::lastComponent(destination));

    // Every writer of these sidecars holds their lock from its read to its write: none is halfway
    // through while they move, and one that waited finds the image gone and says so.
    QList<CompanionSidecar> companions;
    std::unique_ptr<XMPWriter::SidecarLocks> sidecarLocks;
    // This path is locked even when no such sidecar exists, so that no writer creates it during
    // the rename.
    QStringList lockedPaths { XMPWriter::sidecarURL(imageURL) };
    // The folder is listed under the locks and the result checked against them. If IMG_1(2).xmp
    // turns up unheld, the next round locks it along with the earlier paths; the loop ends when
    // every listed sidecar is held.
    for (;;) {
        sidecarLocks = std::make_unique<XMPWriter::SidecarLocks>(lockedPaths);
        companions = companionSidecars(imageURL);
        QStringList unlocked;
        const QStringList sidecars = companionURLs(companions) << XMPWriter::sidecarURL(imageURL);
        for (const QString &sidecar : sidecars) {
            if (!sidecarLocks->holds(sidecar))
                unlocked.append(sidecar);
        }
        if (unlocked.isEmpty())
            break;
        // A sidecar appeared under another of the image's names since the locks were taken.
        sidecarLocks.reset();
        // All locks were released first, because waiting for more while holding some could
        // deadlock with a writer that holds those and wants these.
        lockedPaths += unlocked;
    }
    const QStringList aliasList = aliases(imageURL);

    // One step that a crash leaves before or after: the journal of every move first.
    renamejournal::Record record;
    // Bare names are enough because every move stays in this folder. They are recorded in the
    // order they are carried out, photo first.
    record.moves.append({ oldName, path::lastComponent(destination) });
    for (const CompanionSidecar &companion : companions)
        record.moves.append({ path::lastComponent(companion.url),
            path::lastComponent(companionDestination(companion, destination)) });
    // Read before the photo moves, while it still has its old name; zeros stand in if it cannot be
    // read.
    record.photo = filemoves::identityOf(imageURL).value_or(filemoves::FileIdentity {});
    for (const QString &alias : aliasList)
        record.aliases.append(path::lastComponent(alias));
    // Nothing has moved yet, so a failure here returns without undoing anything.
    std::optional<folderjournal::Journal> journal = renamejournal::begin(folder, record);
    if (!journal)
        return fail(Kind::moveFailed, oldName, QStringLiteral("cannot record the rename in its folder"));
    // The count is 0 once the journal exists, then 1 after the photo and one more after each
    // sidecar.
    const auto reached = [&](int movesDone) {
        if (m_stepHook)
            m_stepHook(movesDone);
    };
    reached(0);

    QList<Move> done;
    // Undone whole; should a move back fail, the journal stays for the next look at the folder.
    const auto undo = [&](Unexpected<FileRenameError> failure) {
        bool whole = true;
        // The move stands before "&& whole" so that it still runs after an earlier one failed; the
        // other way round, the remaining files would keep their new names.
        for (auto it = done.crbegin(); it != done.crend(); ++it)
            whole = filemoves::moveNoReplace(it->to, it->from).has_value() && whole;
        if (whole)
            journal->discard();
        // The caller gets the failure that stopped the rename, whether or not the undoing
        // succeeded.
        return failure;
    };
    // The move itself refuses an occupied name, which covers a file that appeared after the check
    // above.
    if (auto moved = filemoves::moveNoReplace(imageURL, destination); !moved)
        return undo(fail(Kind::moveFailed, oldName, moved.error()));
    done.append({ imageURL, destination });
    reached(int(done.size()));

    for (const CompanionSidecar &companion : companions) {
        const QString target = companionDestination(companion, destination);
        // Tested ahead of the move to report the name clash as such. It also catches two
        // companions that differ only in case, IMG_1.xmp and img_1.xmp, which both lead to one
        // target: the second stops the rename and everything is taken back.
        if (isPresent(target) && !filemoves::isSameFile(companion.url, target))
            return undo(fail(Kind::destinationExists, path::lastComponent(target)));
        if (auto moved = filemoves::moveNoReplace(companion.url, target); !moved)
            return undo(fail(Kind::moveFailed, path::lastComponent(companion.url), moved.error()));
        done.append({ companion.url, target });
        reached(int(done.size()));
    }
    // The folder is flushed before the journal goes; in the other order a crash could lose some of
    // the moves with no record left to finish them from.
    folderjournal::flushFolder(folder);
    journal->discard();
    announceRename(imageURL, destination, companionURLs(companions), aliasList);
    return destination;
}

// Runs after the moves are final but while the rename still holds its locks. Nothing here can fail
// the rename: an alias that cannot be retargeted is only logged.
void FileRenameService::announceRename(const QString &imageURL, const QString &destination,
    const QStringList &oldSidecars, const QStringList &aliases) const
{
    // The sidecar name index of the folder and the memoised reads changed with the names.
    XMPWriter::invalidateFolderStemIndex(path::deletingLastComponent(imageURL));
    XMPSidecarManager::invalidateMemo(imageURL);
    // The new path is dropped as well, as something may have been remembered for that name before
    // the photo took it.
    XMPSidecarManager::invalidateMemo(destination);
    // The hooks are optional, and one that is not set is skipped.
    if (m_services.rekeyCache)
        m_services.rekeyCache(imageURL, destination);
    if (m_services.registerAssetID)
        m_services.registerAssetID(imageURL, destination);
    // Monitors are tied to the old paths, so these are stopped before the hook is called for the
    // new one.
    FileMonitor::shared().stopMonitoring(imageURL);
    for (const QString &sidecar : oldSidecars)
        FileMonitor::shared().stopMonitoring(sidecar);
    if (m_services.monitorSidecars)
        m_services.monitorSidecars(destination);
    const QString oldName = path::lastComponent(imageURL);
    const QString newName = path::lastComponent(destination);
    for (const QString &alias : aliases) {
        if (!retargetAlias(alias, newName))
            BufferedLogger::shared().log(
                QStringLiteral("⚠️ alias %1 non ri-puntato").arg(path::lastComponent(alias)));
    }
    BufferedLogger::shared().log(QStringLiteral("🏷️ RENAME: %1 → %2 (sidecar: %3, alias: %4)")
                                     .arg(oldName, newName, QString::number(oldSidecars.size()),
                                         QString::number(aliases.size())));
    // Both paths are captured by value, because the queued call can run after this function and
    // its arguments are gone.
    auto post = [imageURL, destination] {
        NotificationCenter::defaultCenter().post(notification::ImageFileRenamed, nullptr,
            { { QString(userInfoKey::oldURL), imageURL }, { QString(userInfoKey::newURL), destination } });
    };
    // On the main thread the notice is posted before the rename returns; from another thread, or
    // without an application object, it goes through the main queue and may arrive later.
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        post();
    else
        DispatchQueue::main().async(post);
}

} // namespace fq
