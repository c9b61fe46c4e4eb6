// Memory with a 10,000-photo folder open, beside geeqie on the same folder: each program starts on
// the X display the benchmark runs under (xvfb-run) with its own empty folders, and its resident
// and proportional set sizes are read from /proc 20 s after it started (the search indexer still
// going) and again 30 s after a photo in its grid was clicked (the grid takes the keyboard focus)
// and End pressed. geeqie draws what the program draws: its files as icons with 256-pixel
// thumbnails, in a window that fills the screen as the program's first window does, the image
// pane kept narrow. The screen the second figures belong to is saved as a PNG file in the folder
// FQ_BENCH_SCREENS (the temporary folder when unset) to be looked at. The folder of small JPEGs is
// made once and kept in the temporary folder ("fq-bench-10000"), so later runs start at once. The
// third run is the program with its search indexer switched off, to tell what the indexer holds.
#include "ProgramSession.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace fq::bench;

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

void BM_FolderOpenMemory(benchmark::State &state)
{
    const bool peer = state.range(0) == 1;
    const bool indexerOff = state.range(0) == 2;
    const QString folder = photoFolder();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    const QString screens = screensFolder();
    for (auto _ : state) {
        QTemporaryDir root;
        const QProcessEnvironment env = isolatedEnvironment(root.path());
        if (indexerOff)
            writeFenquillSettings(env, "TWSearchIndexingEnabled=false\n");
        WindowManager manager(env);
        if (!manager.started()) {
            state.SkipWithError("openbox did not start");
            return;
        }
        if (peer && prepareGeeqie(env, 256).isEmpty()) {
            state.SkipWithError("geeqie left no configuration to set its icon view in");
            return;
        }
        ProgramRun program(env, peer ? QStringLiteral("geeqie") : fenquillProgram(FQ_FENQUILL_BINARY), { folder });
        if (!program.started()) {
            state.SkipWithError("the program did not start");
            return;
        }
        const qint64 pid = program.pid();
        QThread::sleep(20);
        state.counters["rss_open_MB"] = kilobytes(pid, "status", "VmRSS") / 1024;
        state.counters["pss_open_MB"] = kilobytes(pid, "smaps_rollup", "Pss") / 1024;
        state.counters["hwm_open_MB"] = kilobytes(pid, "status", "VmHWM") / 1024;
        // A click on a photo gives the grid the keyboard focus, as a person's would.
        QString why;
        if (!clickGrid(pid, QPointF(0.4, 0.5), &why)) {
            state.SkipWithError(qPrintable(QStringLiteral("the grid could not be clicked: ") + why));
            return;
        }
        if (!pressKey(QStringLiteral("End"))) {
            state.SkipWithError("End could not be pressed (xdotool)");
            return;
        }
        QThread::sleep(30);
        state.counters["rss_end_MB"] = kilobytes(pid, "status", "VmRSS") / 1024;
        state.counters["pss_end_MB"] = kilobytes(pid, "smaps_rollup", "Pss") / 1024;
        state.counters["hwm_end_MB"] = kilobytes(pid, "status", "VmHWM") / 1024;
        if (!program.running())
            state.SkipWithError("the program ended before it was measured");
        // The screen the figures after End belong to, to be looked at: the folder's last rows.
        QGuiApplication::primaryScreen()->grabWindow(0).save(QStringLiteral("%1/memory-%2-end.png")
                .arg(screens, peer ? QStringLiteral("geeqie") : indexerOff ? QStringLiteral("fenquill-indexer-off") : QStringLiteral("fenquill")));
    }
    state.SetLabel(peer ? "geeqie, icons with 256-pixel thumbnails" : indexerOff ? "fenquill, search indexer off" : "fenquill");
}
BENCHMARK(BM_FolderOpenMemory)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    return fq::bench::runOnDisplay(argc, argv);
}
