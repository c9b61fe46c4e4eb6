#include "commands/TurnJournal.h"

#include "commands/FileMoves.h"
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
#include <ctime>
#include <limits>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fq::turnjournal {
namespace {

using RotationError = ImageRotationService::RotationError;

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QByteArray digestOf(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

void flushFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Writes the bytes into the file itself, so that every hard link to it sees them; flushed.
bool writeInto(const QString &photo, const QByteArray &bytes)
{
    const int fd = ::open(QFile::encodeName(photo).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = files::writeAll(fd, bytes.constData(), bytes.size()) && ::ftruncate(fd, bytes.size()) == 0
        && ::fsync(fd) == 0;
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
    QString staged;
    QString image;
    bool inPlace = false;
    std::optional<filemoves::FileIdentity> stagedIdentity;
    QByteArray digest;
    std::optional<TurnPlan::SidecarTurn> sidecar;

    QByteArray toJson() const
    {
        QJsonObject object { { QStringLiteral("photo"), photo }, { QStringLiteral("staged"), staged },
            { QStringLiteral("image"), image }, { QStringLiteral("inPlace"), inPlace },
            { QStringLiteral("digest"), QString::fromLatin1(digest) } };
        if (stagedIdentity) {
            object.insert(QStringLiteral("stagedDevice"), QString::number(stagedIdentity->device));
            object.insert(QStringLiteral("stagedInode"), QString::number(stagedIdentity->inode));
        }
        if (sidecar) {
            object.insert(QStringLiteral("sidecarBefore"), sidecar->before);
            object.insert(QStringLiteral("sidecarAfter"), sidecar->after ? QJsonValue(*sidecar->after) : QJsonValue());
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
        const auto isName = [](const QString &name) {
            return !name.isEmpty() && !name.contains(u'/') && name != u"." && name != u"..";
        };
        const QString stagedStart = u'.' + AtomicFile::rotationStagingStemPrefix;
        if (!isName(record.photo) || !isName(record.staged) || !record.staged.startsWith(stagedStart))
            return std::nullopt;
        bool deviceRead = false, inodeRead = false;
        const quint64 device = object.value(QStringLiteral("stagedDevice")).toString().toULongLong(&deviceRead);
        const quint64 inode = object.value(QStringLiteral("stagedInode")).toString().toULongLong(&inodeRead);
        if (deviceRead && inodeRead)
            record.stagedIdentity = filemoves::FileIdentity { device, inode };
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

// A journal file, held (flock) for as long as this lives unless discarded.
class Journal
{
public:
    // Written whole and flushed, with its folder, before anything it describes changes.
    static std::optional<Journal> create(const QString &photo, const Record &record)
    {
        QByteArray name = AtomicFile::temporaryPathStart(photo, stemPrefix) + "XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        Journal journal(fd, QFile::decodeName(name));
        (void)::flock(fd, LOCK_EX | LOCK_NB);
        const QByteArray json = record.toJson();
        if (!files::writeAll(fd, json.constData(), json.size()) || ::fsync(fd) != 0) {
            journal.discard();
            return std::nullopt;
        }
        flushFolder(path::deletingLastComponent(photo));
        return journal;
    }

    Journal(Journal &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
        , m_path(std::move(other.m_path))
    { }
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;
    // A journal given up without discard() stays on disk for the next look at the folder.
    ~Journal()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    void discard()
    {
        ::unlink(QFile::encodeName(m_path).constData());
        ::close(m_fd);
        m_fd = -1;
    }

private:
    Journal(int fd, QString path)
        : m_fd(fd)
        , m_path(std::move(path))
    { }

    int m_fd;
    QString m_path;
};

XMPWriteResult writeSidecarOrientation(const QString &image, std::optional<int> code)
{
    XMPWriteResult written = XMPWriter::writeOrientation(code, image);
    XMPOrientationService::shared().sidecarManager().invalidateCache(XMPWriter::sidecarURL(image));
    return written;
}

std::optional<int> sidecarOrientationCode(const QString &image)
{
    XMPSidecarManager::invalidateMemo(image);
    const std::optional<XMPOrientation> stored = XMPOrientationService::shared().sidecarOrientation(image);
    return stored ? std::optional<int>(stored->exifValue()) : std::nullopt;
}

void removeFile(const QString &path) { ::unlink(QFile::encodeName(path).constData()); }

// Removes a journal that does not read once nobody holds it and it is old enough to be whole.
bool removeIfAbandoned(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {
    };
    const bool abandoned = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
        && ::time(nullptr) - status.st_mtim.tv_sec >= AtomicFile::staleTemporaryAge && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool removed = abandoned && ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
}

// The journal at `path` for a turn whose process is gone; false when it is still under way.
bool finishOne(const QString &folder, const QString &path, const Record &record)
{
    const QString photo = path::appending(folder, record.photo);
    const QString staged = path::appending(folder, record.staged);
    // A live turn holds its journal from before it is written until it is removed: left alone,
    // without waiting for the photo it turns.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // Then the photo's lock, as a turn of it takes: the journal may be gone by the time it is held.
    const FileLock photoLock(photo);
    std::optional<XMPWriter::SidecarLock> sidecarLock;
    if (record.sidecar)
        sidecarLock.emplace(XMPWriter::sidecarURL(record.image));
    struct stat opened {
    }, named {
    };
    if (::fstat(fd, &opened) != 0 || ::lstat(QFile::encodeName(path).constData(), &named) != 0
        || opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
        ::close(fd);
        return false;
    }

    BufferedLogger &log = BufferedLogger::shared();
    const QString name = record.photo;
    const auto done = [&](const QString &outcome) {
        removeFile(path);
        ::close(fd);
        log.log(QStringLiteral("🔄 interrupted turn of %1: %2").arg(name, outcome));
        return true;
    };
    // The sidecar's orientation changes first: until it has, the photo has not either.
    if (record.sidecar) {
        const std::optional<int> now = sidecarOrientationCode(record.image);
        if (now == record.sidecar->before) {
            removeFile(staged);
            return done(QStringLiteral("undone, nothing had changed"));
        }
        if (now != record.sidecar->after)
            return done(QStringLiteral("the sidecar changed since, both left as found"));
    }
    const auto digestOfFile = [](const QString &file) -> std::optional<QByteArray> {
        const std::optional<QByteArray> bytes = readBoundedRegularFile(file, std::numeric_limits<qint64>::max());
        return bytes ? std::optional(digestOf(*bytes)) : std::nullopt;
    };
    const bool photoDone = record.inPlace ? digestOfFile(photo) == record.digest
                                          : filemoves::identityOf(photo) == record.stagedIdentity;
    if (photoDone) {
        removeFile(staged);
        return done(QStringLiteral("finished"));
    }
    const std::optional<QByteArray> bytes = readBoundedRegularFile(staged, std::numeric_limits<qint64>::max());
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
        if (record.inPlace) { // the photo may be half written: its journal stays for the next try
            ::close(fd);
            log.log(QStringLiteral("⚠️ interrupted turn of %1 not finished: %2").arg(name, systemError(errno)));
            return true;
        }
    }
    if (record.sidecar) {
        if (auto reverted = writeSidecarOrientation(record.image, record.sidecar->before); !reverted)
            return done(QStringLiteral("the turned photo was lost and its sidecar could not be put back: ")
                + reverted.error().description());
        return done(QStringLiteral("the turned photo was lost, its sidecar put back"));
    }
    return done(QStringLiteral("the turned photo was lost"));
}

} // namespace

Expected<void, TurnCommitFailure> commit(const TurnPlan &plan)
{
    const QByteArray stagedName = QFile::encodeName(plan.staged);
    const QByteArray photoName = QFile::encodeName(plan.photo);
    const auto abandon = [&](RotationError error, const QString &logLine) -> Expected<void, TurnCommitFailure> {
        ::unlink(stagedName.constData());
        return makeUnexpected(TurnCommitFailure { error, logLine });
    };
    const auto notReplaced = [&](int error) {
        return abandon(RotationError::cannotReplaceOriginal,
            QStringLiteral("] ROTATION ABANDONED (original intact): ") + systemError(error));
    };
    if (!plan.inPlace && !plan.sidecar) {
        if (::rename(stagedName.constData(), photoName.constData()) != 0)
            return notReplaced(errno);
        return {};
    }

    Record record;
    record.photo = path::lastComponent(plan.photo);
    record.staged = path::lastComponent(plan.staged);
    record.image = plan.image;
    record.inPlace = plan.inPlace;
    record.stagedIdentity = filemoves::identityOf(plan.staged);
    if (plan.inPlace)
        record.digest = digestOf(plan.bytes);
    record.sidecar = plan.sidecar;
    std::optional<Journal> journal = Journal::create(plan.photo, record);
    if (!journal)
        return abandon(RotationError::cannotWriteImage, QStringLiteral("] ROTATION FAILED: Cannot write temp file"));
    const auto reached = [&](TurnStep step) {
        if (plan.reachedForTesting)
            plan.reachedForTesting(step);
    };
    reached(TurnStep::journalWritten);
    const auto undone = [&](auto failure) {
        journal->discard();
        return failure;
    };

    if (plan.sidecar) {
        if (auto written = writeSidecarOrientation(plan.image, plan.sidecar->after); !written)
            return undone(abandon(RotationError::cannotWriteImage,
                QStringLiteral("] ROTATION FAILED: the sidecar's orientation cannot be written (")
                    + written.error().description() + u')'));
        reached(TurnStep::sidecarTurned);
    }
    const auto sidecarBack = [&] {
        if (!plan.sidecar)
            return;
        if (auto reverted = writeSidecarOrientation(plan.image, plan.sidecar->before); !reverted)
            BufferedLogger::shared().log(QStringLiteral("⚠️ the sidecar of %1 keeps the turn its photo lacks: %2")
                                             .arg(path::lastComponent(plan.image), reverted.error().description()));
    };
    if (!plan.inPlace) {
        if (::rename(stagedName.constData(), photoName.constData()) != 0) {
            const int error = errno;
            sidecarBack();
            return undone(notReplaced(error));
        }
        reached(TurnStep::photoReplaced);
        journal->discard();
        return {};
    }
    if (!writeInto(plan.photo, plan.bytes)) {
        const int error = errno;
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
    journal->discard();
    return {};
}

int finishInterrupted(const QString &folder)
{
    const QString start = u'.' + stemPrefix;
    const QStringList names = QDir(folder).entryList({ start + u'*' }, QDir::Files | QDir::Hidden | QDir::System);
    int handled = 0;
    for (const QString &name : names) {
        const QString path = path::appending(folder, name);
        const std::optional<QByteArray> json = readBoundedRegularFile(path, 1 << 20);
        const std::optional<Record> record = json ? Record::fromJson(*json, folder) : std::nullopt;
        if (!record) {
            // Being written (for an instant), or damaged: a damaged one goes once nobody holds it.
            if (removeIfAbandoned(path))
                BufferedLogger::shared().log(QStringLiteral("⚠️ unreadable turn journal %1 removed").arg(path));
            continue;
        }
        if (finishOne(folder, path, *record))
            ++handled;
    }
    return handled;
}

} // namespace fq::turnjournal
