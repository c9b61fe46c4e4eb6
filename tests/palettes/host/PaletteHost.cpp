// A small host for the palettes before the editor window exists: two stand-in editor windows
// with developed previews, the colour-grading, HSL-curves and tools palettes, a scope and a tone
// curve. Keys in an editor window: W opens the colour grading, H the HSL curves, T the tools
// palette again, U undoes.
//
//   fq_palettes_host [--screenshot OUT.png]
#include "FakeRawEditor.h"

#include "palettes/FQColorWheelsPalette.h"
#include "palettes/FQCurveView.h"
#include "palettes/FQHSLCurvesPalette.h"
#include "palettes/FQScopeView.h"
#include "palettes/FQToolboxPalette.h"
#include "palettes/ZUNOColorWheelsVM.h"
#include "palettes/ZUNOHSLCurvesVM.h"

#include "platform/defaults/Defaults.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPalette>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleFactory>

#include <cmath>
#include <cstdio>

namespace {

// Adds the tools palette and the keys to the test editor. Each window keeps its own armed tool, so
// switching windows also switches the marked button.
class HostEditor : public fq::test::FakeRawEditor
{
public:
    using FakeRawEditor::FakeRawEditor;
    QString tool = QStringLiteral("zoom");

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        switch (event->key()) {
        case Qt::Key_W:
            openColorWheels();
            break;
        case Qt::Key_H:
            openHSLCurves();
            break;
        case Qt::Key_T:
            fq::FQToolboxPalette::shared().showFromMenu();
            break;
        case Qt::Key_U:
            undoStack.undo();
            break;
        default:
            // Keys that are not handled here go to the base class, so Qt's usual handling of them
            // still applies.
            FakeRawEditor::keyPressEvent(event);
        }
    }

    void changeEvent(QEvent *event) override
    {
        // The base class attaches or hides the grading palettes first; the tools palette is then
        // bound, but only when this window has become the active one.
        FakeRawEditor::changeEvent(event);
        if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
            fq::FQToolboxPalette::shared().bind(this, this, [this] { return tool; },
                [this](const QString &id) { tool = id; });
        }
    }
};

// Builds a tightly packed RGBA picture, four bytes to a pixel, with one soft blob on black. Here u
// and v run from -1 to 1 with v pointing up, and the blob sits at u = -0.1, v = 0.25; for a side
// of 256 that is about x = 115, y = 96.
QByteArray scopePicture(int side)
{
    QByteArray rgba(qsizetype(side) * side * 4, '\0');
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double u = (x - side / 2.0) / (side / 2.0), v = (side / 2.0 - y) / (side / 2.0);
            // The factor 18 sets the width of the blob: at a distance of 0.2 from its middle the
            // density is exp(-0.72), about half.
            const double density = std::exp(-((u + 0.1) * (u + 0.1) + (v - 0.25) * (v - 0.25)) * 18);
            char *p = rgba.data() + (qsizetype(y) * side + x) * 4;
            // Density is at most 1, so the channels stay within 150, 200 and 120 and fit in a
            // byte. Going through int keeps the bit pattern where char is signed.
            p[0] = char(int(density * 150));
            p[1] = char(int(density * 200));
            p[2] = char(int(density * 120));
            p[3] = char(255);
        }
    }
    return rgba;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Fusion draws from the QPalette, so the dark colours below apply whatever the desktop's own
    // style is.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(40, 40, 42));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(28, 28, 30));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(60, 60, 62));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    app.setPalette(dark);

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Save the screen to a file and quit."),
        QStringLiteral("file"));
    parser.addOption(screenshot);
    // Ends the program here for --help or an unknown option, before any window exists.
    parser.process(app);

    // The palettes keep their frames in Defaults: the host's go to a file of its own.
    QTemporaryDir folder;
    fq::Defaults::setStoreForTesting(folder.filePath(QStringLiteral("defaults.conf")));
    // The store has to be redirected before the shared palettes are first fetched, or they could
    // read and write the user's own settings.
    auto &wheels = fq::FQColorWheelsPalette::shared();
    auto &curves = fq::FQHSLCurvesPalette::shared();
    // Small pictures shown enlarged: a debug build develops them at once on every drag step.
    HostEditor first(wheels, curves, folder.filePath(QStringLiteral("first.xmp")), QSize(450, 280));
    // The editors are declared after `folder` and so are destroyed before it; the directory
    // holding their sidecars goes last.
    HostEditor second(wheels, curves, folder.filePath(QStringLiteral("second.xmp")), QSize(350, 220));
    // The constructor sized each window to its picture. Here both are doubled, 450 x 280 to 900 x
    // 560 and 350 x 220 to 700 x 440, and paintEvent stretches the preview to fit.
    first.resize(900, 560);
    second.resize(700, 440);
    first.setWindowTitle(QStringLiteral("Editor 1"));
    second.setWindowTitle(QStringLiteral("Editor 2"));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    first.move(screen.topLeft() + QPoint(20, 20));
    second.move(screen.topLeft() + QPoint(980, 500));

    // Scope and curve are children of the first editor, which deletes them with itself.
    auto *scope = new fq::FQScopeView(&first);
    // An x of 710 and a width of 180 leave 10 pixels to the window's right edge at 900. The curve
    // below starts at 200, 10 pixels under the end of the scope.
    scope->setGeometry(900 - 190, 10, 180, 180);
    const QByteArray picture = scopePicture(256);
    scope->updateHistogram(picture, 256, 256);
    scope->setWBMarker(0.12f, -0.08f, true);
    auto *curve = new fq::FQCurveView(&first);
    curve->setGeometry(900 - 190, 200, 180, 180);
    // Four points as x, y pairs. The count passed on the next line is that of the points, 4, not
    // of the 8 floats.
    const float points[] = { 0, 0.05f, 0.3f, 0.22f, 0.7f, 0.8f, 1, 0.95f };
    curve->setCurvePoints(points, 4);
    // The array starts uninitialised and the loop fills all 64 bins, with values between 0.05 and
    // 0.55.
    std::array<float, 64> histogram;
    for (int i = 0; i < 64; ++i)
        histogram[std::size_t(i)] = float(0.3 + 0.25 * std::sin(i / 7.0));
    curve->updateHistogramBefore(histogram.data(), nullptr);
    curve->onChanged = [](const float *, int count, bool final) {
        std::printf("tone curve: %d points%s\n", count, final ? " (final)" : "");
        // Flushed after each line so that changes appear at once even when the output goes to a
        // pipe.
        std::fflush(stdout);
    };

    first.show();
    second.show();
    first.activateWindow();
    first.openColorWheels();
    first.openHSLCurves();
    if (parser.isSet(screenshot)) {
        const QString file = parser.value(screenshot);
        // The delay gives the windows time to appear and paint; the timer fires inside exec().
        // Window 0 stands for the whole screen, so the palettes, which are separate windows, are
        // in the picture. `file` is captured by value because this block ends long before the
        // lambda runs.
        QTimer::singleShot(1500, [file] {
            QGuiApplication::primaryScreen()->grabWindow(0).save(file);
            QCoreApplication::quit();
        });
    }
    return app.exec();
}
