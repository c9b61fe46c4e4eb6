// The sync test node: JSON lines of commands on standard input, one JSON line of answer each on
// standard output (see SyncNode.h); the program's log goes to standard error.
#include "sync/node/SyncNode.h"

#include "support/node/NodeCommandLines.h"

#include <QtGui/QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    using namespace fq::testing_support;
    if (!becomeAComputerOfItsOwn(argc, argv, "fenquill-sync-node"))
        return 2;
    std::FILE *answers = takeAnswerStream();
    if (!answers)
        return 1;
    // No display: the level cache and the proxies draw into images only.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Fenquill"));
    QCoreApplication::setApplicationName(QStringLiteral("Fenquill"));
    SyncNode node;
    NodeCommandLines lines([&node](const QJsonObject &command, NodeCommandLines::Reply reply) { node.handle(command, std::move(reply)); }, answers);
    node.setChangeListener([&lines] { lines.noteChange(); });
    return application.exec();
}
