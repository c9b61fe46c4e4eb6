// What a burst costs the file monitor: 1,000 watched sidecars in one folder are each replaced
// atomically at once (temporary file, then rename), timed until all 1,000 change reports have
// reached the main thread. The same burst in an unwatched folder gives the file system's own share.
// The monitor logs every change through the buffered log: run with standard output discarded.
#include "platform/paths/AppPaths.h"
#include "utils/FileMonitor.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

using namespace fq;

namespace {

constexpr int kSidecars = 1000;

QStringList makeSidecars(const QTemporaryDir &folder)
{
    QStringList paths;
    for (int i = 0; i < kSidecars; ++i) {
        const QString path
            = folder.filePath(QStringLiteral("IMG_%1.xmp").arg(i, 4, 10, QLatin1Char('0')));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n");
        paths.append(path);
    }
    return paths;
}

// Replaces every sidecar by a temporary renamed over it, each dated one second later than before.
void replaceAll(const QStringList &paths, qint64 seconds)
{
    for (const QString &path : paths) {
        const QByteArray target = QFile::encodeName(path);
        const QByteArray temp = target + ".tmp";
        QFile f(QString::fromLocal8Bit(temp));
        if (!f.open(QIODevice::WriteOnly))
            continue;
        f.write("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>\n");
        f.close();
        const timespec times[2] = { { seconds, 0 }, { seconds, 0 } };
        ::utimensat(AT_FDCWD, temp.constData(), times, 0);
        std::rename(temp.constData(), target.constData());
    }
}

void BM_Replace1000Unwatched(benchmark::State &state)
{
    QTemporaryDir folder;
    const QStringList paths = makeSidecars(folder);
    qint64 seconds = QDateTime::currentSecsSinceEpoch() + 1000;
    for (auto _ : state)
        replaceAll(paths, ++seconds);
    state.SetItemsProcessed(state.iterations() * kSidecars);
}
BENCHMARK(BM_Replace1000Unwatched)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Replace1000Watched(benchmark::State &state)
{
    QTemporaryDir folder;
    const QStringList paths = makeSidecars(folder);
    auto monitor = std::make_shared<FileMonitor>();
    int reports = 0;
    monitor->addSubscriber(QStringLiteral("bench"), [&](const QString &) { ++reports; });
    for (const QString &path : paths)
        monitor->startMonitoring(path);
    qint64 seconds = QDateTime::currentSecsSinceEpoch() + 1000;
    for (auto _ : state) {
        reports = 0;
        replaceAll(paths, ++seconds);
        const QDeadlineTimer deadline(30000);
        while (reports < kSidecars && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (reports < kSidecars)
            state.SkipWithError("not every change was reported");
    }
    state.SetItemsProcessed(state.iterations() * kSidecars);
    monitor->stopAll();
}
BENCHMARK(BM_Replace1000Watched)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    AppPaths::setRootForTesting(home.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
