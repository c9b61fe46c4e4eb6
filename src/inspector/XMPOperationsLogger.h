// The in-memory log of XMP operations shown in the inspector's XMP operations tab.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QUuid>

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
    // queue; returns at once. The oldest entries go first past maxOperations.
    void log(const QString &operation, const QString &fileName, const QString &details);

    // Main thread only.
    const QList<XMPOperation> &operations() const { return m_operations; }
    void clear();

signals:
    void operationsChanged();

private:
    XMPOperationsLogger();
    void append(XMPOperation entry);

    QList<XMPOperation> m_operations;
};

} // namespace fq
