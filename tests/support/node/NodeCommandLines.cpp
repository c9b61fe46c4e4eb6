// The node programs' command reader; see NodeCommandLines.h.
#include "support/node/NodeCommandLines.h"

#include "utils/BufferedLogger.h"

#include <QtCore/QJsonDocument>

#include <cstdlib>
#include <string_view>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace fq::testing_support {

NodeCommandLines::NodeCommandLines(Handler handler, std::FILE *answers, std::function<void()> quit)
    : m_handler(std::move(handler))
    , m_quit(std::move(quit))
    , m_answers(answers)
    , m_notifier(STDIN_FILENO, QSocketNotifier::Read)
{
    // The connection belongs to m_notifier, a member, so the captured this cannot be called
    // through it once the reader is gone.
    QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { read(); });
}

void NodeCommandLines::read()
{
    char buffer[4096];
    // One read per activation keeps the event loop free; whatever is left in the pipe activates
    // the notifier again.
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // End of input and a read error both become a quit queued behind the lines already read, so
    // those are still answered first. An unfinished line in m_pending is dropped.
    if (count <= 0) {
        m_notifier.setEnabled(false);
        m_lines.push_back(QByteArrayLiteral("{\"cmd\":\"quit\"}"));
    } else {
        m_pending.append(buffer, count);
        // A read can end inside a line or carry several: with "A\nB\nC", A and B are queued and C
        // stays pending until its newline arrives.
        for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
            m_lines.push_back(m_pending.left(end));
            m_pending.remove(0, end + 1);
        }
    }
    next();
}

void NodeCommandLines::next()
{
    if (m_busy || m_lines.empty())
        return;
    const QByteArray line = m_lines.front();
    m_lines.pop_front();
    const QJsonDocument command = QJsonDocument::fromJson(line);
    if (!command.isObject()) {
        // A bad line is answered too, and answer() schedules the next one, so the queue does not
        // stall on it.
        answer({ { QStringLiteral("ok"), false }, { QStringLiteral("message"), QStringLiteral("not a JSON object") } });
        return;
    }
    if (command.object().value(QStringLiteral("cmd")).toString() == u"quit") {
        if (m_quit) {
            // Nothing more is read: the node is ending.
            m_notifier.setEnabled(false);
            m_lines.clear();
            // Staying busy turns a next() still queued from an earlier answer into a no-op.
            m_busy = true;
            m_quit();
            return;
        }
        // Like the program, a node ends without static destructors, which work still running on
        // background queues may be using.
        BufferedLogger::shared().flushSync();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    // Both flags are set before the call because the handler may answer, or report a change,
    // before it returns.
    m_busy = true;
    m_changeOwed = true;
    m_handler(command.object(), [this](const QJsonObject &reply) { answer(reply); });
}

void NodeCommandLines::answer(const QJsonObject &reply)
{
    std::fprintf(m_answers, "%s\n", QJsonDocument(reply).toJson(QJsonDocument::Compact).constData());
    std::fflush(m_answers);
    m_busy = false;
    // Queued, so that handlers answering at once do not nest next() inside answer(), and the event
    // loop gets a turn between commands.
    QMetaObject::invokeMethod(&m_notifier, [this] { next(); }, Qt::QueuedConnection);
}

void NodeCommandLines::noteChange()
{
    if (!m_changeOwed)
        return;
    m_changeOwed = false;
    std::fputs("{\"event\":\"changed\"}\n", m_answers);
    std::fflush(m_answers);
}

std::FILE *takeAnswerStream()
{
    // The duplicate must be taken before dup2 redirects descriptor 1, or the old output would be
    // lost.
    std::FILE *answers = ::fdopen(::dup(STDOUT_FILENO), "w");
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return answers;
}

bool becomeAComputerOfItsOwn(int argc, char **argv, const char *nodeName)
{
    bool unshared = false;
    for (int index = 1; index + 1 < argc; ++index) {
        const std::string_view option(argv[index]);
        const std::string_view value(argv[index + 1]);
        if (option == "--host") {
            if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(value.data(), value.size()) != 0) {
                std::fprintf(stderr, "%s: ", nodeName);
                std::perror("a computer name of its own");
                return false;
            }
        } else if (option == "--hide") {
            if (!unshared) {
                // Marking the whole tree private keeps the mounts below from spreading to the
                // machine's own namespace. Once is enough for every --hide.
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                    std::fprintf(stderr, "%s: ", nodeName);
                    std::perror("a mount namespace of its own");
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

} // namespace fq::testing_support
