// The model and dictionary files the user installs are read by other people's loaders (OpenCV's
// dnn readers, llama.cpp, lttoolbox), which may throw anything, abort or never return on a damaged
// file. A file this program has not read before, new or changed, is therefore first opened by
// fenquill-model-check, a small program of ours started fresh, exactly as the program would open
// it; only a file that loaded there is loaded here. What became of each file is remembered in the
// settings, keyed by its path, size and modification time and by the checking program's own
// build, so a file that ended that process is never opened again until it changes: a crash
// cannot come back at the next start.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <mutex>
#include <optional>

namespace fq {

// One file as it is now.
struct ModelFileState {
    QString path;
    qint64 size = -1; // -1: no such file
    qint64 modified = 0; // nanoseconds since 1970

    static ModelFileState of(const QString &path);
    bool exists() const { return size >= 0; }
    bool operator==(const ModelFileState &) const = default;
};

// What opening files in fenquill-model-check gave.
struct ModelCheckVerdict {
    bool loaded = false;
    // The reader refused the files cleanly and `reason` is its own; otherwise the reader took its
    // process down, or ran out of time, and `reason` says which.
    bool refused = false;
    // Why not, as Settings ▸ Search and the inspector show it; empty when loaded.
    QString reason;
    // The program's output when it loaded (a command's answer).
    QByteArray output;
};

// The exit statuses of fenquill-model-check: anything else, a signal or running out of time is a
// reader that took its process down.
namespace modelcheck {
constexpr int kLoaded = 0;
// The reader refused the file cleanly; the reason is the output's text.
constexpr int kRefused = 2;
// The program's commands.
constexpr const char *kClassifier = "classifier"; // FOLDER
constexpr const char *kLanguageModel = "language-model"; // FILE CONTEXT-SIZE
constexpr const char *kTranslate = "translate"; // FILE... (labels on the input, one a line)
// Printed by "translate" before it opens each dictionary, so a crash names the file it was in,
// and once all are open. No label holds a "#".
constexpr const char *kOpening = "#opening ";
constexpr const char *kOpened = "#opened";
} // namespace modelcheck

// Any thread.
class ModelFileChecks
{
public:
    static constexpr const char *kProgramName = "fenquill-model-check";
    // The settings key the verdicts are kept under (one JSON object by the files' first path).
    static constexpr const char *kDefaultsKey = "com.fenquill.search.modelFileChecks";

    static ModelFileChecks &shared();

    // Beside the running program once installed; else where the build put it (the program run from
    // the build tree, the tests and the benchmarks).
    static QString program();
    static void setProgramForTesting(const std::optional<QString> &program);

    // The verdict remembered for exactly these files (the first names the entry), or nothing when
    // they were never opened apart, have changed since, or were opened by another build of the
    // checking program.
    std::optional<ModelCheckVerdict> remembered(const QList<ModelFileState> &files) const;
    void remember(const QList<ModelFileState> &files, const ModelCheckVerdict &verdict);

    // Runs fenquill-model-check with the arguments and input, for at most `limit`. A reader that
    // ended its process or ran out of time gives a verdict whose reason says so. Nothing when the
    // program could not be started (its reason in `error`): then nothing about the files is known.
    std::optional<ModelCheckVerdict> run(
        const QStringList &arguments, const QByteArray &input, std::chrono::milliseconds limit, QString *error);
    // Opens the files apart unless a verdict is remembered for them, and remembers what it gave.
    std::optional<ModelCheckVerdict> check(const QList<ModelFileState> &files, const QStringList &arguments,
        std::chrono::milliseconds limit, QString *error);

    // How many times the checking program was started (tests).
    int runs() const;

private:
    QString checkerIdentity() const;

    std::mutex m_writing;
    mutable std::mutex m_mutex; // guards m_runs
    int m_runs = 0;
};

} // namespace fq
