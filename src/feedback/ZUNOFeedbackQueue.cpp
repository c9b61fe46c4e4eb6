// The report outbox and its delivery passes; see ZUNOFeedbackQueue.h.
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
#include <QtNetwork/QNetworkInformation>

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

// Reads errno, so it must be called before anything else that may change it; the error paths below
// take its text first and only then close or remove files.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Makes the folder private, creating it when missing; the reason when that fails.
std::optional<QString> preparePrivateFolder(const QString &folder)
{
    // mkpath also succeeds when the folder already exists, so the chmod after it runs on every
    // write. A folder found with mode 0755 is brought back to 0700 before a report goes in.
    if (!QDir().mkpath(folder))
        return QStringLiteral("could not create the folder “%1”").arg(folder);
    if (::chmod(QFile::encodeName(folder).constData(), folderMode) != 0)
        return QStringLiteral("could not protect the folder “%1” — %2").arg(folder, errnoText());
    return std::nullopt;
}

// Written beside the target under a hidden name, then renamed: a reader never sees half a report.
std::optional<QString> writePrivateFileAtomically(const QString &path, const QByteArray &bytes)
{
    // The temporary file sits in the target's own folder because rename replaces a name atomically
    // only within one file system. For "a.json" it is ".a.json.tmp", which the "*.json" listing
    // does not match, so a delivery pass cannot pick up a file still being written.
    const QString temporary = path::appending(path::deletingLastComponent(path),
        QStringLiteral(".") + path::lastComponent(path) + QStringLiteral(".tmp"));
    const QByteArray encodedTemporary = QFile::encodeName(temporary);
    // O_EXCL with O_CREAT refuses a name that already exists instead of writing into it, and the
    // mode given here makes the file private from its creation, with no moment at which others
    // could read it.
    const int fd = ::open(encodedTemporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, fileMode);
    if (fd < 0)
        return QStringLiteral("could not write “%1” — %2").arg(path::lastComponent(path), errnoText());
    qsizetype done = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped: if 4096 of
    // 10000 bytes were taken, the next call starts at offset 4096 with 5904 left. A call
    // interrupted by a signal before writing anything is simply repeated.
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // The reason is copied before close and unlink, since either may overwrite errno.
            const QString reason = errnoText();
            ::close(fd);
            ::unlink(encodedTemporary.constData());
            return QStringLiteral("could not write “%1” — %2").arg(path::lastComponent(path), reason);
        }
        done += written;
    }
    // The contents are flushed to disk before the rename, so the final name is not given to data
    // the system has yet to write out. close is checked too, as it can report a late write error.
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

using Endpoint = feedbackDelivery::Endpoint;

QString reportPath()
{
    return QStringLiteral("/report");
}

// Why reports stay in the outbox while the address cannot be used.
QString heldReason(const Endpoint &endpoint)
{
    return endpoint.status == Endpoint::Status::NotSet ? feedbackDelivery::noEndpointReason()
                                                       : endpoint.reason + QStringLiteral(" — kept on this computer");
}

} // namespace

ZUNOFeedbackQueue &ZUNOFeedbackQueue::shared()
{
    // Allocated once and never deleted, so its destructor does not run during static destruction
    // at exit, when other globals it relies on may already be gone.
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

ZUNOFeedbackQueue::~ZUNOFeedbackQueue()
{
    // Only the retry timer is cancelled here. Blocks already on their way hold a QPointer and
    // check it on the main queue, so they find it null and stop.
    if (m_retry)
        m_retry->cancel();
}

void ZUNOFeedbackQueue::start(bool watchNetwork)
{
    if (m_started)
        return;
    m_started = true;
    if (watchNetwork)
        this->watchNetwork();
    // The count is queued on the serial io queue ahead of the listing that flush makes, which
    // matters because scheduleRetry does nothing while the pending count is below 1.
    refreshPendingCount();
    const Endpoint endpoint = feedbackDelivery::resolveEndpoint(reportPath());
    if (endpoint.status == Endpoint::Status::Usable) {
        flush();
        return;
    }
    if (endpoint.status == Endpoint::Status::Unusable)
        logMessage(QStringLiteral("⚠️ Feedback: i report restano in locale — ") + endpoint.reason);
    announceHeldReports(heldReason(endpoint));
}

void ZUNOFeedbackQueue::watchNetwork()
{
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return; // no way to tell: the network counts as up
    QNetworkInformation *information = QNetworkInformation::instance();
    // Only Disconnected counts as offline; Unknown, Local and Site all count as online, so an
    // unsure backend does not hold reports back.
    const auto follow = [this](QNetworkInformation::Reachability reachability) {
        setOnline(reachability != QNetworkInformation::Reachability::Disconnected);
    };
    connect(information, &QNetworkInformation::reachabilityChanged, this, follow);
    // The signal tells only of changes, so the present state is applied by hand. As m_online
    // starts true, this call has an effect only when the computer is offline now.
    follow(information->reachability());
}

QString ZUNOFeedbackQueue::outboxFileName(qint64 enqueuedAtMs, double id, const QString &uuid)
{
    // The time is padded with zeros to 15 digits so that sorting names as text also sorts them by
    // time. Time 1700000000000, id 42 and a UUID starting "1a2b3c4d" give
    // "001700000000000-42-1A2B3C4D.json". The UUID part keeps apart two reports with the same time
    // and id.
    return QString::asprintf("%015lld-%.0f-", static_cast<long long>(enqueuedAtMs), id) + uuid.left(8).toUpper()
        + QStringLiteral(".json");
}

QJsonObject ZUNOFeedbackQueue::outboxRecord(const QJsonObject &payload, double id, qint64 enqueuedAtMs)
{
    return { { QStringLiteral("id"), id }, { QStringLiteral("enqueuedAt"), enqueuedAtMs },
        { QStringLiteral("attempts"), 0 }, { QStringLiteral("payload"), payload } };
}

// Touches no member, so it can run on any thread. Exactly one field of the result is filled: the
// path on success, the failure otherwise; callers test the failure.
ZUNOFeedbackQueue::Written ZUNOFeedbackQueue::writeOutboxFile(
    const QString &folder, const QJsonObject &payload, double id, qint64 enqueuedAtMs)
{
    if (folder.isEmpty())
        return { {}, QStringLiteral("there is no folder to keep reports in") };
    if (const auto reason = preparePrivateFolder(folder))
        return { {}, *reason };
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString path = path::appending(folder, outboxFileName(enqueuedAtMs, id, uuid));
    const QByteArray bytes = QJsonDocument(outboxRecord(payload, id, enqueuedAtMs)).toJson(QJsonDocument::Compact);
    if (const auto reason = writePrivateFileAtomically(path, bytes))
        return { {}, *reason };
    return { path, {} };
}

// A record counts as a report only if it is a JSON object whose "payload" is an object too. A
// missing or non-numeric id is tolerated and becomes 0, so the report can still be sent.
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
    // Qt's name filters ignore case by default, so "X.JSON" would pass the filter above; this
    // keeps only the exact lower-case ending that outboxFileName writes.
    names.removeIf([](const QString &name) { return !name.endsWith(QLatin1String(".json")); });
    std::sort(names.begin(), names.end());
    QStringList paths;
    for (const QString &name : names)
        paths.append(path::appending(folder, name));
    return paths;
}

void ZUNOFeedbackQueue::enqueue(const QJsonObject &payload, OutcomeHandler onOutcome, double id)
{
    // Registered before the write starts, so that even a failed write finds its handler. A second
    // enqueue with the same id replaces a handler still waiting.
    if (onOutcome)
        m_firstOutcome.insert(id, std::move(onOutcome));
    const qint64 enqueuedAt = QDateTime::currentMSecsSinceEpoch();
    const bool wasOnline = m_online;
    QPointer<ZUNOFeedbackQueue> self(this);
    // The block takes copies of the folder and payload because it runs on the io queue, where the
    // object's fields must not be touched. The QPointer is tested only after the return to the
    // main queue.
    m_io.async([self, folder = m_folder, payload, id, enqueuedAt, wasOnline] {
        const Written written = writeOutboxFile(folder, payload, id, enqueuedAt);
        DispatchQueue::main().async([self, id, payload, written, wasOnline] {
            if (self)
                self->stored(id, payload, written, wasOnline);
        });
    });
}

// Back on the main thread after the write, this picks one of three ways: a report that was not
// saved is posted straight from memory, a saved one without a usable address is announced as
// queued, and any other joins a delivery pass or waits for the network.
void ZUNOFeedbackQueue::stored(double id, const QJsonObject &payload, const Written &written, bool wasOnline)
{
    refreshPendingCount();
    // A new report starts the pauses again from 15 s, even if earlier failures had stretched them
    // to 300 s.
    m_backoffStep = 0;
    const Endpoint endpoint = feedbackDelivery::resolveEndpoint(reportPath());
    if (!written.failure.isEmpty()) {
        logMessage(QStringLiteral("⚠️ Feedback report not saved: ") + written.failure);
        // Nothing holds the report now but its sender: an outcome other than "delivered" is a
        // failure, so the sender keeps it (the window its form, the palette its Retry).
        const QString notSaved = QStringLiteral("could not be saved on this computer (%1)").arg(written.failure);
        if (endpoint.status == Endpoint::Status::Usable && (m_online || endpoint.local)) {
            QPointer<ZUNOFeedbackQueue> self(this);
            m_transport.postReport(QJsonDocument(payload).toJson(QJsonDocument::Compact),
                [self, id, notSaved](const ZUNOFeedbackDelivery &outcome) {
                    if (!self)
                        return;
                    // No file would bring this report back in a later pass, so a Queued answer
                    // from the transport must not reach the sender as queued; it is turned into a
                    // permanent failure carrying both reasons.
                    self->reportOutcome(id, outcome.state == ZUNOFeedbackDelivery::State::Delivered
                            ? outcome
                            : ZUNOFeedbackDelivery::failedPermanent(notSaved + QStringLiteral(" and not sent — ") + outcome.reason));
                });
        } else {
            reportOutcome(id, ZUNOFeedbackDelivery::failedPermanent(notSaved));
        }
        flush();
        return;
    }
    if (endpoint.status != Endpoint::Status::Usable) {
        reportOutcome(id, ZUNOFeedbackDelivery::queued(heldReason(endpoint), written.path));
        return;
    }
    // wasOnline is the state when the report was enqueued, while flush checks the present one. A
    // local endpoint needs no network, so being offline does not hold its reports.
    if (wasOnline || endpoint.local)
        flush();
    else
        reportOutcome(id, ZUNOFeedbackDelivery::queued(feedbackDelivery::offlineReason(), written.path));
}

void ZUNOFeedbackQueue::flush()
{
    const Endpoint endpoint = feedbackDelivery::resolveEndpoint(reportPath());
    if (endpoint.status != Endpoint::Status::Usable || (!m_online && !endpoint.local))
        return;
    // The running pass works through a list of files taken at its start and would miss a report
    // saved since. The flag asks for one more pass, however many calls arrive: three calls during
    // a pass still give one.
    if (m_flushing) {
        m_needsAnotherPass = true;
        return;
    }
    m_flushing = true;
    // This pass takes the place of the scheduled retry, which would otherwise start a needless one
    // later.
    if (m_retry) {
        m_retry->cancel();
        m_retry.reset();
    }
    QPointer<ZUNOFeedbackQueue> self(this);
    m_io.async([self, folder = m_folder] {
        const QStringList files = listOutbox(folder);
        DispatchQueue::main().async([self, files] {
            if (self)
                self->sendNext(files, 0);
        });
    });
}

// Handles one file and then calls itself with the next index from a later callback, so only one
// report of the pass is in transit at a time. The network is checked again before each file, so
// going offline ends the pass between two reports.
void ZUNOFeedbackQueue::sendNext(const QStringList &files, qsizetype index)
{
    const Endpoint endpoint = feedbackDelivery::resolveEndpoint(reportPath());
    if (index >= files.size() || (!m_online && !endpoint.local)) {
        endPass();
        return;
    }
    const QString file = files.at(index);
    QPointer<ZUNOFeedbackQueue> self(this);
    m_io.async([self, files, index, file] {
        const std::optional<StoredReport> report = readOutboxFile(file);
        if (!report) {
            // Not a report: it would stop every pass after it.
            QFile::remove(file);
            logMessage(QStringLiteral("⚠️ Feedback: file illeggibile nella outbox, eliminato: ") + path::lastComponent(file));
        }
        // Only the payload is posted; the id, enqueue time and attempts around it serve the outbox
        // alone.
        const QByteArray body = report ? QJsonDocument(report->payload).toJson(QJsonDocument::Compact) : QByteArray();
        DispatchQueue::main().async([self, files, index, file, report, body] {
            if (!self)
                return;
            // A file that was not a report has no id to announce, so the pass only updates the
            // count and moves on: with the second of three files unreadable, index 1 goes straight
            // to index 2.
            if (!report) {
                self->refreshPendingCount();
                self->sendNext(files, index + 1);
                return;
            }
            const double id = report->id;
            self->m_transport.postReport(body, [self, files, index, file, id](const ZUNOFeedbackDelivery &outcome) {
                if (self)
                    self->sent(files, index, file, id, outcome);
            });
        });
    });
}

void ZUNOFeedbackQueue::sent(
    const QStringList &files, qsizetype index, const QString &file, double id, const ZUNOFeedbackDelivery &outcome)
{
    ZUNOFeedbackDelivery reported = outcome;
    reported.path = file;
    // Queued means a passing failure: the file stays, and the files after it are not tried, since
    // they would probably meet the same trouble. They wait for the next pass, which starts again
    // from the oldest.
    if (outcome.state == ZUNOFeedbackDelivery::State::Queued) {
        reportOutcome(id, reported);
        endPass();
        scheduleRetry();
        return;
    }
    QPointer<ZUNOFeedbackQueue> self(this);
    m_io.async([self, files, index, file, id, reported] {
        // Any other outcome is final, so the file goes whether the report was delivered or
        // refused. It is removed before the outcome is announced and the count refreshed, so both
        // follow a folder that no longer lists it.
        QFile::remove(file);
        DispatchQueue::main().async([self, files, index, id, reported] {
            if (!self)
                return;
            self->refreshPendingCount();
            if (reported.state == ZUNOFeedbackDelivery::State::Delivered)
                self->m_backoffStep = 0;
            self->reportOutcome(id, reported);
            self->sendNext(files, index + 1);
        });
    });
}

// The one place that clears m_flushing. Every way out of a pass has to come through here, or later
// calls to flush would only set the flag and nothing more would be sent.
void ZUNOFeedbackQueue::endPass()
{
    m_flushing = false;
    if (m_needsAnotherPass) {
        m_needsAnotherPass = false;
        flush();
    }
}

int ZUNOFeedbackQueue::nextBackoffSeconds() const
{
    // The step is clamped to the last entry of the schedule: step 0 gives 15 s, step 2 gives 60 s,
    // step 4 and beyond give 300 s.
    return backoffSchedule[std::size_t(std::min<int>(m_backoffStep, int(backoffSchedule.size()) - 1))];
}

void ZUNOFeedbackQueue::scheduleRetry()
{
    if (m_pendingCount < 1)
        return;
    // The pause is read before the step is raised, so the first failure waits 15 s rather than 30.
    // Failures in a row wait 15, 30, 60, 120, 300 and then 300 s again, until a delivery, a new
    // report or the network's return resets the step.
    const int pause = nextBackoffSeconds();
    m_backoffStep = std::min<int>(m_backoffStep + 1, int(backoffSchedule.size()) - 1);
    if (m_retry)
        m_retry->cancel();
    QPointer<ZUNOFeedbackQueue> self(this);
    m_retry.emplace([self] {
        if (self)
            self->flush();
    });
    DispatchQueue::main().asyncAfter(std::chrono::seconds(pause), *m_retry);
}

void ZUNOFeedbackQueue::setOnline(bool online)
{
    // Repeated reports of the same state are ignored, so a change between two connected kinds of
    // reachability neither resets the backoff nor starts a pass.
    if (online == m_online)
        return;
    m_online = online;
    if (!online)
        return;
    m_backoffStep = 0;
    flush();
}

// Reads the files on the io queue and announces them on the main one, so that listeners learn
// after a restart which ids are still waiting. Files that cannot be read are passed over and left
// in place.
void ZUNOFeedbackQueue::announceHeldReports(const QString &reason)
{
    QPointer<ZUNOFeedbackQueue> self(this);
    m_io.async([self, folder = m_folder, reason] {
        QList<std::pair<double, QString>> held;
        for (const QString &file : listOutbox(folder)) {
            if (const auto report = readOutboxFile(file))
                held.append({ report->id, file });
        }
        DispatchQueue::main().async([self, held, reason] {
            if (!self)
                return;
            for (const auto &[id, file] : held)
                self->reportOutcome(id, ZUNOFeedbackDelivery::queued(reason, file));
        });
    });
}

void ZUNOFeedbackQueue::reportOutcome(double id, const ZUNOFeedbackDelivery &outcome)
{
    if (outcome.state == ZUNOFeedbackDelivery::State::FailedPermanent)
        logMessage(QStringLiteral("⚠️ Feedback report %1 not delivered: ").arg(qint64(id)) + outcome.reason);
    else if (outcome.state == ZUNOFeedbackDelivery::State::Delivered)
        logMessage(QStringLiteral("📨 Feedback report %1 delivered").arg(qint64(id)));
    // take removes the handler before it is called, so it runs at most once. If the first outcome
    // is queued, the later delivery reaches listeners only through the notification below.
    if (const OutcomeHandler handler = m_firstOutcome.take(id))
        handler(outcome);
    QVariantMap info { { QStringLiteral("id"), id }, { QStringLiteral("state"), outcome.stateText() } };
    if (outcome.state != ZUNOFeedbackDelivery::State::Delivered)
        info.insert(QStringLiteral("reason"), outcome.reason);
    if (!outcome.path.isEmpty())
        info.insert(QStringLiteral("path"), outcome.path);
    NotificationCenter::defaultCenter().post(QString(notification::ZUNOFeedbackQueueDidUpdate), nullptr, info);
}

void ZUNOFeedbackQueue::refreshPendingCount()
{
    QPointer<ZUNOFeedbackQueue> self(this);
    m_io.async([self, folder = m_folder] {
        const int count = int(listOutbox(folder).size());
        DispatchQueue::main().async([self, count] {
            // The signal goes out only when the number has changed. Files are counted by name
            // without being opened, so an unreadable one counts until a pass removes it.
            if (!self || self->m_pendingCount == count)
                return;
            self->m_pendingCount = count;
            Q_EMIT self->pendingCountChanged(count);
        });
    });
}

QString detectBuildType()
{
    // The macro has to expand to a string literal, as QStringLiteral builds its data at compile
    // time.
    return QStringLiteral(FQ_FEEDBACK_BUILD_TYPE);
}

} // namespace fq
