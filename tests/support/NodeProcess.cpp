// Node processes; see NodeProcess.h.
#include "support/NodeProcess.h"

#include <QtCore/QEventLoop>
#include <QtCore/QJsonDocument>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <iostream>

namespace fq::testing_support {

namespace {

// A line with both keys is an answer, and so is one that is not a JSON object: it parses to an
// empty object and has no "event".
bool isPushedChange(const QByteArray &line)
{
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    return object.contains(QLatin1String("event")) && !object.contains(QLatin1String("ok"));
}

} // namespace

NodeProcess::NodeProcess(const QString &program, const QString &home, const QStringList &arguments,
    const QMap<QString, QString> &extra)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Each variable gets a folder named after itself in lower case: with home "/t/a", HOME is
    // /t/a/home and XDG_DATA_HOME is /t/a/xdg_data_home.
    for (const char *variable : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        environment.insert(QString::fromLatin1(variable), home + u'/' + QString::fromLatin1(variable).toLower());
    // Applied after the folders, so a caller can replace them, but before the bus address is
    // removed, so a caller cannot bring that back.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        environment.insert(it.key(), it.value());
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, arguments);
}

NodeProcess::~NodeProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.write("{\"cmd\":\"quit\"}\n");
    // The node also sees the end of its input once the quit command is written. It has 30 seconds
    // to end by itself before it is killed.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(30000))
        m_process.kill();
}

void NodeProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished(30000);
}

void NodeProcess::readArrivedLines()
{
    // A line still without its newline stays in the process's buffer until the rest arrives, so
    // half an answer is never queued.
    while (m_process.canReadLine()) {
        const QByteArray line = m_process.readLine();
        if (isPushedChange(line))
            ++m_changes;
        else
            m_answers.push_back(line);
    }
}

quint64 NodeProcess::changes()
{
    readArrivedLines();
    return m_changes;
}

QString NodeProcess::threadStacks() const
{
    if (qEnvironmentVariableIsEmpty("FQ_NODE_STACKS") || m_process.state() != QProcess::Running)
        return {};
    QProcess gdb;
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    gdb.start(QStringLiteral("gdb"), { QStringLiteral("-p"), QString::number(m_process.processId()), QStringLiteral("-batch"),
        QStringLiteral("-ex"), QStringLiteral("thread apply all bt 40"), QStringLiteral("-ex"), QStringLiteral("detach") });
    // gdb's errors are merged into its output, so a refused attach shows in the returned text. The
    // wait is bounded at three minutes.
    if (!gdb.waitForFinished(180000)) {
        gdb.kill();
        gdb.waitForFinished();
    }
    return QString::fromLocal8Bit(gdb.readAll());
}

// Answers are matched to commands by order alone: the oldest queued line is taken, so each
// command's answer must be collected before the next command is sent.
QJsonObject NodeProcess::send(const QJsonObject &command, int timeoutMs)
{
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    const QDeadlineTimer deadline(timeoutMs);
    // The buffer is read before each wait because waitForReadyRead reports only new data, not
    // lines that already arrived. A pushed change wakes the wait without ending the loop, and the
    // deadline stays the same.
    for (readArrivedLines(); m_answers.empty(); readArrivedLines()) {
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            ADD_FAILURE() << "the node did not answer " << QJsonDocument(command).toJson(QJsonDocument::Compact).toStdString();
            if (const QString stacks = threadStacks(); !stacks.isEmpty())
                std::cout << "[ stacks ] the node that did not answer:\n" << stacks.toStdString() << std::endl;
            return {};
        }
    }
    const QByteArray answer = m_answers.front();
    m_answers.pop_front();
    return QJsonDocument::fromJson(answer).object();
}

// A refusal is recorded as a non-fatal failure, so the test goes on with the returned answer.
// After a timeout the empty object has no "ok" and fails here as well.
QJsonObject NodeProcess::must(const QJsonObject &command, int timeoutMs)
{
    const QJsonObject answer = send(command, timeoutMs);
    EXPECT_TRUE(answer.value(QStringLiteral("ok")).toBool())
        << QJsonDocument(command).toJson(QJsonDocument::Compact).toStdString() << " -> "
        << QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString();
    return answer;
}

bool waitForPushedChange(const QList<NodeProcess *> &nodes, const QList<quint64> &seen, const QDeadlineTimer &deadline)
{
    for (;;) {
        // The count is compared before the state is looked at, so a change pushed just before a
        // node ended still counts as a change.
        for (qsizetype index = 0; index < nodes.size(); ++index) {
            if (nodes[index]->changes() != seen.value(index))
                return true;
            if (nodes[index]->m_process.state() == QProcess::NotRunning) {
                ADD_FAILURE() << "a node ended while the test waited on it";
                return false;
            }
        }
        if (deadline.hasExpired())
            return false;
        if (nodes.size() == 1) {
            // The result is not needed: the next round tells a change, an ended node and a passed
            // deadline apart.
            nodes.first()->m_process.waitForReadyRead(int(deadline.remainingTime()));
            continue;
        }
        // Several streams at once: the first that has something (or ends) wakes the wait.
        QEventLoop loop;
        QList<QMetaObject::Connection> connections;
        for (NodeProcess *node : nodes) {
            connections.append(QObject::connect(&node->m_process, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit));
            connections.append(QObject::connect(&node->m_process, &QProcess::finished, &loop, &QEventLoop::quit));
        }
        // The loop is the timer's context, so a timer still pending when the loop object goes out
        // of scope is dropped with it.
        QTimer::singleShot(std::chrono::milliseconds(deadline.remainingTime()), &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        for (const QMetaObject::Connection &connection : std::as_const(connections))
            QObject::disconnect(connection);
    }
}

bool waitUntilTrue(const QList<NodeProcess *> &nodes, const std::function<bool()> &condition, const QDeadlineTimer &deadline)
{
    for (;;) {
        // The counts are taken before the condition is asked. If a count was 4 and the condition's
        // own command reads a push, it is 5 by the time of the wait, which then returns at once.
        // Taken afterwards, that push would be missed.
        QList<quint64> seen;
        for (NodeProcess *node : nodes)
            seen.append(node->changes());
        if (condition())
            return true;
        if (!waitForPushedChange(nodes, seen, deadline))
            return false;
    }
}

} // namespace fq::testing_support
