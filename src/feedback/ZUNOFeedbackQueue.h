// The outbox of feedback and crash reports: a folder on this computer where each report is kept as
// one JSON file. Nothing is sent anywhere.
#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace fq {

// The outcome of storing one report.
struct ZUNOFeedbackDelivery {
    enum class State { Saved, Failed };
    State state = State::Saved;
    QString path; // Saved: the report's file
    QString reason; // Failed: why it could not be stored

    static ZUNOFeedbackDelivery saved(QString path) { return { State::Saved, std::move(path), {} }; }
    static ZUNOFeedbackDelivery failed(QString reason) { return { State::Failed, {}, std::move(reason) }; }
    // "saved" or "failed", as the update notification carries it.
    QString stateText() const;
};

// Fields and published state on the main thread; files only on the serial queue `io`.
class ZUNOFeedbackQueue : public QObject
{
    Q_OBJECT
public:
    using OutcomeHandler = std::function<void(const ZUNOFeedbackDelivery &)>;

    static ZUNOFeedbackQueue &shared();
    // "feedback-outbox" in the program's data folder.
    static QString defaultFolder();
    // An outbox in `folder` (made, readable by its user alone, on first write).
    explicit ZUNOFeedbackQueue(QString folder, QObject *parent = nullptr);

    QString folder() const { return m_folder; }
    int pendingCount() const { return m_pendingCount; }
    bool isStarted() const { return m_started; }
    DispatchQueue &io() { return m_io; }

    // Once at launch: counts the reports kept by earlier runs.
    void start();
    // Writes the report to its file on `io`; on the main thread then calls `onOutcome` (when
    // given) and posts "ZUNOFeedbackQueueDidUpdate" with "id", "state" and "path" or "reason".
    void enqueue(const QJsonObject &payload, OutcomeHandler onOutcome, double id);
    // Counts the outbox files on `io` and publishes the number on the main queue.
    void refreshPendingCount();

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
    // Writes one report file beside the others (any thread); the path or the reason it failed.
    static ZUNOFeedbackDelivery writeOutboxFile(
        const QString &folder, const QJsonObject &payload, double id, qint64 enqueuedAtMs);
    // The ".json" files of the folder in enqueue order.
    static QStringList listOutbox(const QString &folder);

Q_SIGNALS:
    void pendingCountChanged(int count);

private:
    void reportOutcome(double id, const ZUNOFeedbackDelivery &outcome, const OutcomeHandler &handler);

    QString m_folder;
    DispatchQueue m_io;
    bool m_started = false;
    int m_pendingCount = 0;
};

// Installs the handlers of SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGFPE and SIGTRAP and of uncaught
// exceptions, which write the pending crash file, then turns a crash of the previous run into a
// report in the outbox; `previousCrashSaved` learns that report's file once it is saved.
void installCrashHandlers(std::function<void(const QString &reportPath)> previousCrashSaved = {});
// Where a crash of this run is recorded: "pending_crash.txt" in the program's data folder.
QString pendingCrashFilePath();

// "release" or "dev", as the build was configured (reports carry it; it gates nothing).
QString detectBuildType();

} // namespace fq
