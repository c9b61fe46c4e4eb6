/*
 * Records a rename as JSON beside the photo before anything moves, and from that record alone
 * completes or reverses a rename whose process died. The folder's journals are parsed one by one,
 * and each usable record goes to finishOne(), which claims the journal, takes the photo's lock and
 * then the sidecars', and only then looks at the files. Where the photo is now decides the
 * direction, and the sidecars are moved to match. The record's first move must be the photo's,
 * since the code takes it by position.
 */
#include "commands/RenameJournal.h"

#include "commands/FileRenameService.h"
#include "platform/files/FileLock.h"
#include "platform/files/FilePath.h"
#include "utils/Log.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <memory>

namespace fq::renamejournal {

QByteArray Record::toJson() const
{
    QJsonArray names;
    for (const Move &move : moves)
        names.append(QJsonArray { move.from, move.to });
    // Device and inode are unsigned 64-bit values: as decimal strings they survive exactly, where
    // a JSON number read as a double keeps only 53 bits.
    return QJsonDocument(QJsonObject { { QStringLiteral("moves"), names },
                             { QStringLiteral("photoDevice"), QString::number(photo.device) },
                             { QStringLiteral("photoInode"), QString::number(photo.inode) },
                             { QStringLiteral("aliases"), QJsonArray::fromStringList(aliases) } })
        .toJson(QJsonDocument::Compact);
}

std::optional<Record> Record::fromJson(const QByteArray &json)
{
    // Malformed JSON gives an empty object, so it has no moves and is rejected by the last check.
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    Record record;
    // Names, never paths: a journal someone put in the folder reaches nothing outside it.
    for (const QJsonValue &value : object.value(QStringLiteral("moves")).toArray()) {
        const QJsonArray pair = value.toArray();
        const Move move { pair.at(0).toString(), pair.at(1).toString() };
        // Reading past the end of a QJsonArray gives an undefined value, hence an empty string, so
        // the size can be checked after the reads.
        if (pair.size() != 2 || !folderjournal::isPlainName(move.from) || !folderjournal::isPlainName(move.to))
            return std::nullopt;
        record.moves.append(move);
    }
    for (const QJsonValue &value : object.value(QStringLiteral("aliases")).toArray()) {
        if (!folderjournal::isPlainName(value.toString()))
            return std::nullopt;
        record.aliases.append(value.toString());
    }
    bool deviceRead = false, inodeRead = false;
    record.photo.device = object.value(QStringLiteral("photoDevice")).toString().toULongLong(&deviceRead);
    record.photo.inode = object.value(QStringLiteral("photoInode")).toString().toULongLong(&inodeRead);
    // The callers take moves.front() unchecked, and without both numbers the photo could not be
    // recognised under either name. Aliases may be missing.
    if (record.moves.isEmpty() || !deviceRead || !inodeRead)
        return std::nullopt;
    return record;
}

std::optional<folderjournal::Journal> begin(const QString &folder, const Record &record)
{
    // The record needs at least one move; the journal is created for the photo's first name.
    return folderjournal::Journal::create(path::appending(folder, record.moves.front().from), stemPrefix, record.toJson());
}

namespace {

// The journal at `path` for a rename whose process is gone; false while it is under way.
bool finishOne(const QString &folder, const QString &path, const Record &record, bool photoLocked)
{
    const auto at = [&](const QString &name) { return path::appending(folder, name); };
    const QString from = at(record.moves.front().from);
    const QString to = at(record.moves.front().to);
    std::optional<folderjournal::Abandoned> journal = folderjournal::Abandoned::claim(path);
    if (!journal)
        return false;
    // The locks the rename held: the photo's under its first name, then its sidecars'.
    std::optional<FileLock> photoLock;
    if (!photoLocked)
        photoLock.emplace(from);
    QStringList sidecars;
    // Starts at 1 because move 0 is the photo's. Both names of a sidecar are locked, since either
    // may turn out to be the source.
    for (qsizetype index = 1; index < record.moves.size(); ++index)
        sidecars << at(record.moves[index].from) << at(record.moves[index].to);
    const XMPWriter::SidecarLocks sidecarLocks(sidecars);
    // Waiting for the locks may have given another process time to deal with this journal, so it
    // is checked again before any file is touched.
    if (!journal->stillNamed())
        return false;

    BufferedLogger &log = BufferedLogger::shared();
    const auto done = [&](const QString &outcome) {
        journal->remove();
        log.log(QStringLiteral("🏷️ interrupted rename of %1 to %2: %3").arg(record.moves.front().from, record.moves.front().to, outcome));
        return true;
    };
    // For a.jpg to b.jpg: the recorded inode at b.jpg with a.jpg free means moved; the inode at
    // a.jpg means stayed. If it is at b.jpg but another file now has the name a.jpg, neither holds
    // and the sidecars are not touched.
    const bool moved = filemoves::identityOf(to) == record.photo && !filemoves::itemExists(from);
    const bool stayed = filemoves::identityOf(from) == record.photo;
    if (!moved && !stayed)
        return done(QStringLiteral("the photo is gone, its sidecars left as found"));
    // The photo moves first: where it is tells whether the rename is finished or undone. Each
    // sidecar follows it unless another file took the name it goes to meanwhile.
    QStringList kept;
    QStringList oldSidecars;
    for (qsizetype index = 1; index < record.moves.size(); ++index) {
        const Move &move = record.moves[index];
        const QString source = at(moved ? move.from : move.to);
        const QString target = at(moved ? move.to : move.from);
        oldSidecars.append(at(move.from));
        // A sidecar missing here has already made its move, or was never there; either way there
        // is nothing to do.
        if (!filemoves::itemExists(source))
            continue;
        if (auto sidecarMoved = filemoves::moveNoReplace(source, target); !sidecarMoved)
            kept.append(path::lastComponent(source) + QStringLiteral(" (") + sidecarMoved.error() + u')');
    }
    // Flushed before done() removes the journal, so that the record does not disappear ahead of
    // the moves it describes.
    folderjournal::flushFolder(folder);
    XMPWriter::invalidateFolderStemIndex(folder);
    XMPSidecarManager::invalidateMemo(from);
    XMPSidecarManager::invalidateMemo(to);
    const QString outcome = moved ? QStringLiteral("finished") : QStringLiteral("undone");
    // An undone rename leaves the photo under its first name, so there is no change to announce.
    if (moved) {
        QStringList aliases;
        for (const QString &alias : record.aliases)
            aliases.append(at(alias));
        FileRenameService::shared().announceRename(from, to, oldSidecars, aliases);
    }
    return done(kept.isEmpty() ? outcome : outcome + QStringLiteral(", sidecars left under their names: ") + kept.join(u", "));
}

} // namespace

int finishInterrupted(const QString &folder, const QString &lockedPhoto)
{
    const QString locked = lockedPhoto.isEmpty() ? QString() : path::standardized(lockedPhoto);
    return folderjournal::forEach(folder, stemPrefix, QStringLiteral("rename"), [&](const QString &path, const QByteArray &contents) {
        const std::optional<Record> record = Record::fromJson(contents);
        if (!record)
            return folderjournal::Outcome::unreadable;
        const Move &photo = record->moves.front();
        // The photo may be under either name by now, so the caller's path is compared with both.
        if (!locked.isEmpty() && path::standardized(path::appending(folder, photo.from)) != locked
            && path::standardized(path::appending(folder, photo.to)) != locked)
            return folderjournal::Outcome::left;
        return finishOne(folder, path, *record, !locked.isEmpty()) ? folderjournal::Outcome::handled
                                                                   : folderjournal::Outcome::left;
    });
}

} // namespace fq::renamejournal
