// Folder share badges over 5,000 shared folders (500 shares of 10 folders each, beside as many
// folders of the main library): the rebuild from the store's rows, the badge question the sidebar
// asks per row, and the inner shares a context menu lists for the top folder.
#include "librarykit/TWSchema.h"
#include "sharing/FolderShareBadges.h"

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>

namespace {

using namespace fq;

constexpr int shareCount = 500;
constexpr int foldersPerShare = 10;

// Each pass adds twenty rows, ten in a share's zone and ten in the main zone, so the list has
// 10,000 rows, half of them shared.
QList<TWSyncStoreLite::FolderRow> badgeBenchRows()
{
    QList<TWSyncStoreLite::FolderRow> rows;
    for (int s = 0; s < shareCount; ++s) {
        // One ID serves as the top folder's row ID and as the source of the zone name; the nine
        // folders below it get IDs of their own.
        const QUuid root = QUuid::createUuid();
        const QString zone = TWSchema::makeSharedZoneName(root);
        const QString rootPath = QStringLiteral("/photos/Trip %1").arg(s);
        // Cutting 7 characters removes "/photos", so "/photos/Trip 3" gets the display path "/Trip
        // 3".
        rows.append({ root, rootPath, rootPath.mid(7), QStringLiteral("photos"), zone });
        // Counting starts at 1 because the top folder is already the first of the ten.
        for (int f = 1; f < foldersPerShare; ++f) {
            const QString path = rootPath + QStringLiteral("/Day %1").arg(f);
            rows.append({ QUuid::createUuid(), path, path.mid(7), QStringLiteral("photos"), zone });
        }
        const QString plain = QStringLiteral("/photos/Other %1").arg(s);
        for (int f = 0; f < foldersPerShare; ++f)
            rows.append({ QUuid::createUuid(), plain + QStringLiteral("/%1").arg(f), plain.mid(7), QStringLiteral("photos"), TWSchema::mainZoneName });
    }
    return rows;
}

void BM_BadgeTablesOf5000SharedFolders(benchmark::State &state)
{
    // The rows are made before the loop, so only the table building is timed.
    const auto rows = badgeBenchRows();
    for (auto _ : state)
        benchmark::DoNotOptimize(FolderShareBadges::tablesFor(rows));
}
BENCHMARK(BM_BadgeTablesOf5000SharedFolders)->Unit(benchmark::kMillisecond);

void BM_BadgeQuestionPerRow(benchmark::State &state)
{
    const auto rows = badgeBenchRows();
    FolderShareBadges badges;
    badges.publish(FolderShareBadges::tablesFor(rows));
    for (auto _ : state) {
        for (const auto &row : rows)
            benchmark::DoNotOptimize(badges.isSharedOrInside(row.macPath));
    }
    // The inverted rate turns the loop time into seconds per question: 2 ms for a pass over 10,000
    // rows shows as 200 ns.
    state.counters["per call"] = benchmark::Counter(double(rows.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BadgeQuestionPerRow)->Unit(benchmark::kMillisecond);

void BM_InnerSharesOfTheTopFolder(benchmark::State &state)
{
    FolderShareBadges badges;
    badges.publish(FolderShareBadges::tablesFor(badgeBenchRows()));
    // "/photos" is the parent of all 500 share roots.
    for (auto _ : state)
        benchmark::DoNotOptimize(badges.innerShares(QStringLiteral("/photos")));
}
BENCHMARK(BM_InnerSharesOfTheTopFolder)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
