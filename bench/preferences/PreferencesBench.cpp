// The settings window: from nothing to its first paint, and the Open With pane's search of the
// applications for every family, over this machine's desktop entries and over a desktop of 300.
#include "platform/defaults/Defaults.h"
#include "platform/paths/AppPaths.h"
#include "preferences/OpenWithPaneModel.h"
#include "preferences/PreferencesView.h"

#include <benchmark/benchmark.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

namespace {

using namespace fq;

// The view as the program makes it, shown and painted once into an image.
void BM_OpenToFirstPaint(benchmark::State &state)
{
    const PreferencesServices services = PreferencesServices::standard();
    for (auto _ : state) {
        PreferencesView view(services);
        view.show();
        QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
        view.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_OpenToFirstPaint)->Unit(benchmark::kMillisecond);

void BM_CandidateSearchThisMachine(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(OpenWithPaneModel::searchAllFamilies());
}
BENCHMARK(BM_CandidateSearchThisMachine)->Unit(benchmark::kMillisecond);

// 300 entries, a third of them for images, as a desktop with many applications has.
void BM_CandidateSearch300Entries(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString applications = dir.filePath(QStringLiteral("share/applications"));
    QDir().mkpath(applications);
    for (int index = 0; index < 300; ++index) {
        QFile entry(applications + QStringLiteral("/org.example.App%1.desktop").arg(index));
        entry.open(QIODevice::WriteOnly);
        const char *types = index % 3 == 0 ? "image/jpeg;image/png;image/tiff;" : "text/plain;";
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=App %1\nExec=app%1 %F\n"
                                   "Icon=app%1\nMimeType=%2\n")
                        .arg(index)
                        .arg(QString::fromLatin1(types))
                        .toUtf8());
    }
    const QByteArray saved = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS", QFile::encodeName(dir.filePath(QStringLiteral("share"))));
    std::size_t found = 0;
    for (auto _ : state) {
        const OpenWithPaneModel::Candidates all = OpenWithPaneModel::searchAllFamilies();
        found = all.value(OpenWithFamily::images).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["imageApps"] = double(found);
    qputenv("XDG_DATA_DIRS", saved);
}
BENCHMARK(BM_CandidateSearch300Entries)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Fenquill"));
    QCoreApplication::setApplicationName(QStringLiteral("Fenquill"));
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir home;
    AppPaths::setRootForTesting(home.path());
    Defaults::setStoreForTesting(home.filePath(QStringLiteral("defaults.conf")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
