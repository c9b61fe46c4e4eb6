// Frame time of the grid's drawing pass, item list replacement and thumbnail install cost.
#include "grid/FQGridView.h"
#include "grid/SkiaGridRepresentable.h"
#include "grid/GridBadges.h"

#include <QtCore/QFileInfo>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <benchmark/benchmark.h>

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
    SkiaGridRepresentable::Coordinator coordinator({}, {}, nullptr);
    coordinator.attach(&view);
    quint64 identity = 0;
    for (auto _ : state) {
        SkiaGridRepresentable inputs;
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
        store.install(GridThumbnailStore::makeKey(QStringLiteral("/p/%1").arg(sequence % 500), state.range(0)),
            raster, ++sequence);
    }
}
BENCHMARK(BM_ConvertAndInstall)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);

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
