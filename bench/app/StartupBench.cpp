// Time from process start to the main window shown: the program is started on Qt's offscreen
// platform with its own empty folders, and the clock stops at the first line of the launch work,
// which runs on the main loop's first turn after the window was shown. Each run is then ended with
// SIGTERM (not timed).
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <benchmark/benchmark.h>

#include <csignal>

namespace {

void BM_StartToMainWindowShown(benchmark::State &state)
{
    QTemporaryDir root;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name :
        { "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME" }) {
        const QString folder = root.filePath(QString::fromLatin1(name).toLower());
        QDir().mkpath(folder);
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(name, folder);
    }
    env.insert("QT_QPA_PLATFORM", "offscreen");

    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(env);
        QElapsedTimer timer;
        timer.start();
        process.start(FQ_FENQUILL_BINARY, {});
        QByteArray output;
        const QDeadlineTimer deadline(30000);
        while (!output.contains("Fenquill Started") && !deadline.hasExpired()
            && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(5);
            output += process.readAllStandardOutput();
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.PauseTiming();
        if (!output.contains("Fenquill Started"))
            state.SkipWithError("the program did not start");
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        process.waitForFinished(30000);
        state.ResumeTiming();
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_StartToMainWindowShown)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
