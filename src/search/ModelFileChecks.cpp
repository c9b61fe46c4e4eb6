// Model files opened apart first; see ModelFileChecks.h.
#include "search/ModelFileChecks.h"

#include "platform/defaults/Defaults.h"
#include "platform/process/ChildProcess.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <sys/stat.h>

#include <cstring>

namespace fq {

namespace {

// Opens model files in a separate process and turns the way that process ended into a verdict,
// kept in the settings inside one JSON object. check() is the main path: a remembered verdict for
// the same file states returns at once; otherwise run() starts the program, the files' states are
// read again, and the verdict is stored only if they are unchanged. Verdicts are matched by text
// built from path, size and time, for the files and the checking program alike. Separate mutexes
// guard the program override, the run count and the rewriting of the stored object; none is held
// while the child process runs.
std::mutex programMutex;
std::optional<QString> programOverride;

QString trCheck(const char *source)
{
    return QCoreApplication::translate("ModelFileChecks", source);
}

// "path\tsize\tmodified" for each file, one a line.
QString statesText(const QList<ModelFileState> &files)
{
    QStringList lines;
    // Order counts: the same files listed differently give another text. A file that is absent
    // adds its path with -1 and 0, so its later appearance also changes the text.
    for (const ModelFileState &file : files)
        lines.append(QStringLiteral("%1\t%2\t%3").arg(file.path).arg(file.size).arg(file.modified));
    return lines.join(u'\n');
}

QJsonObject storedVerdicts()
{
    // Text that does not parse to an object yields an empty one: every file then counts as not yet
    // opened, and the next remember() writes a new object.
    const QJsonDocument document
        = QJsonDocument::fromJson(Defaults::shared().string(QLatin1String(ModelFileChecks::kDefaultsKey)).toUtf8());
    return document.isObject() ? document.object() : QJsonObject();
}

} // namespace

ModelFileState ModelFileState::of(const QString &path)
{
    ModelFileState state;
    state.path = path;
    struct stat info;
    // Follows symbolic links. A directory, or a path that cannot be read, keeps size -1 and so
    // counts as no file.
    if (::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode)) {
        state.size = qint64(info.st_size);
        // Widened before multiplying so the product is 64-bit: 2 s and 5 ns give 2000000005.
        state.modified = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    }
    return state;
}

ModelFileChecks &ModelFileChecks::shared()
{
    // Never deleted, so references to it stay valid while other statics are destroyed at exit.
    static ModelFileChecks *checks = new ModelFileChecks;
    return *checks;
}

QString ModelFileChecks::program()
{
    {
        const std::lock_guard lock(programMutex);
        if (programOverride)
            return *programOverride;
    }
    // applicationDirPath() needs an application object; without one the build's path is used.
    if (QCoreApplication::instance()) {
        const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(kProgramName));
        if (QFileInfo(beside).isExecutable())
            return beside;
    }
    return QStringLiteral(FQ_MODEL_CHECK_PROGRAM);
}

void ModelFileChecks::setProgramForTesting(const std::optional<QString> &program)
{
    const std::lock_guard lock(programMutex);
    programOverride = program;
}

QString ModelFileChecks::checkerIdentity() const
{
    // A new build of the checking program (and of the loaders it carries) opens every file again.
    return statesText({ ModelFileState::of(program()) });
}

std::optional<ModelCheckVerdict> ModelFileChecks::remembered(const QList<ModelFileState> &files) const
{
    if (files.isEmpty())
        return std::nullopt;
    // Only the first path finds the entry; a change in any other file shows in the "files" text.
    // With no entry that text is empty and cannot match.
    const QJsonObject entry = storedVerdicts().value(files.first().path).toObject();
    const QString checker = checkerIdentity();
    if (entry.value(QLatin1String("files")).toString() != statesText(files)
        || entry.value(QLatin1String("checker")).toString() != checker)
        return std::nullopt;
    // The output is not stored, so a remembered verdict comes back with it empty.
    ModelCheckVerdict verdict;
    verdict.loaded = entry.value(QLatin1String("loaded")).toBool();
    verdict.refused = entry.value(QLatin1String("refused")).toBool();
    verdict.reason = entry.value(QLatin1String("reason")).toString();
    return verdict;
}

void ModelFileChecks::remember(const QList<ModelFileState> &files, const ModelCheckVerdict &verdict)
{
    if (files.isEmpty())
        return;
    const QString checker = checkerIdentity();
    // The settings' own lock keeps each read and write whole; this one keeps two verdicts written
    // at once from losing one.
    const std::lock_guard lock(m_writing);
    // Read under the lock: an object read earlier could lack another thread's entry, and writing
    // it back would drop that entry.
    QJsonObject verdicts = storedVerdicts();
    // Entries of files gone do not pile up.
    for (auto it = verdicts.begin(); it != verdicts.end();) {
        if (!QFileInfo::exists(it.key()))
            it = verdicts.erase(it);
        else
            ++it;
    }
    verdicts.insert(files.first().path,
        QJsonObject { { QStringLiteral("files"), statesText(files) }, { QStringLiteral("checker"), checker },
            { QStringLiteral("loaded"), verdict.loaded }, { QStringLiteral("refused"), verdict.refused },
            { QStringLiteral("reason"), verdict.reason } });
    Defaults &defaults = Defaults::shared();
    defaults.setValue(QLatin1String(kDefaultsKey), QString::fromUtf8(QJsonDocument(verdicts).toJson(QJsonDocument::Compact)));
    // On disk at once: the next thing this process does may be to load the file.
    defaults.sync();
}

std::optional<ModelCheckVerdict> ModelFileChecks::run(
    const QStringList &arguments, const QByteArray &input, std::chrono::milliseconds limit, QString *error)
{
    {
        // Counted before the start, so a failed start counts too.
        const std::lock_guard lock(m_mutex);
        ++m_runs;
    }
    const QString checker = program();
    const ChildProcessRun run = runChildProcess(checker, arguments, input, limit);
    if (!run.started) {
        if (error)
            *error = trCheck("%1 cannot be started: %2").arg(checker, run.startError);
        return std::nullopt;
    }
    ModelCheckVerdict verdict;
    if (run.succeeded()) {
        verdict.loaded = true;
        verdict.output = run.output;
    } else if (run.exited && run.exitCode == modelcheck::kRefused) {
        verdict.refused = true;
        verdict.reason = QString::fromUtf8(run.output).trimmed();
        if (verdict.reason.isEmpty())
            verdict.reason = trCheck("its reader refused it");
    } else if (run.timedOut) {
        // The limit is in milliseconds and shown in seconds: 1500 gives "1.5".
        verdict.reason = trCheck("its reader did not finish within %1 s").arg(QString::number(double(limit.count()) / 1000));
    } else if (run.exited) {
        verdict.reason = trCheck("its reader ended the process that opened it (exit status %1)").arg(run.exitCode);
    } else {
        const char *name = run.signal > 0 ? strsignal(run.signal) : nullptr;
        verdict.reason = trCheck("its reader ended the process that opened it (%1)")
                             .arg(name ? QString::fromLocal8Bit(name) : QStringLiteral("signal %1").arg(run.signal));
    }
    // Kept on failure too, so a caller can see what was printed before the reader stopped.
    if (!verdict.loaded)
        verdict.output = run.output;
    return verdict;
}

std::optional<ModelCheckVerdict> ModelFileChecks::check(
    const QList<ModelFileState> &files, const QStringList &arguments, std::chrono::milliseconds limit, QString *error)
{
    // Failures are returned as well, so a file that ended the process is not opened again while
    // unchanged.
    if (std::optional<ModelCheckVerdict> known = remembered(files))
        return known;
    std::optional<ModelCheckVerdict> verdict = run(arguments, {}, limit, error);
    if (!verdict)
        return std::nullopt;
    // Only a verdict on files that stayed as they were while they were opened.
    QList<ModelFileState> now;
    for (const ModelFileState &file : files)
        now.append(ModelFileState::of(file.path));
    if (now != files) {
        if (error)
            *error = trCheck("the files changed while they were opened");
        return std::nullopt;
    }
    remember(files, *verdict);
    return verdict;
}

int ModelFileChecks::runs() const
{
    const std::lock_guard lock(m_mutex);
    return m_runs;
}

} // namespace fq
