// Frame time of the grid's drawing pass, item list replacement, thumbnail install cost, and the
// time to the last screen's thumbnails after a scroll over a folder with no levels yet.
#include "grid/FQGridView.h"
#include "grid/GridRepresentable.h"
#include "grid/GridBadges.h"
#include "grid/GridThumbnailRequests.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

namespace fq {
namespace {

QImage photo(int longEdge)
{
    QImage image(longEdge, longEdge * 2 / 3, QImage::Format_RGB888);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, image.width(), image.height());
    gradient.setColorAt(0, QColor(30, 80, 160));
    gradient.setColorAt(1, QColor(220, 170, 60));
    painter.fillRect(image.rect(), gradient);
    return image;
}

QList<FQGridItemPtr> buildItems(int count)
{
    static const char *extensions[] = { "jpg", "dng", "png", "heic", "tif" };
    QList<FQGridItemPtr> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto item = std::make_shared<FQGridItem>();
        const QString ext = QLatin1String(extensions[i % 5]);
        item->url = QStringLiteral("/photos/shoot/IMG_%1.%2").arg(i, 5, 10, QLatin1Char('0')).arg(ext);
        item->itemID = QStringLiteral("image-") + item->url;
        item->name = QFileInfo(item->url).fileName();
        item->fileType = ext.toUpper();
        item->fileTypeColor = fileTypeColorForExtension(ext);
        item->rating = i % 6;
        if (i % 7 == 0)
            item->labelColor = labelColorForName(QStringLiteral("red"));
        items.append(item);
    }
    return items;
}

// Arguments: width, height, scale × 10, cell size, pre-scaled cache on.
void BM_DrawGridFrame(benchmark::State &state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    const double scale = state.range(2) / 10.0;
    const double cell = double(state.range(3));
    const bool prescaled = state.range(4) != 0;
    FQGridView view;
    view.resize(width, height);
    view.setItems(buildItems(2000));
    view.setThumbnailSize(cell);
    view.setPrescaledCacheEnabled(prescaled);
    const qint64 desired = qint64(cell * scale) <= 300 ? 256 : qint64(cell * scale) <= 640 ? 512 : 1024;
    const QImage thumb = photo(int(desired)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Thumbnails for the first screenfuls only: 2000 copies at 512 px would pass the store's byte
    // budget and evict the visible cells' images, leaving the frame to draw placeholders.
    std::uint64_t sequence = 0;
    for (const auto &item : view.items().mid(0, 600))
        view.store().install(GridThumbnailStore::makeKey(item->url, desired), thumb.copy(), ++sequence);
    QImage frame(int(width * scale), int(height * scale), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(scale);
    auto draw = [&] {
        QPainter painter(&frame);
        painter.fillRect(QRectF(0, 0, width, height), QColor(26, 26, 26));
        view.drawGridOn(painter);
    };
    draw(); // the first frame builds labels and pre-scaled copies
    for (auto _ : state) {
        draw();
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_DrawGridFrame)
    ->ArgNames({ "w", "h", "dpr10", "cell", "prescaled" })
    ->ArgsProduct({ { 1920 }, { 1080 }, { 10, 20 }, { 280, 100 }, { 1, 0 } })
    ->ArgsProduct({ { 2560 }, { 1440 }, { 10, 20 }, { 280, 100 }, { 1, 0 } })
    ->Unit(benchmark::kMillisecond);

void BM_SetItemsWithBuilding(benchmark::State &state)
{
    FQGridView view;
    view.resize(1920, 1080);
    int round = 0;
    for (auto _ : state) {
        auto items = buildItems(int(state.range(0)));
        // Alternate lists so each call replaces the whole list rather than keeping it.
        if (++round % 2)
            std::reverse(items.begin(), items.end());
        view.setItems(items);
    }
}
BENCHMARK(BM_SetItemsWithBuilding)->Arg(1000)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The bridge's update pass: cells built from the browsing model's entries (above 5000 entries the
// per-file checks are skipped) and handed to the grid.
void BM_BridgeItemFeed(benchmark::State &state)
{
    FQGridView view;
    view.resize(1920, 1080);
    QList<BrowserItem> entries;
    for (int i = 0; i < state.range(0); ++i) {
        entries.append(BrowserItem::image(ImageFile::make(
            QStringLiteral("/bench/missing/IMG_%1.jpg").arg(i), {}, {}, std::nullopt, false, XMPMetadata {})));
    }
    GridRepresentable::Coordinator coordinator({}, {}, nullptr);
    coordinator.attach(&view);
    quint64 identity = 0;
    for (auto _ : state) {
        GridRepresentable inputs;
        inputs.items = entries;
        inputs.itemsIdentity = ++identity;
        coordinator.update(std::move(inputs));
    }
    coordinator.tearDown();
}
BENCHMARK(BM_BridgeItemFeed)->Arg(1000)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Conversion to the drawing format plus install into the store, per delivered thumbnail.
void BM_ConvertAndInstall(benchmark::State &state)
{
    const QImage source = photo(int(state.range(0)));
    GridThumbnailStore store;
    std::uint64_t sequence = 0;
    for (auto _ : state) {
        QImage raster = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ++sequence;
        store.install(GridThumbnailStore::makeKey(QStringLiteral("/p/%1").arg(sequence % 500), state.range(0)),
            raster, sequence);
    }
}
BENCHMARK(BM_ConvertAndInstall)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

// The level cache over its own folder, as the grid's requests see it.
class OwnCacheLevels final : public GridLevelProvider
{
public:
    explicit OwnCacheLevels(std::shared_ptr<MultiResolutionCache> cache)
        : m_cache(std::move(cache))
    { }
    void requestLevel(const QString &path, Resolution resolution,
        std::function<void(const QImage &)> completion) override
    {
        m_cache->requestLevel(path, resolution, MultiResolutionCache::Lane::Visible, 0,
            [completion = std::move(completion)](const LevelImage &level) {
                completion(level ? level.image() : QImage());
            });
    }
    bool isKnownUndecodable(const QString &path) override { return m_cache->isKnownUndecodable(path); }
    bool isLevelReady(const QString &path, Resolution resolution) override
    {
        return m_cache->isCacheValid(path, resolution, m_cache->xmpTransform(path));
    }

private:
    std::shared_ptr<MultiResolutionCache> m_cache;
};

// 6 MP JPEGs with grain, one file copied under every name (the cache keys by path).
const QStringList &scrollFolder(int count)
{
    static QTemporaryDir dir;
    static QStringList files;
    if (!files.isEmpty())
        return files;
    QImage image = photo(3000).convertToFormat(QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(random.bounded(24)) - 12;
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255),
                std::clamp(qBlue(p) + n, 0, 255));
        }
    }
    const QString first = dir.filePath(QStringLiteral("IMG_0000.jpg"));
    image.save(first, "JPEG", 90);
    files << first;
    for (int i = 1; i < count; ++i) {
        const QString name = dir.filePath(QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
        QFile::copy(first, name);
        files << name;
    }
    return files;
}

// End pressed over a folder without levels: a scroll animation asks for 34 rows of 4 cells on its
// way, then the last screen's 16. Time until those 16 are delivered, through the grid's requests
// (argument 1) or handed straight to the cache in request order (argument 0, as before).
void BM_LastScreenAfterScroll(benchmark::State &state)
{
    constexpr int columns = 4;
    constexpr int passedRows = 34;
    constexpr int lastScreen = 16;
    const QStringList &files = scrollFolder(passedRows * columns + lastScreen);
    const bool throughRequests = state.range(0) != 0;
    for (auto _ : state) {
        QTemporaryDir cacheDir;
        auto cache = MultiResolutionCache::create(cacheDir.path());
        auto levels = std::make_shared<OwnCacheLevels>(cache);
        GridThumbnailRequests requests(levels);
        std::mutex lock;
        std::condition_variable changed;
        int lastLeft = lastScreen;
        int allLeft = int(files.size());
        const QStringList last = files.mid(passedRows * columns);
        const QSet<QString> lastSet(last.cbegin(), last.cend());
        auto delivered = [&](const QString &url) {
            std::lock_guard guard(lock);
            --allLeft;
            if (lastSet.contains(url))
                --lastLeft;
            changed.notify_all();
        };
        auto ask = [&](const QString &url) {
            if (throughRequests) {
                requests.requestImage(url, 256,
                    [&](const QImage &, const QString &u, qint64) { delivered(u); });
            } else {
                levels->requestLevel(url, MultiResolutionCache::Resolution::Tiny,
                    [&, url](const QImage &) { delivered(url); });
            }
        };
        QElapsedTimer timer;
        timer.start();
        for (int row = 0; row < passedRows; ++row) {
            const QStringList cells = files.mid(row * columns, columns);
            requests.setVisiblePaths(QSet<QString>(cells.cbegin(), cells.cend()));
            for (const QString &url : cells)
                ask(url);
        }
        requests.setVisiblePaths(lastSet);
        for (const QString &url : last)
            ask(url);
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return lastLeft == 0; });
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        changed.wait(guard, [&] { return allLeft == 0; });
    }
}
BENCHMARK(BM_LastScreenAfterScroll)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace fq

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
