// The tiled viewer: one 256-pixel tile cut from its level and uploaded, a level decoded from a
// 24 MP JPEG, and one frame at 1920 × 1080 with a screen full of cached tiles.
#include "viewers/ImageGLView.h"
#include "viewers/ImageInputView.h"
#include "viewers/TileLoader.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLExtraFunctions>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include <future>

namespace {

using namespace fq;

// A 6000 × 4000 JPEG with detail everywhere, made once.
const QString &photo()
{
    // Held through a pointer that is not deleted, so the folder stays usable for as long as any
    // benchmark may open the photo.
    static QTemporaryDir *dir = new QTemporaryDir;
    static const QString path = [] {
        const QString file = dir->filePath(QStringLiteral("photo.jpg"));
        QImage image(6000, 4000, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, image.width(), image.height());
        gradient.setColorAt(0, Qt::darkGreen);
        gradient.setColorAt(1, Qt::white);
        painter.fillRect(image.rect(), gradient);
        painter.setPen(QPen(Qt::black, 3));
        // Each line runs from (x, 0) to (6000 - x, 4000), so all of them cross at the centre,
        // (3000, 2000). With x from 0 to 5994 in steps of 37 that makes 163 lines.
        for (int x = 0; x < image.width(); x += 37)
            painter.drawLine(x, 0, image.width() - x, image.height());
        // The painter must let go of the image before it is saved.
        painter.end();
        image.save(file, "JPEG", 90);
        return file;
    }();
    return path;
}

// Runs the event loop until the condition holds or 60 seconds have passed. The condition is
// evaluated again for the result, so it must bear being called once more after it was true.
bool waitFor(const std::function<bool()> &condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return condition();
}

void BM_DecodeLevel(benchmark::State &state)
{
    const ImageDocument document = *ImageDocument::forFile(photo());
    const qint64 level = state.range(0);
    for (auto _ : state) {
        // A new loader each time, so that no level kept from an earlier iteration shortens the
        // decode.
        const auto loader = TileLoader::create();
        std::optional<QImage> image;
        // The level is decoded on the loader's own queue. sync() returns after the block has run,
        // so the captured locals are still alive and the image can be read on the next line.
        loader->decodeQueue().sync([&] { image = loader->scaledLevel(document, level); });
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_DecodeLevel)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

// Cut from a level already decoded, then uploaded on a GL context.
void BM_TileCutAndUpload(benchmark::State &state)
{
    const ImageDocument document = *ImageDocument::forFile(photo());
    const auto loader = TileLoader::create();
    // The result is dropped: the call is there so that the loop below cuts tiles without paying
    // for the decode.
    loader->decodeQueue().sync([&] { (void)loader->scaledLevel(document, 0); });
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    context.create();
    // The context stays current on this thread for the whole loop, since both the upload and
    // glFinish() need it.
    context.makeCurrent(&surface);
    auto graveyard = std::make_shared<TextureGraveyard>();
    qint64 column = 0;
    for (auto _ : state) {
        // A promise can be fulfilled only once, so each tile gets its own. The callback holds it
        // by reference; waiting on the future below keeps it in scope until the result is in.
        std::promise<TileLoader::Result> promise;
        // The column runs from 0 to 19 and starts again, so the 200 iterations ask for each of 20
        // tiles ten times.
        loader->loadTile(document, { document.id, 0, column++ % 20, 5 },
            [&](const TileKey &, TileLoader::Result result) { promise.set_value(std::move(result)); });
        TileLoader::Result tile = promise.get_future().get();
        tile.value()->textureForDrawing(graveyard);
        // Waits for the GPU, so the time covers the finished upload and not just the queued
        // commands.
        context.functions()->glFinish();
    }
    // Textures can be deleted only while their context is current, so this comes before
    // doneCurrent().
    for (GLuint texture : graveyard->takeAll())
        context.functions()->glDeleteTextures(1, &texture);
    context.doneCurrent();
}
BENCHMARK(BM_TileCutAndUpload)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_TiledFrame1920x1080(benchmark::State &state)
{
    const ImageDocument document = *ImageDocument::forFile(photo());
    ImageGLView view(document);
    view.resize(1920, 1080);
    view.show();
    // The widget becomes valid once it has been shown and its GL context is set up; the drawing
    // below depends on that.
    waitFor([&] { return view.inputView()->isValid(); });
    // One level-0 pixel per point: the whole view is level 0 tiles (about 40 of them).
    view.renderer()->transform.scale = 1.0f;
    view.renderer()->transform.translation = QPointF(0.5, 0);
    ImageInputView *gl = view.inputView();
    // Draws one frame directly, without waiting for a paint event. The widget renders into its own
    // framebuffer object, so that is bound first, and the size is turned from points into device
    // pixels.
    auto frame = [&] {
        gl->makeCurrent();
        QOpenGLFunctions *functions = gl->context()->functions();
        functions->glBindFramebuffer(GL_FRAMEBUFFER, gl->defaultFramebufferObject());
        view.drawFrame(gl->size() * gl->devicePixelRatio());
        functions->glFinish();
        gl->doneCurrent();
    };
    // Each check draws a frame, and the event loop runs between checks so that loaded tiles can
    // arrive. The test for more than zero matters: before any tile is known, 0 drawn would equal 0
    // visible and end the wait too early.
    waitFor([&] {
        frame();
        const qsizetype visible = view.renderer()->tileManager()->visibleTiles().size();
        return visible > 0 && view.renderer()->drawnTileCount() == visible;
    });
    state.counters["tiles"] = view.renderer()->drawnTileCount();
    for (auto _ : state)
        frame();
}
BENCHMARK(BM_TiledFrame1920x1080)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Set before any view or loader exists, so that standard locations resolve to Qt's test
    // folders and not to the user's own.
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
