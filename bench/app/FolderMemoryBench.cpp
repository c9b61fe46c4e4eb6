// Memory with a 10,000-photo folder open, beside geeqie on the same folder: each program starts on
// the X display the benchmark runs under (xvfb-run) with its own empty folders, and its resident
// and proportional set sizes are read from /proc 20 s after it started (the search indexer still
// going) and again 30 s after End was pressed in its window. geeqie draws what the program draws:
// its files as icons with 256-pixel thumbnails, in a window that fills the screen as the program's
// first window does, the image pane kept narrow. The folder of small JPEGs is made once and kept
// in the temporary folder ("fq-bench-10000"), so later runs start at once. The third run is the
// program with its search indexer switched off, to tell what the indexer holds.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <random>
#include <utility>

namespace {

constexpr int kPhotos = 10000;

QString photoFolder()
{
    const QString folder = QDir::temp().filePath(QStringLiteral("fq-bench-10000"));
    const QString done = folder + QStringLiteral("/.made");
    if (QFile::exists(done))
        return folder;
    QDir().mkpath(folder);
    std::mt19937 random(11);
    for (int i = 0; i < kPhotos; ++i) {
        // Different pictures, so no decoder or cache can share one: a gradient, a few shapes and a
        // number, at 1024 × 683.
        QImage image(1024, 683, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(int(random() % 360), 120, 200));
        QPainter painter(&image);
        for (int s = 0; s < 6; ++s) {
            painter.setBrush(QColor::fromHsv(int(random() % 360), 200, int(random() % 256)));
            painter.drawEllipse(int(random() % 900), int(random() % 560), 40 + int(random() % 200), 40 + int(random() % 200));
        }
        painter.setFont(QFont(QStringLiteral("Sans"), 48));
        painter.drawText(40, 100, QStringLiteral("N. %1").arg(i));
        painter.end();
        image.save(QStringLiteral("%1/IMG_%2.jpg").arg(folder).arg(i, 5, 10, QChar(u'0')), "JPEG", 85);
    }
    QFile mark(done);
    (void)mark.open(QIODevice::WriteOnly);
    return folder;
}

// kB of one field of a status file ("VmRSS") or of smaps_rollup ("Pss"); 0 when gone.
double kilobytes(qint64 pid, const char *file, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(QString::fromLatin1(file)));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toDouble();
    }
    return 0;
}

// False when no window of the program was found or xdotool could not run.
bool pressEnd(qint64 pid)
{
    QProcess search;
    search.start(QStringLiteral("xdotool"), { QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                QStringLiteral("--pid"), QString::number(pid) });
    if (!search.waitForFinished(10000))
        return false;
    bool pressed = false;
    for (const QByteArray &window : search.readAllStandardOutput().split('\n')) {
        if (window.isEmpty())
            continue;
        QProcess::execute(QStringLiteral("xdotool"),
            { QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window) });
        pressed = QProcess::execute(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("End") }) == 0 || pressed;
    }
    return pressed;
}

// geeqie writes its whole configuration when asked to quit; a first run in the fresh home leaves
// it there, and the keys that set what its window shows are then changed in place. Empty when
// geeqie wrote no configuration, or one without those keys.
QString prepareGeeqie(const QProcessEnvironment &env)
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
        { "thumbnails.max_width", QStringLiteral("256") },
        { "thumbnails.max_height", QStringLiteral("256") },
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

void BM_FolderOpenMemory(benchmark::State &state)
{
    const bool peer = state.range(0) == 1;
    const bool indexerOff = state.range(0) == 2;
    const QString folder = photoFolder();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir root;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : { "HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME" }) {
            const QString path = root.filePath(QString::fromLatin1(name).toLower());
            QDir().mkpath(path);
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            env.insert(QString::fromLatin1(name), path);
        }
        if (indexerOff) {
            const QString config = env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Fenquill");
            QDir().mkpath(config);
            QFile settings(config + QStringLiteral("/Fenquill.conf"));
            if (settings.open(QIODevice::WriteOnly))
                settings.write("[General]\nTWSearchIndexingEnabled=false\n");
        }
        // A window manager, so that End reaches the window that has the focus.
        QProcess manager;
        manager.setProcessEnvironment(env);
        manager.start(QStringLiteral("openbox"), {});
        if (!manager.waitForStarted(10000)) {
            state.SkipWithError("openbox did not start");
            return;
        }
        if (peer && prepareGeeqie(env).isEmpty()) {
            state.SkipWithError("geeqie left no configuration to set its icon view in");
            manager.terminate();
            manager.waitForFinished(5000);
            return;
        }
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.setStandardOutputFile(QProcess::nullDevice());
        // FQ_BENCH_FENQUILL: another build of the program, for a before and after.
        const QString fenquill = qEnvironmentVariableIsEmpty("FQ_BENCH_FENQUILL") ? QStringLiteral(FQ_FENQUILL_BINARY)
                                                                                  : qEnvironmentVariable("FQ_BENCH_FENQUILL");
        program.start(peer ? QStringLiteral("geeqie") : fenquill, { folder });
        if (!program.waitForStarted(10000)) {
            state.SkipWithError("the program did not start");
            return;
        }
        const qint64 pid = program.processId();
        QThread::sleep(20);
        state.counters["rss_open_MB"] = kilobytes(pid, "status", "VmRSS") / 1024;
        state.counters["pss_open_MB"] = kilobytes(pid, "smaps_rollup", "Pss") / 1024;
        state.counters["hwm_open_MB"] = kilobytes(pid, "status", "VmHWM") / 1024;
        if (!pressEnd(pid))
            state.SkipWithError("End could not be pressed in the program's window (xdotool)");
        QThread::sleep(30);
        state.counters["rss_end_MB"] = kilobytes(pid, "status", "VmRSS") / 1024;
        state.counters["pss_end_MB"] = kilobytes(pid, "smaps_rollup", "Pss") / 1024;
        state.counters["hwm_end_MB"] = kilobytes(pid, "status", "VmHWM") / 1024;
        if (program.state() == QProcess::NotRunning)
            state.SkipWithError("the program ended before it was measured");
        ::kill(pid_t(pid), SIGTERM);
        if (!program.waitForFinished(20000)) {
            program.kill();
            program.waitForFinished(5000);
        }
        manager.terminate();
        manager.waitForFinished(5000);
    }
    state.SetLabel(peer ? "geeqie, icons with 256-pixel thumbnails" : indexerOff ? "fenquill, search indexer off" : "fenquill");
}
BENCHMARK(BM_FolderOpenMemory)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
