// A small host for the raw editor view before its window exists: one window with the view, the
// undo stack, the profile list and callbacks that print what the owner would do. It can also
// write a generated DNG (a tilted horizon, colour patches and an embedded JPEG) to look at.
//
//   fq_raw_editor_host FILE
//   fq_raw_editor_host --make-dng OUT.dng [WIDTH HEIGHT]
#include "develop/RawColorProfiles.h"
#include "editor/FQRawEditWidget.h"
#include "support/DngWriter.h"

#include <QtCore/QBuffer>
#include <QtCore/QCommandLineParser>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QUndoStack>
#include <QtWidgets/QApplication>

#include <cmath>
#include <cstdio>

namespace {

// Linear scene colour of a point (u, v in 0 … 1) of the generated picture.
std::array<double, 3> scene(double u, double v)
{
    // A horizon tilted by 3 degrees: sky above, ground below.
    const double horizon = 0.55 + (u - 0.5) * std::tan(3 * M_PI / 180);
    std::array<double, 3> c = v < horizon
        ? std::array<double, 3> { 0.25 + 0.2 * v, 0.35 + 0.25 * v, 0.75 - 0.3 * v }
        : std::array<double, 3> { 0.18 + 0.1 * (1 - v), 0.22 + 0.05 * u, 0.08 };
    // Six colour patches along the ground.
    const std::array<std::array<double, 3>, 6> patches { { { 0.8, 0.1, 0.1 }, { 0.1, 0.7, 0.1 },
        { 0.1, 0.15, 0.8 }, { 0.8, 0.8, 0.1 }, { 0.8, 0.2, 0.8 }, { 0.9, 0.9, 0.9 } } };
    for (int i = 0; i < 6; ++i) {
        const double x0 = 0.08 + 0.15 * i;
        if (u >= x0 && u < x0 + 0.1 && v >= 0.7 && v < 0.85)
            c = patches[std::size_t(i)];
    }
    return c;
}

QByteArray previewJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto c = scene((x + 0.5) / width, (y + 0.5) / height);
            const auto encode = [](double v) {
                v = std::clamp(v, 0.0, 1.0);
                return int(std::lround(255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055)));
            };
            image.setPixel(x, y, qRgb(encode(c[0]), encode(c[1]), encode(c[2])));
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

int makeDng(const QString &path, int width, int height)
{
    fq::test::DngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.scene = [width, height](int x, int y, int channel) {
        return scene((x + 0.5) / width, (y + 0.5) / height)[std::size_t(channel)];
    };
    spec.previewJpeg = previewJpeg(std::max(width / 4, 64), std::max(height / 4, 48));
    spec.previewPlacement = fq::test::DngPreviewPlacement::SubIfd;
    return fq::test::writeDng(path, spec) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("--make-dng")) {
        const int w = args.size() > 3 ? args[3].toInt() : 1200;
        const int h = args.size() > 4 ? args[4].toInt() : 800;
        return makeDng(args[2], w, h);
    }
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: fq_raw_editor_host FILE | --make-dng OUT [W H]\n");
        return 2;
    }
    QUndoStack undo;
    fq::FQRawEditWidget editor(args[1]);
    editor.setUndoStack(&undo);
    QStringList names, paths;
    for (const auto &entry : fq::RawColorProfiles::availableProfiles()) {
        names << entry.name;
        paths << entry.path;
    }
    editor.view().setColorProfileNames(names, paths);
    fq::RawEditCallbacks &cb = editor.view().callbacks;
    const auto say = [](const char *what) { return [what] { std::printf("host: %s\n", what); }; };
    cb.onClose = [&app] { app.quit(); };
    cb.onCancel = [&app] { app.quit(); };
    cb.onSaveAlias = say("save alias");
    cb.onAdjustmentsChanged = say("adjustments changed");
    cb.onChoosePreset = say("choose preset");
    cb.onChooseLUT = say("choose LUT");
    cb.onChooseOFX = say("choose plug-in");
    cb.onOpenColorWheels = say("open colour wheels");
    cb.onOpenHSLCurves = say("open HSL curves");
    cb.onToolChanged = [](const QString &tool) { std::printf("host: tool %s\n", qPrintable(tool)); };
    cb.onNavigate = [](int64_t step) { std::printf("host: navigate %lld\n", (long long)step); };
    editor.setWindowTitle(QStringLiteral("%1 — Fenquill").arg(args[1]));
    editor.resize(1400, 900);
    editor.show();
    return app.exec();
}
