// The program node: the whole program, offscreen, answering JSON lines (see ProgramNode.h). The
// program's log, which prints to standard output too, goes to standard error instead.
#include "app/node/ProgramNode.h"

#include "platform/cloud/CloudAccount.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QSocketNotifier>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string_view>

#include <sys/mount.h>
#include <sched.h>
#include <unistd.h>

namespace {

// Reads command lines without blocking the event loop the program runs on, and hands them to the
// node one at a time: the next only after the previous one's answer.
class CommandLines
{
public:
    CommandLines(fq::testing_support::ProgramNode &node, std::FILE *answers)
        : m_node(node)
        , m_answers(answers)
        , m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { read(); });
    }

private:
    void read()
    {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            m_notifier.setEnabled(false);
            m_lines.push_back(QByteArrayLiteral("{\"cmd\":\"quit\"}"));
        } else {
            m_pending.append(buffer, count);
            for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
                m_lines.push_back(m_pending.left(end));
                m_pending.remove(0, end + 1);
            }
        }
        next();
    }

    void next()
    {
        if (m_busy || m_lines.empty())
            return;
        const QByteArray line = m_lines.front();
        m_lines.pop_front();
        const QJsonDocument command = QJsonDocument::fromJson(line);
        if (!command.isObject()) {
            answer({ { QStringLiteral("ok"), false }, { QStringLiteral("message"), QStringLiteral("not a JSON object") } });
            return;
        }
        if (command.object().value(QStringLiteral("cmd")).toString() == u"quit")
            end();
        m_busy = true;
        m_node.handle(command.object(), [this](const QJsonObject &reply) { answer(reply); });
    }

    void answer(const QJsonObject &reply)
    {
        std::fprintf(m_answers, "%s\n", QJsonDocument(reply).toJson(QJsonDocument::Compact).constData());
        std::fflush(m_answers);
        m_busy = false;
        QMetaObject::invokeMethod(&m_notifier, [this] { next(); }, Qt::QueuedConnection);
    }

    // Like the program, the node ends without static destructors, which work still running on
    // background queues may be using.
    [[noreturn]] void end()
    {
        fq::BufferedLogger::shared().flushSync();
        std::fflush(nullptr);
        std::_Exit(0);
    }

    fq::testing_support::ProgramNode &m_node;
    std::FILE *m_answers;
    QSocketNotifier m_notifier;
    QByteArray m_pending;
    std::deque<QByteArray> m_lines;
    bool m_busy = false;
};

// "--host NAME": this computer's name, in a namespace of its own so that the machine's stays.
// "--hide FOLDER" (any number): the folder is another computer's disk, which this one cannot see.
// Before any thread starts, so that the whole process sees them.
bool becomeAComputerOfItsOwn(int argc, char **argv)
{
    bool unshared = false;
    for (int index = 1; index + 1 < argc; ++index) {
        const std::string_view option(argv[index]);
        const std::string_view value(argv[index + 1]);
        if (option == "--host") {
            if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(value.data(), value.size()) != 0) {
                std::perror("fenquill-program-node: a computer name of its own");
                return false;
            }
        } else if (option == "--hide") {
            if (!unshared) {
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                    std::perror("fenquill-program-node: a mount namespace of its own");
                    return false;
                }
                unshared = true;
            }
            if (::mount("tmpfs", argv[index + 1], "tmpfs", 0, "size=1m") != 0) {
                std::perror(argv[index + 1]);
                return false;
            }
        }
    }
    return true;
}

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
    if (!becomeAComputerOfItsOwn(argc, argv))
        return 2;
    std::FILE *answers = ::fdopen(::dup(STDOUT_FILENO), "w");
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    if (!answers)
        return 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Fenquill"));
    QCoreApplication::setApplicationName(QStringLiteral("Fenquill"));
    if (!placeLibrary(QCoreApplication::arguments()))
        return 2;
    fq::testing_support::ProgramNode node(application);
    CommandLines lines(node, answers);
    return application.exec();
}
