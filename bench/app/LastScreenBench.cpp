// Time to a full first screen and to a full last screen after End, beside geeqie on the same
// folder of 1,000 photographs of 24 MP (JPEG): each program starts on the X display the benchmark
// runs under (xvfb-run) with its own empty folders and caches, both showing 256-pixel thumbnails
// in a window that fills the screen. The screen is read every 100 ms; a screen is complete at the
// last time the area of thumbnails changed visibly (a change of at least 0.6 % of its 16-pixel
// blocks: one thumbnail is about 4 %) before 15 s without such a change. After the first
// screen a photo in the grid is clicked, as a person gives the grid the keyboard focus, and End is
// pressed. The programs run in pairs, in turn, geeqie first every other pair; the counters are
// the medians and the median of the ratios pair by pair. The first and last screen of each run are
// saved as PNG files in the folder FQ_BENCH_SCREENS (the temporary folder when unset) to be
// looked at; a run of the program that goes wrong leaves its log and the stacks of its threads
// there too.
//
// Run it pinned, as `taskset -c 2,3 xvfb-run -a -s "-screen 0 1920x1080x24" bench_app_last_screen`:
// the programs, the X server and the screen reads share those cores. FQ_BENCH_PAIRS sets the
// number of pairs (3); FQ_BENCH_FENQUILL another build of the program; FQ_BENCH_PEER_FENQUILL a
// build to run in geeqie's place, for a before and after.
#include "ProgramSession.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

using namespace fq::bench;

constexpr int kPhotos = 1000;
constexpr int kThumbnailPixels = 256;

// A photograph-like picture of 6000 × 4000: a gradient, shapes, its number and a grain that keeps
// the file near the size of a camera's (about 5 MB), so decoding costs what it costs on photos.
QImage photograph(int index)
{
    std::mt19937 random(unsigned(index) + 1);
    QImage image(6000, 4000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, image.width(), image.height());
    gradient.setColorAt(0, QColor::fromHsv(int(random() % 360), 120, 220));
    gradient.setColorAt(1, QColor::fromHsv(int(random() % 360), 200, 60));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    for (int s = 0; s < 40; ++s) {
        painter.setBrush(QColor::fromHsv(int(random() % 360), 150, int(random() % 256)));
        painter.drawEllipse(QPointF(random() % 6000, random() % 4000), 100 + random() % 600, 100 + random() % 500);
    }
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("Sans"), 400));
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(index));
    painter.end();
    for (int y = 0; y < image.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(random() % 9) - 4;
            const QRgb p = row[x];
            row[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255),
                std::clamp(qBlue(p) + n, 0, 255));
        }
    }
    return image;
}

// Made once and kept in the temporary folder ("fq-bench-1000x24mp"): later runs start at once.
QString photoFolder()
{
    const QString folder = QDir::temp().filePath(QStringLiteral("fq-bench-1000x24mp"));
    const QString done = folder + QStringLiteral("/.made");
    if (QFile::exists(done))
        return folder;
    QDir().mkpath(folder);
    std::fprintf(stderr, "making %d photographs of 24 MP in %s…\n", kPhotos, qPrintable(folder));
    QThreadPool pool;
    pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 3));
    std::atomic<bool> failed { false };
    for (int i = 0; i < kPhotos; ++i) {
        pool.start([&failed, folder, i] {
            const QString file = QStringLiteral("%1/IMG_%2.jpg").arg(folder).arg(i, 4, 10, QChar(u'0'));
            const QString part = file + QStringLiteral(".part");
            if (!QFile::exists(file) && (!photograph(i).save(part, "JPEG", 90) || !QFile::rename(part, file)))
                failed = true;
        });
    }
    pool.waitForDone();
    if (failed)
        return {};
    QFile mark(done);
    (void)mark.open(QIODevice::WriteOnly);
    return folder;
}

// The part of the screen both programs fill with thumbnails: right of the program's sidebar, left
// of its inspector and of geeqie's image pane, below geeqie's folder list, above both status bars.
// Status texts, logs and queues, which go on changing, lie outside it.
QRect thumbnailArea(const QSize &screen)
{
    return QRect(QPoint(int(screen.width() * 0.14), int(screen.height() * 0.22)),
        QPoint(int(screen.width() * 0.82), int(screen.height() * 0.95)));
}

// That area in blocks of 16 × 16 pixels, each the mean of its pixels.
QImage blocks(const QImage &screen)
{
    const QImage area = screen.copy(thumbnailArea(screen.size()));
    return area.scaled(area.width() / 16, area.height() / 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

double changedShare(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 1;
    int changed = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto *ra = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int d = std::max({ std::abs(qRed(ra[x]) - qRed(rb[x])), std::abs(qGreen(ra[x]) - qGreen(rb[x])),
                std::abs(qBlue(ra[x]) - qBlue(rb[x])) });
            changed += d > 24 ? 1 : 0;
        }
    }
    return double(changed) / (a.width() * a.height());
}

struct Settled {
    double seconds = -1; // from the start of the watch to the last visible change; -1: never settled
    QImage screen;
    bool pressFailed = false;
};

// Reads the screen until it has not changed visibly for 15 s (at most `limit` seconds); `start`,
// when given, runs once the clock has started and the screen before it was read.
Settled watchUntilSettled(const ProgramRun &program, double limit, const std::function<bool()> &start = {})
{
    QScreen *screen = QGuiApplication::primaryScreen();
    QImage reference;
    QImage referenceBlocks;
    QElapsedTimer clock;
    if (start) {
        // The screen as it was: what changes after `start` is measured against it.
        reference = screen->grabWindow(0).toImage();
        referenceBlocks = blocks(reference);
        clock.start();
        if (!start()) {
            Settled failed;
            failed.pressFailed = true;
            return failed;
        }
    } else {
        clock.start();
    }
    double lastChange = 0;
    while (clock.elapsed() < limit * 1000 && program.running()) {
        const qint64 taken = clock.elapsed();
        const QImage now = screen->grabWindow(0).toImage();
        const QImage nowBlocks = blocks(now);
        if (referenceBlocks.isNull() || changedShare(nowBlocks, referenceBlocks) >= 0.006) {
            reference = now;
            referenceBlocks = nowBlocks;
            lastChange = taken / 1000.0;
        } else if (taken / 1000.0 - lastChange >= 15) {
            return { lastChange, reference };
        }
        const qint64 pause = 100 - (clock.elapsed() - taken);
        if (pause > 0)
            QThread::msleep(pause);
    }
    return {};
}

struct ScreenTimes {
    double first = -1;
    double last = -1;
    QString error;
};

ScreenTimes runOnce(const QString &program, bool geeqie, const QString &folder, const QString &shots, const QString &name)
{
    QTemporaryDir root;
    const QProcessEnvironment env = isolatedEnvironment(root.path());
    WindowManager manager(env);
    if (!manager.started())
        return { -1, -1, QStringLiteral("openbox did not start") };
    if (geeqie && prepareGeeqie(env, kThumbnailPixels).isEmpty())
        return { -1, -1, QStringLiteral("geeqie left no configuration to set its icon view in") };
    if (!geeqie && !writeFenquillSettings(env, "thumbnailSize=" + QByteArray::number(kThumbnailPixels) + "\n"))
        return { -1, -1, QStringLiteral("the program's settings could not be written") };
    ProgramRun run(env, program, { folder });
    if (!run.started())
        return { -1, -1, name + QStringLiteral(" did not start") };
    ScreenTimes times;
    // A run that goes wrong keeps the program's log and stacks (of the program only).
    const auto failed = [&](const QString &why) {
        if (!geeqie)
            run.keepEvidence(env, shots, name);
        return ScreenTimes { -1, -1, name + QStringLiteral(": ") + why };
    };
    const Settled first = watchUntilSettled(run, 300);
    if (first.seconds < 0)
        return failed(QStringLiteral("the first screen never settled"));
    first.screen.save(QStringLiteral("%1/%2-first.png").arg(shots, name));
    times.first = first.seconds;
    // Into the files' pane: right of the program's sidebar, left of geeqie's image pane; End
    // follows as a person's hand would, and the clock starts with it.
    QString why;
    if (!clickGrid(run.pid(), QPointF(0.4, 0.5), &why))
        return failed(QStringLiteral("the grid could not be clicked: ") + why);
    QThread::msleep(200);
    const Settled last = watchUntilSettled(run, 300, [] { return pressKey(QStringLiteral("End")); });
    if (last.pressFailed)
        return { -1, -1, name + QStringLiteral(": End could not be pressed (xdotool)") };
    if (last.seconds < 0)
        return failed(QStringLiteral("the last screen never settled"));
    last.screen.save(QStringLiteral("%1/%2-last.png").arg(shots, name));
    times.last = last.seconds;
    return times;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_LastScreenBesideGeeqie(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    const QString folder = photoFolder();
    if (folder.isEmpty()) {
        state.SkipWithError("the photographs could not be made");
        return;
    }
    const QString fenquill = fenquillProgram(FQ_FENQUILL_BINARY);
    const QString peerFenquill = qEnvironmentVariable("FQ_BENCH_PEER_FENQUILL");
    const QString peer = peerFenquill.isEmpty() ? QStringLiteral("geeqie") : peerFenquill;
    const QString shots = screensFolder();
    const int pairs = std::max(1, qEnvironmentVariableIntValue("FQ_BENCH_PAIRS") ? qEnvironmentVariableIntValue("FQ_BENCH_PAIRS") : 3);
    std::vector<double> first, last, peerFirst, peerLast, firstRatio, lastRatio;
    for (auto _ : state) {
        for (int pair = 0; pair < pairs; ++pair) {
            ScreenTimes ours;
            ScreenTimes theirs;
            for (int turn = 0; turn < 2; ++turn) {
                const bool peerTurn = (turn == 0) == (pair % 2 == 1);
                const QString name = QStringLiteral("%1-%2").arg(peerTurn ? QStringLiteral("peer") : QStringLiteral("fenquill")).arg(pair);
                (peerTurn ? theirs : ours) = runOnce(peerTurn ? peer : fenquill, peerTurn && peerFenquill.isEmpty(), folder, shots, name);
                const ScreenTimes &done = peerTurn ? theirs : ours;
                if (!done.error.isEmpty()) {
                    state.SkipWithError(qPrintable(done.error));
                    return;
                }
                std::fprintf(stderr, "%s: first screen %.2f s, last screen %.2f s\n", qPrintable(name), done.first, done.last);
            }
            first.push_back(ours.first);
            last.push_back(ours.last);
            peerFirst.push_back(theirs.first);
            peerLast.push_back(theirs.last);
            firstRatio.push_back(ours.first / theirs.first);
            lastRatio.push_back(ours.last / theirs.last);
        }
    }
    state.counters["first_s"] = median(first);
    state.counters["last_s"] = median(last);
    state.counters["peer_first_s"] = median(peerFirst);
    state.counters["peer_last_s"] = median(peerLast);
    state.counters["first_ratio"] = median(firstRatio);
    state.counters["last_ratio"] = median(lastRatio);
    state.SetLabel(peerFenquill.isEmpty() ? "beside geeqie, 256-pixel thumbnails" : "beside another build");
}
BENCHMARK(BM_LastScreenBesideGeeqie)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    return fq::bench::runOnDisplay(argc, argv);
}
