// The report outbox; see ZUNOFeedbackQueue.h.
#include "feedback/ZUNOFeedbackQueue.h"

#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/paths/AppPaths.h"
#include "utils/Log.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QPointer>
#include <QtCore/QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fq {

namespace {

// Reports hold the user's words, screenshots and log lines: the folder and its files are the
// user's alone.
constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Makes the folder private, creating it when missing; the reason when that fails.
std::optional<QString> preparePrivateFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return QStringLiteral("could not create the folder “%1”").arg(folder);
    if (::chmod(QFile::encodeName(folder).constData(), folderMode) != 0)
        return QStringLiteral("could not protect the folder “%1” — %2").arg(folder, errnoText());
    return std::nullopt;
}

// Written beside the target under a hidden name, then renamed: a reader never sees half a report.
std::optional<QString> writePrivateFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QString temporary = path::appending(path::deletingLastComponent(path),
        QStringLiteral(".") + path::lastComponent(path) + QStringLiteral(".tmp"));
    const QByteArray encodedTemporary = QFile::encodeName(temporary);
    const int fd = ::open(encodedTemporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, fileMode);
    if (fd < 0)
        return QStringLiteral("could not write “%1” — %2").arg(path::lastComponent(path), errnoText());
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const QString reason = errnoText();
            ::close(fd);
            ::unlink(encodedTemporary.constData());
            return QStringLiteral("could not write “%1” — %2").arg(path::lastComponent(path), reason);
        }
        done += written;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const QString reason = errnoText();
        ::unlink(encodedTemporary.constData());
        return QStringLiteral("could not write “%1” — %2").arg(path::lastComponent(path), reason);
    }
    if (::rename(encodedTemporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const QString reason = errnoText();
        ::unlink(encodedTemporary.constData());
        return QStringLiteral("could not write “%1” — %2").arg(path::lastComponent(path), reason);
    }
    return std::nullopt;
}

} // namespace

QString ZUNOFeedbackDelivery::stateText() const
{
    return state == State::Saved ? QStringLiteral("saved") : QStringLiteral("failed");
}

ZUNOFeedbackQueue &ZUNOFeedbackQueue::shared()
{
    static ZUNOFeedbackQueue *queue = new ZUNOFeedbackQueue(defaultFolder());
    return *queue;
}

QString ZUNOFeedbackQueue::defaultFolder()
{
    return path::appending(AppPaths::applicationSupport(), QStringLiteral("feedback-outbox"));
}

ZUNOFeedbackQueue::ZUNOFeedbackQueue(QString folder, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_io(DispatchQueue::serial(QStringLiteral("fenquill.feedback.outbox.io"), QoS::Utility))
{ }

void ZUNOFeedbackQueue::start()
{
    if (m_started)
        return;
    m_started = true;
    refreshPendingCount();
}

QString ZUNOFeedbackQueue::outboxFileName(qint64 enqueuedAtMs, double id, const QString &uuid)
{
    return QString::asprintf("%015lld-%.0f-", static_cast<long long>(enqueuedAtMs), id) + uuid.left(8).toUpper()
        + QStringLiteral(".json");
}

QJsonObject ZUNOFeedbackQueue::outboxRecord(const QJsonObject &payload, double id, qint64 enqueuedAtMs)
{
    return { { QStringLiteral("id"), id }, { QStringLiteral("enqueuedAt"), enqueuedAtMs },
        { QStringLiteral("attempts"), 0 }, { QStringLiteral("payload"), payload } };
}

ZUNOFeedbackDelivery ZUNOFeedbackQueue::writeOutboxFile(
    const QString &folder, const QJsonObject &payload, double id, qint64 enqueuedAtMs)
{
    if (folder.isEmpty())
        return ZUNOFeedbackDelivery::failed(QStringLiteral("there is no folder to keep reports in"));
    if (const auto reason = preparePrivateFolder(folder))
        return ZUNOFeedbackDelivery::failed(*reason);
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString path = path::appending(folder, outboxFileName(enqueuedAtMs, id, uuid));
    const QByteArray bytes = QJsonDocument(outboxRecord(payload, id, enqueuedAtMs)).toJson(QJsonDocument::Compact);
    if (const auto reason = writePrivateFileAtomically(path, bytes))
        return ZUNOFeedbackDelivery::failed(*reason);
    return ZUNOFeedbackDelivery::saved(path);
}

std::optional<ZUNOFeedbackQueue::StoredReport> ZUNOFeedbackQueue::readOutboxFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject record = document.object();
    if (!record.value(QStringLiteral("payload")).isObject())
        return std::nullopt;
    const QJsonValue id = record.value(QStringLiteral("id"));
    return StoredReport { id.isDouble() ? id.toDouble() : 0.0, record.value(QStringLiteral("payload")).toObject() };
}

QStringList ZUNOFeedbackQueue::listOutbox(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    QStringList names = QDir(folder).entryList({ QStringLiteral("*.json") }, QDir::Files | QDir::NoDotAndDotDot);
    names.removeIf([](const QString &name) { return !name.endsWith(QLatin1String(".json")); });
    std::sort(names.begin(), names.end());
    QStringList paths;
    for (const QString &name : names)
        paths.append(path::appending(folder, name));
    return paths;
}

void ZUNOFeedbackQueue::enqueue(const QJsonObject &payload, OutcomeHandler onOutcome, double id)
{
    const qint64 enqueuedAt = QDateTime::currentMSecsSinceEpoch();
    QPointer<ZUNOFeedbackQueue> self(this);
    m_io.async([self, folder = m_folder, payload, id, enqueuedAt, onOutcome = std::move(onOutcome)] {
        const ZUNOFeedbackDelivery outcome = writeOutboxFile(folder, payload, id, enqueuedAt);
        DispatchQueue::main().async([self, id, outcome, onOutcome] {
            if (!self)
                return;
            self->refreshPendingCount();
            self->reportOutcome(id, outcome, onOutcome);
        });
    });
}

void ZUNOFeedbackQueue::reportOutcome(double id, const ZUNOFeedbackDelivery &outcome, const OutcomeHandler &handler)
{
    if (outcome.state == ZUNOFeedbackDelivery::State::Failed)
        logMessage(QStringLiteral("⚠️ Feedback report not saved: ") + outcome.reason);
    if (handler)
        handler(outcome);
    QVariantMap info { { QStringLiteral("id"), id }, { QStringLiteral("state"), outcome.stateText() } };
    if (outcome.state == ZUNOFeedbackDelivery::State::Saved)
        info.insert(QStringLiteral("path"), outcome.path);
    else
        info.insert(QStringLiteral("reason"), outcome.reason);
    NotificationCenter::defaultCenter().post(QString(notification::ZUNOFeedbackQueueDidUpdate), nullptr, info);
}

void ZUNOFeedbackQueue::refreshPendingCount()
{
    QPointer<ZUNOFeedbackQueue> self(this);
    m_io.async([self, folder = m_folder] {
        const int count = int(listOutbox(folder).size());
        DispatchQueue::main().async([self, count] {
            if (!self || self->m_pendingCount == count)
                return;
            self->m_pendingCount = count;
            Q_EMIT self->pendingCountChanged(count);
        });
    });
}

QString detectBuildType()
{
    return QStringLiteral(FQ_FEEDBACK_BUILD_TYPE);
}

} // namespace fq
