// The in-memory log of XMP operations shown in the inspector's XMP operations tab.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QUuid>

#include <mutex>

namespace fq {

struct XMPOperation {
    QUuid id;
    QDateTime timestamp;
    QString operation; // upper-case code: "SET_RATING", "SET_LABEL", "SET_ORIENTATION"
    QString fileName;
    QString details;
};

// Lives on the main thread; log() may be called from any thread and appends there.
class XMPOperationsLogger : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype maxOperations = 500;

    static XMPOperationsLogger &shared();

    // Routes XMPOperationsLog (the xmp services' record) to the shared logger.
    static void install();

    // Stamps the entry with a new identifier and the current time and appends it on the main
    // queue; returns at once. The oldest entries go first past maxOperations. Entries logged before
    // the main queue takes them are appended together, in order, with one change.
    void log(const QString &operation, const QString &fileName, const QString &details);

    // Main thread only.
    const QList<XMPOperation> &operations() const { return m_operations; }
    // Empties the list on the main queue, in turn with log(): entries logged before the call go,
    // those logged after it stay. Any thread; returns at once.
    void clear();

signals:
    void operationsChanged();
    // After operationsChanged: `added` entries at the end, then the `evicted` oldest removed (some
    // of them may be among the added when more than maxOperations came at once).
    void operationsAppended(qsizetype added, qsizetype evicted);
    void operationsCleared();

private:
    XMPOperationsLogger();
    void takeIncoming();

    QList<XMPOperation> m_operations;
    std::mutex m_incomingLock;
    QList<XMPOperation> m_incoming; // guarded by m_incomingLock
    bool m_takeQueued = false; // guarded by m_incomingLock
    bool m_clearQueued = false; // guarded by m_incomingLock
};

} // namespace fq
