// The command reader every node program runs: JSON lines on standard input, one JSON line of
// answer each on the answers stream. It reads without blocking the event loop the node works on
// and hands the node one command at a time, the next only after the previous one's answer.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QSocketNotifier>

#include <cstdio>
#include <deque>
#include <functional>

namespace fq::testing_support {

class NodeCommandLines
{
public:
    using Reply = std::function<void(const QJsonObject &)>;
    using Handler = std::function<void(const QJsonObject &command, Reply reply)>;

    // "quit", or the end of standard input, calls `quit` (which ends the node the way its program
    // ends), or without one ends the process at once.
    NodeCommandLines(Handler handler, std::FILE *answers, std::function<void()> quit = {});

    // Something a test may wait on changed (main thread): pushes {"event":"changed"} on the
    // answers stream, unless one went out since the last command was read. One a command keeps
    // the stream from filling while the test is busy elsewhere.
    void noteChange();

private:
    void read();
    void next();
    void answer(const QJsonObject &reply);

    Handler m_handler;
    std::function<void()> m_quit;
    std::FILE *m_answers;
    QSocketNotifier m_notifier;
    QByteArray m_pending;
    std::deque<QByteArray> m_lines;
    bool m_busy = false;
    bool m_changeOwed = false;
};

// Moves the process's standard output to standard error, where the program's log lines then go,
// and returns a stream on the old standard output for the answers alone (null on failure).
std::FILE *takeAnswerStream();

// Before any thread starts, so that the whole process sees them; false (with a line on standard
// error) when one cannot be had.
// "--host NAME": this computer's name, in a namespace of its own so that the machine's stays.
// "--hide FOLDER" (any number): the folder is another computer's disk, which this one cannot see.
bool becomeAComputerOfItsOwn(int argc, char **argv, const char *nodeName);

} // namespace fq::testing_support
