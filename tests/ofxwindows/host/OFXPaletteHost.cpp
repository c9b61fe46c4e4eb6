// A small host for the parameter palette before the editor window has it: a stand-in editor with
// a picture developed through the develop engine's CPU path, the test plug-in's gain effect
// rendered over it through the host with the palette's values, and the palette itself (P opens
// it again). It prints the gain slider's knob and track end and the presets button in screen
// coordinates, for scripts that drive it.
//
//   fq_ofxpalette_host [--screenshots FOLDER]   (writes editor and palette pictures, then quits)
#include "BundleCopy.h"

#include "develop/core/DevelopExecution.h"
#include "develop/core/HalfFloat.h"
#include "develop/core/HalfImage.h"
#include "ofx/FQOFXHost.h"
#include "ofxwindows/FQOFXParamControls.h"
#include "ofxwindows/FQOFXParamRowView.h"
#include "ofxwindows/FQOFXParamsBody.h"
#include "ofxwindows/FQOFXParamsPalette.h"
#include "palettes/FQPalettePanel.h"
#include "platform/defaults/Defaults.h"
#include "platform/memory/MemoryPressure.h"
#include "platform/paths/AppPaths.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleFactory>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace fq;

// Builds a picture once, runs it through the plug-in again for each change of the palette's
// values, and shows the result in a small window. The palette's callback hands over a map of
// values and a final flag; the editor stores the map, renders from the untouched base picture into
// a preview and repaints. main points settings, presets and plug-ins at temporary folders and
// scans the plug-ins before it builds the editor, whose constructor already renders. Timers print
// the coordinates and take the pictures once the event loop runs.
const QString kGain = QStringLiteral("org.fenquill.test.gain");

// A hue sweep across and a brightness ramp down, developed with neutral settings: RGBA floats,
// the bottom row first, as the host renders them.
std::vector<float> developedPicture(int width, int height)
{
    auto image = HalfImage::create(width, height);
    for (int y = 0; y < height; ++y) {
        uint16_t *row = image->mutableRow(y);
        // Brightness falls from 0.65 in the top row to 0.05 in the bottom one: with 400 rows, y =
        // 0 gives 0.05 + 0.6 * 399 / 399. The height must be at least 2, as height - 1 divides.
        const float value = 0.05f + 0.6f * float(height - 1 - y) / float(height - 1);
        for (int x = 0; x < width; ++x) {
            const QColor colour = QColor::fromHsvF(float(x) / float(width), 0.6f, value);
            uint16_t *p = row + std::size_t(x) * 4;
            p[0] = FQFloatToHalf(colour.redF());
            p[1] = FQFloatToHalf(colour.greenF());
            p[2] = FQFloatToHalf(colour.blueF());
            p[3] = FQFloatToHalf(1.0f);
        }
    }
    DevelopedPixels pixels;
    int32_t w = 0, h = 0;
    std::vector<float> rgba(std::size_t(width) * height * 4, 0.0f);
    // A failed or wrongly sized result leaves the zeroed buffer, which still has the full size
    // that render() indexes into.
    if (!FQRenderDevelopRaster(image, FQAdjustValues(), false, pixels, w, h) || w != width || h != height)
        return rgba;
    for (int y = 0; y < height; ++y) {
        const uint16_t *source = pixels.data() + std::size_t(y) * width * 4;
        // Flips the rows: of 400, the developed row 0 at the top goes to row 399 of the buffer.
        float *target = rgba.data() + std::size_t(height - 1 - y) * width * 4;
        for (int i = 0; i < width * 4; ++i)
            target[i] = FQHalfToFloat(source[i]);
    }
    return rgba;
}

class HostEditor : public QWidget
{
public:
    HostEditor()
        : m_base(developedPicture(kWidth, kHeight))
    {
        setWindowTitle(QStringLiteral("Fenquill — palette host"));
        resize(kWidth, kHeight + 24);
        // The first render fills the preview but is no report from the palette, so the count it
        // raised is set back to zero.
        render(false);
        interims = 0;
    }

    void openPalette()
    {
        // An open palette is reused: it gets the current values and comes forward instead of a
        // second one being opened.
        if (m_palette) {
            m_palette->applyValues(m_params);
            m_palette->bringToFront();
            return;
        }
        // The callbacks hold a guarded pointer, which turns null once the editor is destroyed; a
        // late report is then dropped.
        QPointer<HostEditor> self(this);
        m_palette = FQOFXParamsPalette::open(kGain, QStringLiteral("Test Gain"), m_params,
            [self](const QVariantMap &overrides, bool final) {
                if (!self)
                    return;
                self->m_params = overrides;
                self->render(final);
            },
            [self] {
                // With the pointer cleared, the next press of P opens a new palette, starting from
                // the values kept in m_params.
                if (self)
                    self->m_palette = nullptr;
            },
            this);
        m_palette->setSnapshotRequest([self](int longEdge, std::function<void(const QImage &)> done) {
            // Answers at once, within the call. The picture is fitted into a square: a longEdge of
            // 320 turns 640 x 400 into 320 x 200. Without an editor the answer is a null image.
            done(self ? self->m_preview.scaled(longEdge, longEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation) : QImage());
        });
    }

    FQOFXParamsPalette *palette() const { return m_palette; }
    int finals = 0;
    int interims = 0;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_P)
            openPalette();
        else
            QWidget::keyPressEvent(event);
    }

    void closeEvent(QCloseEvent *event) override
    {
        if (m_palette)
            m_palette->close();
        QWidget::closeEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(24, 24, 26));
        painter.drawImage(QPoint(0, 24), m_preview);
        painter.setPen(QColor(220, 220, 220));
        // While the map holds no gain, the caption shows 1.
        const QString gain = m_params.value(QStringLiteral("gain"), QVariantList { 1.0 }).toList().value(0).toString();
        painter.drawText(QRect(8, 0, width() - 16, 24), Qt::AlignVCenter,
            QStringLiteral("gain %1 · %2 interim, %3 final reports").arg(gain).arg(interims).arg(finals));
    }

private:
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 400;

    void render(bool final)
    {
        // Works on a copy, since the plug-in changes the pixels in place; starting from the last
        // result would apply the gain on top of itself.
        std::vector<float> pixels = m_base;
        // A message means failure; it is printed, and the preview is still built from what the
        // buffer holds.
        if (const auto message = FQOFXHost::renderPlugin(kGain, pixels.data(), kWidth, kHeight, &m_params))
            std::fprintf(stderr, "render: %s\n", qPrintable(*message));
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        for (int y = 0; y < kHeight; ++y) {
            const float *source = pixels.data() + std::size_t(kHeight - 1 - y) * kWidth * 4;
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < kWidth; ++x) {
                // Clamped before scaling, because qRgb keeps only the low 8 bits of each channel:
                // 1.625 would become 414 and show as 158 instead of 255.
                const auto byte = [&](int c) { return int(std::lround(std::clamp(source[x * 4 + c], 0.0f, 1.0f) * 255)); };
                line[x] = qRgb(byte(0), byte(1), byte(2));
            }
        }
        m_preview = image;
        (final ? finals : interims) += 1;
        update();
    }

    std::vector<float> m_base;
    QImage m_preview;
    QVariantMap m_params;
    QPointer<FQOFXParamsPalette> m_palette;
};

void useDarkAppearance(QApplication &app)
{
    // Fusion draws with the palette's colours, which native styles may ignore. If it cannot be
    // created, the current style stays and the colours are still set.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(40, 40, 42));
    dark.setColor(QPalette::WindowText, QColor(225, 225, 225));
    dark.setColor(QPalette::Base, QColor(28, 28, 30));
    dark.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    dark.setColor(QPalette::Text, QColor(225, 225, 225));
    dark.setColor(QPalette::Button, QColor(58, 58, 62));
    dark.setColor(QPalette::ButtonText, QColor(225, 225, 225));
    dark.setColor(QPalette::Highlight, QColor(42, 110, 215));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::ToolTipBase, QColor(50, 50, 52));
    dark.setColor(QPalette::ToolTipText, QColor(225, 225, 225));
    app.setPalette(dark);
}

void printKnob(FQOFXParamsPalette &palette)
{
    FQOFXParamSlider *slider = palette.body()->row(QStringLiteral("gain"))->sliders.value(0);
    if (!slider)
        return;
    // The knob's left edge travels over the width less one knob length. With a slider 200 wide, a
    // knob of 10 and a value halfway, x is 95, the knob's centre 100 and the track end 195.
    const int length = slider->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, slider);
    const int x = QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), slider->value(), slider->width() - length);
    const QPoint knob = slider->mapToGlobal(QPoint(x + length / 2, slider->height() / 2));
    const QPoint end = slider->mapToGlobal(QPoint(slider->width() - length / 2, slider->height() / 2));
    QWidget *presets = palette.body()->presetsButton();
    const QPoint button = presets->mapToGlobal(presets->rect().center());
    std::printf("knob %d %d\nend %d %d\npresets %d %d\n", knob.x(), knob.y(), end.x(), end.y(), button.x(), button.y());
    // Into a pipe, stdout is buffered in blocks; a waiting script would see nothing until the
    // buffer filled or the program ended.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Fenquill"));
    QCoreApplication::setApplicationName(QStringLiteral("Fenquill"));
    useDarkAppearance(app);
    QCommandLineParser parser;
    const QCommandLineOption screenshots(QStringLiteral("screenshots"), QStringLiteral("Write pictures there and quit."),
        QStringLiteral("folder"));
    parser.addOption(screenshots);
    parser.process(app);

    // The test plug-in, installed into a root of its own; presets and settings in a temporary home.
    QTemporaryDir root;
    QTemporaryDir home;
    if (!test::copyTree(QStringLiteral(FQ_OFX_TEST_BUNDLES "/FenquillTestEffects.ofx.bundle"),
            root.filePath(QStringLiteral("FenquillTestEffects.ofx.bundle")))) {
        std::fprintf(stderr, "cannot install the test plug-in\n");
        return 1;
    }
    // Redirected before the host, the editor or the palette is used, as anything read earlier
    // would come from the user's own folders.
    AppPaths::setRootForTesting(home.path());
    Defaults::setStoreForTesting(home.filePath(QStringLiteral("defaults.conf")));
    // The shared machine's memory pressure would purge the plug-in's instances between renders.
    MemoryPressure::shared().ignoreKernelForTesting();
    FQOFXHost::setPluginSearchRoots(QStringList { root.path() });
    FQOFXHost::scanAndDescribe();

    HostEditor editor;
    editor.move(60, 60);
    editor.show();
    editor.activateWindow();
    editor.openPalette();
    // Global coordinates are right only once the window system has placed the windows; the delay
    // gives it time. The palette may have been closed by then.
    QTimer::singleShot(300, [&editor] {
        if (editor.palette())
            printKnob(*editor.palette());
    });

    if (parser.isSet(screenshots)) {
        const QDir folder(parser.value(screenshots));
        QTimer::singleShot(600, [&] {
            FQOFXParamsPalette *palette = editor.palette();
            palette->panel()->grab().save(folder.filePath(QStringLiteral("palette.png")));
            editor.grab().save(folder.filePath(QStringLiteral("editor-before.png")));
            // The gain moved as a drag ends: interim, then final on release.
            palette->controller().sliderChanged(QStringLiteral("gain"), 0, 2.5, false);
            palette->controller().sliderChanged(QStringLiteral("gain"), 0, 2.5, true);
            palette->panel()->grab().save(folder.filePath(QStringLiteral("palette-moved.png")));
            editor.grab().save(folder.filePath(QStringLiteral("editor-after.png")));
            palette->setAllSections(false);
            palette->panel()->grab().save(folder.filePath(QStringLiteral("palette-collapsed.png")));
            editor.close();
            app.quit();
        });
    }
    return app.exec();
}
