// One run of a whole program (this one, or geeqie beside it) on the X display the benchmark runs
// under: a home of its own, a window manager, geeqie's window set to draw what the program draws,
// and keys pressed in the program's window through xdotool (header only).
#pragma once

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <utility>

namespace fq::bench {

// The program to run: FQ_BENCH_FENQUILL (another build, for a before and after), else `built`.
inline QString fenquillProgram(const char *built)
{
    return qEnvironmentVariableIsEmpty("FQ_BENCH_FENQUILL") ? QString::fromLocal8Bit(built)
                                                            : qEnvironmentVariable("FQ_BENCH_FENQUILL");
}

// Where a benchmark leaves the screens it measured, to be looked at: FQ_BENCH_SCREENS, else the
// temporary folder.
inline QString screensFolder()
{
    const QString folder = qEnvironmentVariableIsEmpty("FQ_BENCH_SCREENS") ? QDir::tempPath()
                                                                           : qEnvironmentVariable("FQ_BENCH_SCREENS");
    QDir().mkpath(folder);
    return folder;
}

// The environment of a program run with empty, private home, runtime, data, cache and settings
// folders under `root`.
inline QProcessEnvironment isolatedEnvironment(const QString &root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME" }) {
        const QString path = root + QLatin1Char('/') + QString::fromLatin1(name).toLower();
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QString::fromLatin1(name), path);
    }
    return env;
}

// Writes lines into the [General] group of the program's settings in `env`'s home, before it
// starts ("thumbnailSize=256").
inline bool writeFenquillSettings(const QProcessEnvironment &env, const QByteArray &lines)
{
    const QString config = env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Fenquill");
    QDir().mkpath(config);
    QFile settings(config + QStringLiteral("/Fenquill.conf"));
    return settings.open(QIODevice::WriteOnly) && settings.write("[General]\n" + lines) > 0;
}

// openbox for the length of a run, so that keys reach the window that has the focus.
class WindowManager
{
public:
    explicit WindowManager(const QProcessEnvironment &env)
    {
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral("openbox"), {});
    }
    ~WindowManager()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool started() { return m_process.waitForStarted(10000); }

private:
    QProcess m_process;
};

// A program started with its own environment, ended with SIGTERM (killed when it does not end).
class ProgramRun
{
public:
    ProgramRun(const QProcessEnvironment &env, const QString &program, const QStringList &arguments)
    {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(program, arguments);
    }
    ~ProgramRun()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(20000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool started() { return m_process.waitForStarted(10000); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }

    // What the run leaves to look at when it went wrong, in `folder` under `name`: the program's
    // log (its standard error goes there too) and the stacks of all its threads, read by gdb
    // while it runs.
    void keepEvidence(const QProcessEnvironment &env, const QString &folder, const QString &name) const
    {
        const QString log = env.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/Fenquill/fenquill.log");
        QFile::remove(QStringLiteral("%1/%2-fenquill.log").arg(folder, name));
        QFile::copy(log, QStringLiteral("%1/%2-fenquill.log").arg(folder, name));
        if (!running())
            return;
        QProcess gdb;
        gdb.setStandardOutputFile(QStringLiteral("%1/%2-stacks.txt").arg(folder, name));
        gdb.setStandardErrorFile(QProcess::nullDevice());
        gdb.start(QStringLiteral("gdb"), { QStringLiteral("-p"), QString::number(pid()), QStringLiteral("-batch"),
                                             QStringLiteral("-ex"), QStringLiteral("thread apply all bt") });
        if (!gdb.waitForFinished(120000))
            gdb.kill();
        std::fprintf(stderr, "%s: log and stacks kept in %s\n", qPrintable(name), qPrintable(folder));
    }

private:
    QProcess m_process;
};

// What xdotool printed; none when it could not run or failed, with what it said in `why`.
inline std::optional<QByteArray> xdotool(const QStringList &arguments, QString *why = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    const bool finished = process.waitForFinished(20000);
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (why)
            *why = QStringLiteral("xdotool %1: %2").arg(arguments.value(0),
                finished ? QString::fromLocal8Bit(process.readAllStandardError()).trimmed() : QStringLiteral("no answer in 20 s"));
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// A window's size in pixels; empty when xdotool cannot tell.
inline QSize windowSize(const QString &window)
{
    const QString geometry = QString::fromLatin1(
        xdotool({ QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window }).value_or(QByteArray()));
    const QRegularExpressionMatch w = QRegularExpression(QStringLiteral("WIDTH=(\\d+)")).match(geometry);
    const QRegularExpressionMatch h = QRegularExpression(QStringLiteral("HEIGHT=(\\d+)")).match(geometry);
    return w.hasMatch() && h.hasMatch() ? QSize(w.captured(1).toInt(), h.captured(1).toInt()) : QSize();
}

// The program's largest visible window: its main window. Empty when it has none (yet).
inline QString mainWindow(qint64 pid)
{
    const QByteArray found = xdotool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"),
        QStringLiteral("--pid"), QString::number(pid) }).value_or(QByteArray());
    QString best;
    qint64 bestArea = 0;
    for (const QByteArray &window : found.split('\n')) {
        if (window.isEmpty())
            continue;
        const QSize size = windowSize(QString::fromLatin1(window));
        if (qint64(size.width()) * size.height() > bestArea) {
            bestArea = qint64(size.width()) * size.height();
            best = QString::fromLatin1(window);
        }
    }
    return best;
}

// Raises the program's main window and clicks into its grid at `at` (fractions of the window's
// width and height): the grid takes the keyboard focus and the photo there is selected, as a
// person's click selects it. The pointer then leaves the grid, so that no cell under it is drawn
// hovered. False, with the reason in `why`, when no window was found or xdotool failed.
inline bool clickGrid(qint64 pid, QPointF at, QString *why = nullptr)
{
    // A program busy with a large folder may answer late, or have no window mapped at that
    // instant: a few tries, a second apart.
    QString reason;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (attempt > 0)
            QThread::sleep(1);
        const QString window = mainWindow(pid);
        if (window.isEmpty()) {
            reason = QStringLiteral("no visible window of the program");
            continue;
        }
        xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window });
        const QSize size = windowSize(window);
        if (size.isEmpty()) {
            reason = QStringLiteral("the window's size is unknown");
            continue;
        }
        if (xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                        QString::number(int(size.width() * at.x())), QString::number(int(size.height() * at.y())),
                        QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("mousemove"), QStringLiteral("0"),
                        QStringLiteral("0") },
                &reason))
            return true;
    }
    if (why)
        *why = reason;
    return false;
}

// Presses a key ("End") in the window that has the keyboard focus.
inline bool pressKey(const QString &key)
{
    return xdotool({ QStringLiteral("key"), key }).has_value();
}

// geeqie writes its whole configuration when asked to quit; a first run in the fresh home leaves
// it there, and the keys that set what its window shows are then changed in place: its files as
// icons with thumbnails of `thumbnailPixels`, in a window that fills the screen as the program's
// first window does, the image pane kept narrow. Empty when geeqie wrote no configuration, or one
// without those keys.
inline QString prepareGeeqie(const QProcessEnvironment &env, int thumbnailPixels)
{
    const QString file = env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/geeqie/geeqierc.xml");
    QProcess first;
    first.setProcessEnvironment(env);
    first.setStandardOutputFile(QProcess::nullDevice());
    first.setStandardErrorFile(QProcess::nullDevice());
    first.start(QStringLiteral("geeqie"), { QStringLiteral("--blank") });
    if (!first.waitForStarted(10000))
        return {};
    QThread::sleep(5);
    QProcess quit;
    quit.setProcessEnvironment(env);
    quit.start(QStringLiteral("geeqie"), { QStringLiteral("--remote"), QStringLiteral("--quit") });
    quit.waitForFinished(10000);
    if (!first.waitForFinished(20000)) {
        first.kill();
        first.waitForFinished(5000);
    }
    QFile config(file);
    if (!config.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(config.readAll());
    config.close();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const std::pair<const char *, QString> keys[] = {
        { "thumbnails.max_width", QString::number(thumbnailPixels) },
        { "thumbnails.max_height", QString::number(thumbnailPixels) },
        { "file_view_type", QStringLiteral("1") }, // icons
        { "show_thumbnails", QStringLiteral("true") },
        { "main_window.x", QStringLiteral("0") },
        { "main_window.y", QStringLiteral("0") },
        { "main_window.w", QString::number(screen.width()) },
        { "main_window.h", QString::number(screen.height()) },
        { "main_window.maximized", QStringLiteral("true") },
        // The files' pane takes the window but for a narrow image pane.
        { "main_window.hdivider_pos", QString::number(std::max(screen.width() - 320, 320)) },
    };
    for (const auto &[key, value] : keys) {
        // The quoted value of every `key = "…"`, replaced from the last so positions hold.
        const QRegularExpression attribute(QStringLiteral("\\b%1\\s*=\\s*\"([^\"]*)\"")
                                               .arg(QRegularExpression::escape(QString::fromLatin1(key))));
        QList<QRegularExpressionMatch> matches;
        for (auto it = attribute.globalMatch(text); it.hasNext();)
            matches.prepend(it.next());
        if (matches.isEmpty())
            return {};
        for (const QRegularExpressionMatch &match : matches)
            text.replace(match.capturedStart(1), match.capturedLength(1), value);
    }
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) || config.write(text.toUtf8()) < 0)
        return {};
    return file;
}

// The benchmark program's main: a GUI application on the display the programs run on, whose
// screen the benchmarks read.
inline int runOnDisplay(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace fq::bench
