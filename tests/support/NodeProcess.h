// A node program the multi-computer tests start: a separate process with folders of its own,
// spoken to in JSON lines, one command on its standard input and one answer on its standard output
// at a time. Its standard error (log lines) reaches the test's.
//
// Between answers a node may push {"event":"changed"}: something a test may wait on changed since
// it read the last command. It pushes at most one such line for each command it reads, so a test
// that waits speaks to it again (and so asks for the next push) before another can come.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <deque>
#include <functional>

namespace fq::testing_support {

class NodeProcess
{
public:
    // HOME and the XDG folders go below `home`; no session bus is inherited, so nothing the node
    // keeps reaches the tester's own desktop services. `environment` adds or replaces variables.
    NodeProcess(const QString &program, const QString &home, const QStringList &arguments = {},
        const QMap<QString, QString> &environment = {});
    // Asks the node to quit and waits for it.
    ~NodeProcess();

    // The answer, or an empty object (and a test failure) when none came within the time.
    QJsonObject send(const QJsonObject &command, int timeoutMs = 60000);
    // Sends a command that must succeed.
    QJsonObject must(const QJsonObject &command, int timeoutMs = 60000);

    // Ends the node at once (SIGKILL), as a crash or a power cut would: none of its termination
    // work runs.
    void kill();

    // How many changes the node pushed so far, those already arrived included.
    quint64 changes();

    // Every thread's stack of the running node, read with gdb when FQ_NODE_STACKS is set (a loaded
    // run's failed wait then shows what the program was doing); empty otherwise.
    QString threadStacks() const;

private:
    friend bool waitForPushedChange(const QList<NodeProcess *> &nodes, const QList<quint64> &seen, const QDeadlineTimer &deadline);

    // Takes the whole lines arrived: pushed changes are counted, answers kept in order.
    void readArrivedLines();

    QProcess m_process;
    std::deque<QByteArray> m_answers;
    quint64 m_changes = 0;
};

// Waits until one of the nodes pushed a change after `seen` (their changes() before, in the same
// order); false when the deadline passed first or a node ended.
bool waitForPushedChange(const QList<NodeProcess *> &nodes, const QList<quint64> &seen, const QDeadlineTimer &deadline);

// Asks the condition (which may speak to the nodes) again each time one of the nodes pushes a
// change since it was last asked, until it holds; false at the deadline.
bool waitUntilTrue(const QList<NodeProcess *> &nodes, const std::function<bool()> &condition, const QDeadlineTimer &deadline);

} // namespace fq::testing_support
