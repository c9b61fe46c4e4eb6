/*
 * Writes the program log through a raw file descriptor and reads back the ends of log files. The
 * constructor rotates the files, opens the new one and writes its header; after that logMessage()
 * builds whole lines and hands them to write(), which takes the mutex. The descriptor is set only
 * during construction, so it is read without a lock. The tail readers open files anew by path and
 * share neither position nor lock with the writer. The free functions at the end forward to the
 * shared logger.
 */
#include "utils/FileLogger.h"

#include "utils/Log.h"
#include "utils/TWSecurityScope.h"

#include "platform/dispatch/Clock.h"
#include "platform/files/WriteAll.h"
#include "platform/paths/AppPaths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringDecoder>
#include <QtCore/QTextBoundaryFinder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace fq {

namespace {

const QString logFileName = QStringLiteral("fenquill.log");
const QString previousLogFileName = QStringLiteral("fenquill-previous.log");
const QString dateFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

void printToStandardOutput(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
}

// Trailing slashes are dropped first, except from a lone "/": "/a/b.cpp/" gives "b.cpp", and a
// path without a slash comes back whole.
QString lastPathComponent(QStringView path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    return (slash < 0 ? path : path.mid(slash + 1)).toString();
}

// A build may name a fixed developer folder for the log, used outside a sandbox when writable.
// This build names none.
std::optional<QString> developerLogFolder()
{
    return std::nullopt;
}

QString logFolder()
{
    if (!TWSecurityScope::isSandboxed()) {
        // An absent folder ends the condition before it is dereferenced, and the Application
        // Support folder is used.
        if (const auto folder = developerLogFolder();
            folder && FileLogger::ensureWritableFolder(*folder))
            return *folder;
    }
    return AppPaths::applicationSupport();
}

} // namespace

FileLogger &FileLogger::shared()
{
    // The arguments are evaluated once, on the first call, so Qt's test mode has to be switched on
    // before anything logs.
    static FileLogger *logger = new FileLogger(
        logFolder(), /*redirectStandardError=*/!QStandardPaths::isTestModeEnabled());
    return *logger;
}

FileLogger::FileLogger(const QString &folder, bool redirectStandardError)
    : m_logFileURL(QDir(folder).filePath(logFileName))
    , m_previousLogFileURL(QDir(folder).filePath(previousLogFileName))
{
    QDir().mkpath(folder);

    // The results of the two calls below are ignored: on a first run there is nothing to delete or
    // move, and a current file that could not be moved is emptied by O_TRUNC.
    const QByteArray current = QFile::encodeName(m_logFileURL);
    const QByteArray previous = QFile::encodeName(m_previousLogFileURL);
    ::unlink(previous.constData());
    ::rename(current.constData(), previous.constData());
    // Append mode makes every line one end-of-file write, also for standard error sharing it.
    m_descriptor = ::open(current.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC,
        S_IRUSR | S_IWUSR);
    // The descriptor stays negative, which turns write() into a no-op; the early return also
    // leaves standard error where it was.
    if (m_descriptor < 0) {
        printToStandardOutput(
            QStringLiteral("❌ Failed to open log file at: %1\n").arg(m_logFileURL));
        return;
    }
    // A file left at the current name (the rename failed) keeps its old mode otherwise.
    ::fchmod(m_descriptor, S_IRUSR | S_IWUSR);
    // Written before standard error is redirected, so the header comes ahead of any error output
    // in the file.
    writeHeader();
    if (redirectStandardError)
        ::dup2(m_descriptor, STDERR_FILENO);
}

FileLogger::~FileLogger()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

QString FileLogger::formatDate(const QDateTime &time)
{
    return time.toLocalTime().toString(dateFormat);
}

void FileLogger::write(const QString &text)
{
    if (m_descriptor < 0)
        return;
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty())
        return;
    // The text is encoded before the lock is taken, so threads wait for one another only during
    // the write itself.
    const std::lock_guard lock(m_writeMutex);
    files::writeAll(m_descriptor, bytes.constData(), bytes.size());
}

void FileLogger::writeHeader()
{
    const QString rule(80, u'=');
    // Passed on as one text, so no line from another thread can land inside the header.
    write(rule + u'\n' + QStringLiteral("Fenquill Application Log\n") + QStringLiteral("Started: ")
        + formatDate(Clock::wallNow()) + u'\n' + QStringLiteral("Log File: ") + m_logFileURL + u'\n'
        + rule + u'\n');
}

void FileLogger::logMessage(const QString &message, const QString &sourcePath, int line)
{
    write(u'[' + formatDate(Clock::wallNow()) + QStringLiteral("] [")
        + lastPathComponent(sourcePath) + u':' + QString::number(line) + QStringLiteral("] ")
        + message + u'\n');
    // Runs even when the file could not be opened, so the message still reaches standard output.
    printToStandardOutput(message + u'\n');
}

std::optional<QString> FileLogger::previousLogTail(int maximumCharacters) const
{
    if (maximumCharacters <= 0)
        return std::nullopt;
    QFile file(m_previousLogFileURL);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = std::max<qint64>(file.size(), 0);
    // Four bytes per character is the most UTF-8 needs.
    const qint64 window = 4 * static_cast<qint64>(maximumCharacters);
    // A limit of 100 gives a window of 400 bytes: a file of 1000 bytes is read from 600, one of
    // 300 from its start.
    file.seek(size >= window ? size - window : 0);
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return std::nullopt;
    const QString text = QString::fromUtf8(bytes);

    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.toEnd();
    qsizetype start = text.size();
    // Steps back one user-perceived character at a time. With a limit of 5 and the text "abc",
    // start goes 2, 1, 0, and the next step returns -1, so the whole text is kept.
    for (int count = 0; count < maximumCharacters; ++count) {
        const qsizetype previous = graphemes.toPreviousBoundary();
        if (previous < 0) {
            start = 0;
            break;
        }
        start = previous;
    }
    return text.mid(start);
}

std::optional<QString> FileLogger::currentLogTail(int maximumCharacters) const
{
    return utf8FileTail(m_logFileURL, maximumCharacters);
}

std::optional<QString> FileLogger::utf8FileTail(const QString &path, int maximumCharacters)
{
    if (maximumCharacters <= 0)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Later lines may be appended meanwhile: the tail is of the file as it was now.
    const qint64 size = std::max<qint64>(file.size(), 0);
    if (size == 0)
        return std::nullopt;
    // Four bytes per code point at most; a character of several code points widens the window.
    qint64 window = 4 * static_cast<qint64>(maximumCharacters) + 4;
    // Decodes a window at the end of the file and widens it until it surely holds enough whole
    // characters. The loop ends because the doubling window finally covers the file, where start
    // is 0 and the text is returned however short it is.
    for (;;) {
        const qint64 start = size > window ? size - window : 0;
        if (!file.seek(start))
            return std::nullopt;
        QByteArray bytes = file.read(size - start);
        if (bytes.isEmpty())
            return std::nullopt;
        // A window that starts inside a character starts at the next one.
        qsizetype skip = 0;
        // UTF-8 continuation bytes have the form 10xxxxxx, and a character has at most three of
        // them. A window starting at the last byte of E2 82 AC skips that one byte. At the start
        // of the file nothing is skipped, so a stray continuation byte there counts as an error.
        while (start > 0 && skip < bytes.size() && skip < 3 && (quint8(bytes[skip]) & 0xC0) == 0x80)
            ++skip;
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(QByteArrayView(bytes).sliced(skip));
        // Checked after the skip, so a character cut by the window start is not mistaken for bad
        // data.
        if (decoder.hasError())
            return std::nullopt;
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
        graphemes.toEnd();
        qsizetype begin = text.size();
        int counted = 0;
        // Only boundaries actually found are counted, so a window with too little text leaves the
        // count below the limit, which the test after the loop relies on.
        while (counted < maximumCharacters) {
            const qsizetype previous = graphemes.toPreviousBoundary();
            if (previous < 0)
                break;
            begin = previous;
            ++counted;
        }
        // The first character of a window that does not start the file may be cut: read further back.
        if (start == 0 || (counted == maximumCharacters && begin > 0))
            return text.mid(begin);
        // With a limit of 10 the window grows from 44 bytes to 88, then 176; each round seeks and
        // decodes afresh.
        window *= 2;
    }
}

bool FileLogger::ensureWritableFolder(const QString &folder)
{
    QDir().mkpath(folder);
    // Asked after the creation attempt, so a folder that could not be created answers false.
    return QFileInfo(folder).isWritable();
}

void logMessage(const QString &message, std::source_location where)
{
    FileLogger::shared().logMessage(
        message, QString::fromUtf8(where.file_name()), static_cast<int>(where.line()));
}

void logMessage(const QString &message, const QString &sourceFilePath, int line)
{
    FileLogger::shared().logMessage(message, sourceFilePath, line);
}

} // namespace fq
