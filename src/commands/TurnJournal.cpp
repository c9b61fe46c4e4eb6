/*
 * Puts a turned photo and its sidecar's orientation in place as one step, and completes or
 * reverses that step if the process dies within it. commit() writes a journal, then the sidecar,
 * then the photo, and discards the journal last; a plain replacement without a sidecar is a single
 * rename and needs no journal. finishInterrupted() reads the journals left in a folder, and
 * finishOne() works out from the sidecar's orientation and the photo's identity or digest how far
 * the turn came. That reasoning rests on the order of the writes in commit(), so the two must
 * change together.
 */
#include "commands/TurnJournal.h"

#include "commands/FileMoves.h"
#include "commands/FolderJournal.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/BoundedFileReader.h"
#include "platform/files/FileLock.h"
#include "platform/files/FilePath.h"
#include "platform/files/WriteAll.h"
#include "utils/Log.h"
#include "xmp/XMPOrientationService.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fq::turnjournal {
namespace {

using RotationError = ImageRotationService::RotationError;

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// SHA-256 in hex is 64 characters, the length fromJson() insists on for a photo written in place.
QByteArray digestOf(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

// Writes the bytes into the file itself, so that every hard link to it sees them; flushed.
bool writeInto(const QString &photo, const QByteArray &bytes)
{
    // Without O_TRUNC the old bytes stay until they are overwritten, and O_NOFOLLOW refuses a
    // photo name that has become a symbolic link.
    const int fd = ::open(QFile::encodeName(photo).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The length is cut after the write: when 5000 bytes become 4000, the write covers the first
    // 4000 and ftruncate drops the last 1000. The flush comes last so that it covers both.
    const bool written = files::writeAll(fd, bytes.constData(), bytes.size()) && ::ftruncate(fd, bytes.size()) == 0
        && ::fsync(fd) == 0;
    // close() may change errno, which the callers read to report why the write failed.
    const int error = errno;
    ::close(fd);
    errno = error;
    return written;
}

// What a turn in progress records: enough to finish it from the folder alone. Names, not paths,
// for the files of the folder, so that a journal someone put there reaches nothing outside it; the
// image is a path only because a link elsewhere may name the photo, and must still lead to it.
struct Record {
    QString photo;
    // Deleted or renamed when the turn is finished, which is why fromJson() accepts only names
    // with the staging prefix.
    QString staged;
    QString image;
    // Decides which of the next two fields proves that the photo has its new bytes: the digest
    // when they are written into it, the staged file's identity when that file is renamed over it.
    bool inPlace = false;
    std::optional<filemoves::FileIdentity> stagedIdentity;
    QByteArray digest;
    std::optional<TurnPlan::SidecarTurn> sidecar;
    // The photo before the turn; none in journals of earlier versions.
    std::optional<FileSignature> read;

    QByteArray toJson() const
    {
        QJsonObject object { { QStringLiteral("photo"), photo }, { QStringLiteral("staged"), staged },
            { QStringLiteral("image"), image }, { QStringLiteral("inPlace"), inPlace },
            { QStringLiteral("digest"), QString::fromLatin1(digest) } };
        // Kept as decimal strings, so that 64-bit values are not rounded as JSON numbers.
        if (stagedIdentity) {
            object.insert(QStringLiteral("stagedDevice"), QString::number(stagedIdentity->device));
            object.insert(QStringLiteral("stagedInode"), QString::number(stagedIdentity->inode));
        }
        if (sidecar) {
            object.insert(QStringLiteral("sidecarBefore"), sidecar->before);
            // Null means that the turn removes the orientation. Whether there is a sidecar turn at
            // all is told by the presence of "sidecarBefore".
            object.insert(QStringLiteral("sidecarAfter"), sidecar->after ? QJsonValue(*sidecar->after) : QJsonValue());
        }
        if (read) {
            object.insert(QStringLiteral("readDevice"), QString::number(read->device));
            object.insert(QStringLiteral("readInode"), QString::number(read->inode));
            object.insert(QStringLiteral("readSize"), QString::number(read->size));
            object.insert(QStringLiteral("readModified"), QString::number(read->modified));
            object.insert(QStringLiteral("readChanged"), QString::number(read->changed));
        }
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

    static std::optional<Record> fromJson(const QByteArray &json, const QString &folder)
    {
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        Record record;
        record.photo = object.value(QStringLiteral("photo")).toString();
        record.staged = object.value(QStringLiteral("staged")).toString();
        record.image = object.value(QStringLiteral("image")).toString();
        record.inPlace = object.value(QStringLiteral("inPlace")).toBool();
        record.digest = object.value(QStringLiteral("digest")).toString().toLatin1();
        // The staged name must begin with a dot and the staging prefix: a journal naming an
        // ordinary photo here would otherwise get it deleted.
        const QString stagedStart = u'.' + AtomicFile::rotationStagingStemPrefix;
        if (!folderjournal::isPlainName(record.photo) || !folderjournal::isPlainName(record.staged)
            || !record.staged.startsWith(stagedStart))
            return std::nullopt;
        bool deviceRead = false, inodeRead = false;
        const quint64 device = object.value(QStringLiteral("stagedDevice")).toString().toULongLong(&deviceRead);
        const quint64 inode = object.value(QStringLiteral("stagedInode")).toString().toULongLong(&inodeRead);
        if (deviceRead && inodeRead)
            record.stagedIdentity = filemoves::FileIdentity { device, inode };
        bool readRead = true;
        // A single missing or unreadable number clears readRead, so the signature is kept whole or
        // not at all.
        const auto number = [&](const char *key) {
            bool read = false;
            const qint64 value = object.value(QLatin1String(key)).toString().toLongLong(&read);
            readRead = readRead && read;
            return value;
        };
        const FileSignature read { quint64(number("readDevice")), quint64(number("readInode")), number("readSize"),
            number("readModified"), number("readChanged") };
        if (readRead)
            record.read = read;
        // Each kind of turn needs its own proof. Requiring the identity here also means that
        // finishOne() cannot take two missing identities for a match.
        if (record.inPlace ? record.digest.size() != 64 : !record.stagedIdentity)
            return std::nullopt;
        if (object.contains(QStringLiteral("sidecarBefore"))) {
            const QJsonValue after = object.value(QStringLiteral("sidecarAfter"));
            record.sidecar = TurnPlan::SidecarTurn { object.value(QStringLiteral("sidecarBefore")).toInt(),
                after.isDouble() ? std::optional<int>(after.toInt()) : std::nullopt };
            // The sidecar written is the one of an image that leads to this very photo.
            const auto target = AtomicFile::linkTarget(record.image);
            if (!target || path::standardized(*target) != path::standardized(path::appending(folder, record.photo)))
                return std::nullopt;
        }
        return record;
    }
};

XMPWriteResult writeSidecarOrientation(const QString &image, std::optional<int> code)
{
    // The cached sidecar is dropped whether or not the write succeeded, so that later reads do not
    // rely on what was known before it.
    XMPWriteResult written = XMPWriter::writeOrientation(code, image);
    XMPOrientationService::shared().sidecarManager().invalidateCache(XMPWriter::sidecarURL(image));
    return written;
}

std::optional<int> sidecarOrientationCode(const QString &image)
{
    // Forgets the remembered answer first: finishOne() judges the turn's progress by this value,
    // and a stale one would mislead it.
    XMPSidecarManager::invalidateMemo(image);
    const std::optional<XMPOrientation> stored = XMPOrientationService::shared().sidecarOrientation(image);
    return stored ? std::optional<int>(stored->exifValue()) : std::nullopt;
}

void removeFile(const QString &path) { ::unlink(QFile::encodeName(path).constData()); }

// The journal at `path` for a turn whose process is gone; false when it is still under way.
bool finishOne(const QString &folder, const QString &path, const Record &record, bool photoLocked)
{
    const QString photo = path::appending(folder, record.photo);
    const QString staged = path::appending(folder, record.staged);
    // The claim fails while the turn's own process is still at work, and then nothing is touched.
    std::optional<folderjournal::Abandoned> journal = folderjournal::Abandoned::claim(path);
    if (!journal)
        return false;
    // Then the photo's lock, as a turn of it takes: the journal may be gone by the time it is held.
    std::optional<FileLock> photoLock;
    if (!photoLocked)
        photoLock.emplace(photo);
    // Taken after the photo's lock and held to the end, because the sidecar is read below and may
    // be written back.
    std::optional<XMPWriter::SidecarLock> sidecarLock;
    if (record.sidecar)
        sidecarLock.emplace(XMPWriter::sidecarURL(record.image));
    // Another process may have finished the turn while this one waited for the locks; its journal
    // is then no longer under this name.
    if (!journal->stillNamed())
        return false;

    BufferedLogger &log = BufferedLogger::shared();
    const QString name = record.photo;
    // Ends the handling whatever the outcome: the journal goes, so the turn is not tried again.
    const auto done = [&](const QString &outcome) {
        journal->remove();
        log.log(QStringLiteral("🔄 interrupted turn of %1: %2").arg(name, outcome));
        return true;
    };
    // The sidecar's orientation changes first: until it has, the photo has not either.
    if (record.sidecar) {
        // With before 1 and after 6, reading 1 means that the turn never got past its journal, so
        // dropping the staged copy undoes it. Reading 6 means that the photo must be looked at
        // next. A 3 was set by someone else, and neither photo nor sidecar is changed.
        const std::optional<int> now = sidecarOrientationCode(record.image);
        if (now == record.sidecar->before) {
            removeFile(staged);
            return done(QStringLiteral("undone, nothing had changed"));
        }
        if (now != record.sidecar->after)
            return done(QStringLiteral("the sidecar changed since, both left as found"));
    }
    // Read without a size limit; a file that cannot be read has no digest and so matches nothing.
    const auto digestOfFile = [](const QString &file) -> std::optional<QByteArray> {
        const std::optional<QByteArray> bytes = readBoundedRegularFile(file, std::numeric_limits<qint64>::max());
        return bytes ? std::optional(digestOf(*bytes)) : std::nullopt;
    };
    // A rename keeps the inode, so a photo with the staged file's identity has been replaced
    // already. Written in place, the photo keeps its own inode and only its content can tell.
    const bool photoDone = record.inPlace ? digestOfFile(photo) == record.digest
                                          : filemoves::identityOf(photo) == record.stagedIdentity;
    if (photoDone) {
        // Needed after an in-place write, which leaves the staged copy behind; after a rename
        // there is nothing under that name.
        removeFile(staged);
        return done(QStringLiteral("finished"));
    }
    // Only the photo the turn read takes its result: one renamed away since has no file under this
    // name to take it (the copy would come back as a second photo), and one another program
    // replaced is theirs. A photo written into may be half written by the turn itself, so it is
    // told by its inode alone.
    const std::optional<FileSignature> now = fileSignature(photo, /*follow=*/false);
    // Three cases: with no signature recorded, a file being there is enough; in place, device and
    // inode must match, since writing changes size and times; otherwise the whole signature must.
    // A missing photo fails all three.
    const bool photoIsRead = !record.read ? now.has_value()
        : record.inPlace                  ? now && now->device == record.read->device && now->inode == record.read->inode
                                          : now == record.read;
    // Takes the sidecar back to its recorded orientation so that it agrees with a photo that was
    // not turned. A failure to do so is added to the log line, and the journal is removed all the
    // same.
    const auto sidecarBack = [&](const QString &outcome) {
        if (!record.sidecar)
            return done(outcome);
        if (auto reverted = writeSidecarOrientation(record.image, record.sidecar->before); !reverted)
            return done(outcome + QStringLiteral(", its sidecar could not be put back: ") + reverted.error().description());
        return done(outcome + QStringLiteral(", its sidecar put back"));
    };
    if (!photoIsRead) {
        removeFile(staged);
        return sidecarBack(QStringLiteral("undone, the photo was renamed or replaced since"));
    }
    const std::optional<QByteArray> bytes = readBoundedRegularFile(staged, std::numeric_limits<qint64>::max());
    // The staged copy is proved to be the one recorded before it is used: by digest where its
    // bytes are copied, by identity where the file itself is moved.
    const bool stagedWhole = record.inPlace ? bytes && digestOf(*bytes) == record.digest
                                            : filemoves::identityOf(staged) == record.stagedIdentity;
    if (stagedWhole) {
        const bool applied = record.inPlace
            ? writeInto(photo, *bytes)
            : ::rename(QFile::encodeName(staged).constData(), QFile::encodeName(photo).constData()) == 0;
        if (applied) {
            removeFile(staged);
            XMPSidecarManager::invalidateMemo(record.image);
            return done(QStringLiteral("finished"));
        }
        // Returns without done(), so both the journal and the staged copy remain. A failed rename,
        // by contrast, has not altered the photo and goes on to put the sidecar back.
        if (record.inPlace) { // the photo may be half written: its journal stays for the next try
            log.log(QStringLiteral("⚠️ interrupted turn of %1 not finished: %2").arg(name, systemError(errno)));
            return true;
        }
    }
    return sidecarBack(QStringLiteral("the turned photo was lost"));
}

} // namespace

Expected<void, TurnCommitFailure> commit(const TurnPlan &plan)
{
    const QByteArray stagedName = QFile::encodeName(plan.staged);
    const QByteArray photoName = QFile::encodeName(plan.photo);
    // Every refusal that leaves the photo as it was goes through here, so that the staged copy
    // does not stay behind.
    const auto abandon = [&](RotationError error, const QString &logLine) -> Expected<void, TurnCommitFailure> {
        ::unlink(stagedName.constData());
        return makeUnexpected(TurnCommitFailure { error, logLine });
    };
    const auto notReplaced = [&](int error) {
        return abandon(RotationError::cannotReplaceOriginal,
            QStringLiteral("] ROTATION ABANDONED (original intact): ") + systemError(error));
    };
    // Looked at right before the photo is replaced, after every slow step of the turn.
    const auto replacedMeanwhile = [&] { return fileSignature(plan.photo, /*follow=*/false) != plan.read; };
    const auto notTheFileRead = [&] {
        return abandon(RotationError::cannotReplaceOriginal,
            QStringLiteral("] ROTATION ABANDONED (original intact): the file was renamed or replaced meanwhile"));
    };
    // One rename is atomic by itself: a kill leaves either the old photo or the new one, with
    // nothing to reconcile.
    if (!plan.inPlace && !plan.sidecar) {
        // A photo that has vanished has no signature and so counts as replaced too.
        if (replacedMeanwhile())
            return notTheFileRead();
        if (::rename(stagedName.constData(), photoName.constData()) != 0)
            return notReplaced(errno);
        return {};
    }

    Record record;
    record.photo = path::lastComponent(plan.photo);
    record.staged = path::lastComponent(plan.staged);
    record.image = plan.image;
    record.inPlace = plan.inPlace;
    // Must be read while the staged file still has its own name; after the rename this identity is
    // found under the photo's name.
    record.stagedIdentity = filemoves::identityOf(plan.staged);
    if (plan.inPlace)
        record.digest = digestOf(plan.bytes);
    record.sidecar = plan.sidecar;
    record.read = plan.read;
    // Nothing but the staged copy exists yet, so a journal that cannot be written costs only that
    // copy.
    std::optional<folderjournal::Journal> journal = folderjournal::Journal::create(plan.photo, stemPrefix, record.toJson());
    if (!journal)
        return abandon(RotationError::cannotWriteImage, QStringLiteral("] ROTATION FAILED: Cannot write temp file"));
    const auto reached = [&](TurnStep step) {
        if (plan.reachedForTesting)
            plan.reachedForTesting(step);
    };
    reached(TurnStep::journalWritten);
    // The argument is evaluated first, so abandon() has removed the staged copy before the journal
    // goes. A kill between the two still leaves a journal for finishOne() to settle.
    const auto undone = [&](auto failure) {
        journal->discard();
        return failure;
    };

    // The sidecar goes before the photo because finishOne() reads its old orientation as proof
    // that the photo is untouched. In the other order, a kill in between would have a turned photo
    // taken for one that never changed.
    if (plan.sidecar) {
        if (auto written = writeSidecarOrientation(plan.image, plan.sidecar->after); !written)
            return undone(abandon(RotationError::cannotWriteImage,
                QStringLiteral("] ROTATION FAILED: the sidecar's orientation cannot be written (")
                    + written.error().description() + u')'));
        reached(TurnStep::sidecarTurned);
    }
    // Used once the turn has already failed, so an error here is only logged and the caller still
    // gets the first reason.
    const auto sidecarBack = [&] {
        if (!plan.sidecar)
            return;
        if (auto reverted = writeSidecarOrientation(plan.image, plan.sidecar->before); !reverted)
            BufferedLogger::shared().log(QStringLiteral("⚠️ the sidecar of %1 keeps the turn its photo lacks: %2")
                                             .arg(path::lastComponent(plan.image), reverted.error().description()));
    };
    // Checked after the journal and sidecar writes, which take time, to keep the gap before the
    // replacement short.
    if (replacedMeanwhile()) {
        sidecarBack();
        return undone(notTheFileRead());
    }
    if (!plan.inPlace) {
        if (::rename(stagedName.constData(), photoName.constData()) != 0) {
            // Saved at once, because putting the sidecar back makes further system calls that may
            // overwrite errno.
            const int error = errno;
            sidecarBack();
            return undone(notReplaced(error));
        }
        // From here the photo carries the staged file's identity, so a kill before the journal is
        // discarded is recognised as a finished turn.
        reached(TurnStep::photoReplaced);
        journal->discard();
        return {};
    }
    // Unlike a rename, this write can stop partway, so a failure is answered by writing the
    // earlier bytes back over it.
    if (!writeInto(plan.photo, plan.bytes)) {
        const int error = errno;
        // If that fails as well, the return bypasses undone() and abandon(): the staged copy, the
        // journal and the turned sidecar all stay, and finishOne() needs them to complete the
        // turn.
        if (!writeInto(plan.photo, plan.original)) {
            // Half written and not put back: the staged copy and the journal finish it later.
            return makeUnexpected(TurnCommitFailure { RotationError::cannotReplaceOriginal,
                QStringLiteral("] ROTATION INTERRUPTED (finished at the next look at the folder): ") + systemError(error) });
        }
        sidecarBack();
        return undone(notReplaced(error));
    }
    reached(TurnStep::photoReplaced);
    ::unlink(stagedName.constData());
    // Discarded last: if the process dies before this, the photo's digest already matches the
    // journal, and the turn is reported as finished.
    journal->discard();
    return {};
}

int finishInterrupted(const QString &folder, const QString &lockedPhoto)
{
    // An empty path selects all turns of the folder; otherwise paths are standardized so that two
    // spellings of one photo compare equal.
    const QString locked = lockedPhoto.isEmpty() ? QString() : path::standardized(lockedPhoto);
    return folderjournal::forEach(folder, stemPrefix, QStringLiteral("turn"), [&](const QString &path, const QByteArray &contents) {
        const std::optional<Record> record = Record::fromJson(contents, folder);
        if (!record)
            return folderjournal::Outcome::unreadable;
        // The caller holds the lock of one photo only, and finishOne() is told not to take it, so
        // journals of other photos must not get through.
        if (!locked.isEmpty() && path::standardized(path::appending(folder, record->photo)) != locked)
            return folderjournal::Outcome::left;
        // A turn still under way, or one settled by another process in the meantime, counts as
        // left rather than handled.
        return finishOne(folder, path, *record, !locked.isEmpty()) ? folderjournal::Outcome::handled
                                                                   : folderjournal::Outcome::left;
    });
}

} // namespace fq::turnjournal
