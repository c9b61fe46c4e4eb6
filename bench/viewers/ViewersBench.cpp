// The full-screen viewer: time from opening an image to its first drawn frame (a 512 px level in
// memory, and read from disk), the 2048 px level upload, and one full-screen frame at 1920 x 1080.
#include "viewers/DirectLevelSource.h"
#include "viewers/FullscreenGLView.h"

#include <benchmark/benchmark.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

namespace {

using namespace fq;

// A 3:2 gradient. The short edge is rounded down: 512 gives 512 x 341, 2048 gives 2048 x 1365 and
// 4000 gives 4000 x 2666.
QImage level(int longEdge)
{
    QImage image(longEdge, longEdge * 2 / 3, QImage::Format_RGBA8888);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, image.width(), image.height());
    gradient.setColorAt(0, Qt::darkGreen);
    gradient.setColorAt(1, Qt::white);
    painter.fillRect(image.rect(), gradient);
    return image;
}

// The preloader holds the 512 px level; the cache answers from disk for the others.
class BenchSource : public DirectLevelSource
{
public:
    // Ignores the path and the size asked for: it gives the one image set by the benchmark, or
    // nothing while none is set.
    std::optional<QImage> preloaded(const QString &, int) override { return inMemory; }
    std::optional<QImage> inMemory;
};

// Runs the event loop in slices of at most about 1 ms, so the end of the wait is noticed soon
// after the condition turns true. Gives up after 10 seconds and returns the condition's last
// value.
bool waitFor(const std::function<bool()> &condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return condition();
}

// Shared by the memory and disk runs. The JPEG is written before the loop; building the view,
// showing it and destroying it at the end of each pass are all timed.
void firstFrame(benchmark::State &state, bool memory)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    level(4000).save(path, "jpeg", 90);
    auto source = std::make_shared<BenchSource>();
    // Left empty for the disk run, so preloaded() has nothing to offer and the image has to come
    // from the file.
    if (memory)
        source->inMemory = level(512);
    for (auto _ : state) {
        // Declared before the view so that it outlives it: the connected lambda writes to it by
        // reference.
        bool drawn = false;
        FullscreenGLView view(path, source);
        // A frame may be swapped before any image has arrived. Only one drawn with a valid texture
        // size counts as the first frame.
        QObject::connect(view.inputView(), &QOpenGLWidget::frameSwapped, [&] {
            if (view.renderer()->shownTextureSize().isValid())
                drawn = true;
        });
        view.resize(1920, 1080);
        view.show();
        waitFor([&] { return drawn; });
    }
}
void BM_SpaceToFirstFrameFromMemory(benchmark::State &state) { firstFrame(state, true); }
void BM_SpaceToFirstFrameFromDisk(benchmark::State &state) { firstFrame(state, false); }
BENCHMARK(BM_SpaceToFirstFrameFromMemory)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SpaceToFirstFrameFromDisk)->Unit(benchmark::kMillisecond)->Iterations(5);

// Runs the body on a shown view with a valid GL context. The path names no file and the source
// holds no image, so the picture drawn is the one the body sets. The view lives only until the
// body returns.
void withShownView(const std::function<void(FullscreenGLView &)> &body)
{
    auto source = std::make_shared<BenchSource>();
    FullscreenGLView view(QStringLiteral("/nonexistent.jpg"), source);
    view.resize(1920, 1080);
    view.show();
    waitFor([&] { return view.inputView()->isValid(); });
    body(view);
}

// One frame drawn into the widget's framebuffer and finished (repaint() alone may skip drawing
// when nothing marked the widget dirty, and returns before the GPU work is done).
void drawFrame(FullscreenGLView &view)
{
    FullscreenInputView *gl = view.inputView();
    gl->makeCurrent();
    QOpenGLFunctions *functions = gl->context()->functions();
    functions->glBindFramebuffer(GL_FRAMEBUFFER, gl->defaultFramebufferObject());
    // The viewport is in device pixels: a 1920 x 1080 widget at a ratio of 2 needs 3840 x 2160.
    // The renderer is given the view's own size instead.
    const QSize pixels = gl->size() * gl->devicePixelRatio();
    functions->glViewport(0, 0, pixels.width(), pixels.height());
    view.renderer()->draw(gl->viewSize());
    functions->glFinish();
    gl->doneCurrent();
}

void BM_Upload2048Level(benchmark::State &state)
{
    // Painted once before the loop, so that making the gradient is not timed.
    const QImage large = level(2048);
    withShownView([&](FullscreenGLView &view) {
        for (auto _ : state) {
            // Setting the texture and drawing are timed together, so the upload is counted whether
            // it happens at once or is put off until the draw.
            view.renderer()->setTexture(large);
            drawFrame(view);
        }
    });
}
BENCHMARK(BM_Upload2048Level)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FullscreenFrame1920x1080(benchmark::State &state)
{
    withShownView([&](FullscreenGLView &view) {
        // One untimed frame takes the cost of the upload, leaving only drawing in the loop.
        view.renderer()->setTexture(level(2048));
        drawFrame(view);
        for (auto _ : state) {
            // Alternates between 1 and 1.5, so no frame repeats the one before and the 20
            // iterations time ten frames at each zoom.
            view.renderer()->zoom = view.renderer()->zoom == 1 ? 1.5 : 1;
            drawFrame(view);
        }
    });
}
BENCHMARK(BM_FullscreenFrame1920x1080)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
