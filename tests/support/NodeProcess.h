// A node program the multi-computer tests start: a separate process with folders of its own,
// spoken to in JSON lines, one command on its standard input and one answer on its standard output
// at a time. Its standard error (log lines) reaches the test's.
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace fq::testing_support {

class NodeProcess
{
public:
    // HOME and the XDG folders go below `home`; no session bus is inherited, so nothing the node
    // keeps reaches the tester's own desktop services.
    NodeProcess(const QString &program, const QString &home, const QStringList &arguments = {});
    // Asks the node to quit and waits for it.
    ~NodeProcess();

    // The answer, or an empty object (and a test failure) when none came within the time.
    QJsonObject send(const QJsonObject &command, int timeoutMs = 60000);
    // Sends a command that must succeed.
    QJsonObject must(const QJsonObject &command, int timeoutMs = 60000);

private:
    QProcess m_process;
};

} // namespace fq::testing_support
