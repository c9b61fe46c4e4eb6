// The outbox of feedback and crash reports: a folder on this computer where each report is kept as
// one JSON file until the feedback service has accepted or refused it. Without a feedback address
// ("ZUNOFeedbackEndpoint") the reports stay there.
#pragma once

#include "feedback/FeedbackDelivery.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchWorkItem.h"

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <array>
#include <functional>
#include <optional>

namespace fq {

// Fields, decisions and outcomes on the main thread; files only on the serial queue `io`.
//
// Reports are sent one at a time, oldest first, while the network is up: a report the service
// accepts or refuses for good leaves the folder; one that fails for a passing reason (no network,
// a busy service) stays and the pass stops until the next retry, 15, 30, 60, 120 and then every
// 300 s, or the next report, the network's return or the next launch.
class ZUNOFeedbackQueue : public QObject
{
    Q_OBJECT
public:
    using OutcomeHandler = std::function<void(const ZUNOFeedbackDelivery &)>;
    static constexpr std::array<int, 5> backoffSchedule { 15, 30, 60, 120, 300 };

    static ZUNOFeedbackQueue &shared();
    // "feedback-outbox" in the program's data folder.
    static QString defaultFolder();
    // An outbox in `folder` (made, readable by its user alone, on first write).
    explicit ZUNOFeedbackQueue(QString folder, QObject *parent = nullptr);
    ~ZUNOFeedbackQueue() override;

    QString folder() const { return m_folder; }
    int pendingCount() const { return m_pendingCount; }
    bool isStarted() const { return m_started; }
    bool isOnline() const { return m_online; }
    bool isFlushing() const { return m_flushing; }
    DispatchQueue &io() { return m_io; }
    FeedbackTransport &transport() { return m_transport; }

    // Once at launch: watches the network (unless told not to), counts the reports kept by earlier
    // runs and starts a delivery pass; without a usable address each kept report is announced as
    // "queued" with the reason it waits.
    void start(bool watchNetwork = true);
    // Writes the report to its file on `io`, then delivers it with the others. `onOutcome` (when
    // given) gets the report's first outcome; every outcome is posted as
    // "ZUNOFeedbackQueueDidUpdate" with "id", "state" and "reason" (not for "delivered").
    void enqueue(const QJsonObject &payload, OutcomeHandler onOutcome, double id);
    // Starts a delivery pass unless offline, without a usable address, or one is running (then
    // exactly one more pass follows it).
    void flush();
    // What the network watch reports; coming back online starts a pass at once.
    void setOnline(bool online);
    // Counts the outbox files on `io` and publishes the number on the main queue.
    void refreshPendingCount();
    // The pause before the next retry pass, in seconds (for the palette and tests).
    int nextBackoffSeconds() const;
    bool hasRetryScheduled() const { return m_retry.has_value(); }

    // The file name of a report: enqueue time "%015lld", "-", the id "%.0f", "-", 8 characters of
    // a new UUID, ".json".
    static QString outboxFileName(qint64 enqueuedAtMs, double id, const QString &uuid);
    // The stored record: {"id", "enqueuedAt", "attempts": 0, "payload"}.
    static QJsonObject outboxRecord(const QJsonObject &payload, double id, qint64 enqueuedAtMs);
    // A stored record's id and report, or nothing when the file is not one.
    struct StoredReport {
        double id = 0;
        QJsonObject payload;
    };
    static std::optional<StoredReport> readOutboxFile(const QString &path);
    // Writes one report file beside the others (any thread); its path, or why it could not be written.
    struct Written {
        QString path;
        QString failure;
    };
    static Written writeOutboxFile(const QString &folder, const QJsonObject &payload, double id, qint64 enqueuedAtMs);
    // The ".json" files of the folder in enqueue order.
    static QStringList listOutbox(const QString &folder);

Q_SIGNALS:
    void pendingCountChanged(int count);

private:
    void reportOutcome(double id, const ZUNOFeedbackDelivery &outcome);
    void stored(double id, const QJsonObject &payload, const Written &written, bool wasOnline);
    void sendNext(const QStringList &files, qsizetype index);
    void sent(const QStringList &files, qsizetype index, const QString &file, double id, const ZUNOFeedbackDelivery &outcome);
    void endPass();
    void scheduleRetry();
    void announceHeldReports(const QString &reason);
    void watchNetwork();

    QString m_folder;
    DispatchQueue m_io;
    FeedbackTransport m_transport;
    bool m_started = false;
    bool m_online = true;
    bool m_flushing = false;
    bool m_needsAnotherPass = false;
    int m_pendingCount = 0;
    int m_backoffStep = 0;
    std::optional<DispatchWorkItem> m_retry;
    QHash<double, OutcomeHandler> m_firstOutcome;
};

// Installs the handlers of SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGFPE and SIGTRAP and of uncaught
// exceptions, which write the pending crash file, then turns a crash of the previous run into a
// report in the outbox; `previousCrashSaved` learns that report's file once it is kept there
// without an address to send it to.
void installCrashHandlers(std::function<void(const QString &reportPath)> previousCrashSaved = {});
// Where a crash of this run is recorded: "pending_crash.txt" in the program's data folder.
QString pendingCrashFilePath();

// "release" or "dev", as the build was configured (reports carry it; it gates nothing).
QString detectBuildType();

} // namespace fq
