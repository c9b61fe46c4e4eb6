// Node processes; see NodeProcess.h.
#include "support/NodeProcess.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QJsonDocument>

#include <gtest/gtest.h>

namespace fq::testing_support {

NodeProcess::NodeProcess(const QString &program, const QString &home, const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *variable : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        environment.insert(QString::fromLatin1(variable), home + u'/' + QString::fromLatin1(variable).toLower());
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, arguments);
}

NodeProcess::~NodeProcess()
{
    m_process.write("{\"cmd\":\"quit\"}\n");
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(30000))
        m_process.kill();
}

QJsonObject NodeProcess::send(const QJsonObject &command, int timeoutMs)
{
    m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    const QDeadlineTimer deadline(timeoutMs);
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            ADD_FAILURE() << "the node did not answer " << QJsonDocument(command).toJson(QJsonDocument::Compact).toStdString();
            return {};
        }
    }
    return QJsonDocument::fromJson(m_process.readLine()).object();
}

QJsonObject NodeProcess::must(const QJsonObject &command, int timeoutMs)
{
    const QJsonObject answer = send(command, timeoutMs);
    EXPECT_TRUE(answer.value(QStringLiteral("ok")).toBool())
        << QJsonDocument(command).toJson(QJsonDocument::Compact).toStdString() << " -> "
        << QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString();
    return answer;
}

} // namespace fq::testing_support
