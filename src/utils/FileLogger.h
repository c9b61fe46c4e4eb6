// The program log file: one plain-text file per run, with the previous run's file kept beside it.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <mutex>
#include <optional>
#include <source_location>

namespace fq {

// Owns "fenquill.log" (this run) and "fenquill-previous.log" (the run before) in the log folder.
// Constructing a logger rotates the files: the previous file is deleted, the current one becomes
// the previous one, and a new current file (owner-only permissions) starts with a five-line
// header. When the current file cannot be opened every write is a silent no-op.
//
// Thread-safe: lines written from any thread land whole at the end of the file.
class FileLogger
{
public:
    // The process-wide logger on the Application Support folder, created on first use and never
    // destroyed (background queues may log until the process ends). It also sends the process's
    // standard error into the log file, except in a test run (Qt's standard paths test mode),
    // whose runner output must stay visible.
    static FileLogger &shared();

    // A logger on `folder` (created with its parents when missing). `redirectStandardError`
    // duplicates the file onto descriptor 2, for the rest of the process.
    explicit FileLogger(const QString &folder, bool redirectStandardError = false);
    ~FileLogger();
    FileLogger(const FileLogger &) = delete;
    FileLogger &operator=(const FileLogger &) = delete;

    QString logFileURL() const { return m_logFileURL; }
    QString previousLogFileURL() const { return m_previousLogFileURL; }
    bool isOpen() const { return m_descriptor >= 0; }

    // One log line: "[<time>] [<file name>:<line>] <message>\n" into the file, and the message
    // alone on standard output. `sourcePath` is the caller's source file; only its last component
    // is written.
    void logMessage(const QString &message, const QString &sourcePath, int line);

    // Appends `text` as UTF-8.
    void write(const QString &text);
    void writeHeader();

    // The last `maximumCharacters` user-perceived characters of the previous run's file; nothing
    // for a limit of 0 or less, or a missing, unreadable or empty file. Bytes cut at the start of
    // the read window decode as U+FFFD.
    std::optional<QString> previousLogTail(int maximumCharacters) const;
    // The last `maximumCharacters` user-perceived characters of this run's file, read from its end
    // (never the whole file); nothing for a limit of 0 or less, a missing or empty file, or bytes
    // that are not UTF-8. Any thread.
    std::optional<QString> currentLogTail(int maximumCharacters) const;
    // The same of any file.
    static std::optional<QString> utf8FileTail(const QString &path, int maximumCharacters);

    // Creates `folder` with its parents (errors ignored) and answers whether it is writable then.
    static bool ensureWritableFolder(const QString &folder);

    // "yyyy-MM-dd HH:mm:ss.SSS" in local time; digits are always ASCII (a log is a file).
    static QString formatDate(const QDateTime &time);

private:
    QString m_logFileURL;
    QString m_previousLogFileURL;
    int m_descriptor = -1;
    std::mutex m_writeMutex;
};

} // namespace fq
