// The program node: the whole program, offscreen, answering JSON lines (see ProgramNode.h). The
// program's log, which prints to standard output too, goes to standard error instead.
#include "app/node/ProgramNode.h"

#include "app/ProcessEnd.h"
#include "platform/cloud/CloudAccount.h"
#include "support/node/NodeCommandLines.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtWidgets/QApplication>

#include <cstdio>

namespace {

// "--library DIR": the embedded cloud library lies in DIR, a disk every computer of the scenario
// reaches (as two computers of one user would reach one server).
bool placeLibrary(const QStringList &arguments)
{
    const qsizetype index = arguments.indexOf(QStringLiteral("--library"));
    if (index < 0 || index + 1 >= arguments.size())
        return true;
    const QString shared = arguments.at(index + 1);
    const QString folder = fq::libraryCloudFolder();
    QDir().mkpath(QFileInfo(folder).absolutePath());
    QDir().mkpath(shared);
    if (QFileInfo(folder).isSymLink() || QFileInfo::exists(folder))
        QFile::remove(folder);
    if (!QFile::link(shared, folder)) {
        std::fprintf(stderr, "fenquill-program-node: cannot link %s\n", qPrintable(folder));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace fq::testing_support;
    if (!becomeAComputerOfItsOwn(argc, argv, "fenquill-program-node"))
        return 2;
    std::FILE *answers = takeAnswerStream();
    if (!answers)
        return 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Fenquill"));
    QCoreApplication::setApplicationName(QStringLiteral("Fenquill"));
    if (!placeLibrary(QCoreApplication::arguments()))
        return 2;
    ProgramNode node(application);
    // "quit" ends the node as quitting ends the program: the termination work runs, then queued
    // sidecar writes get their few seconds.
    NodeCommandLines lines([&node](const QJsonObject &command, NodeCommandLines::Reply reply) { node.handle(command, std::move(reply)); }, answers,
        [] { QCoreApplication::quit(); });
    fq::endProcess(application.exec());
}
