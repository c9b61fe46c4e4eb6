// A raw editor window as the palettes meet it, for the display tests, the host and the benchmarks:
// a generated picture developed through the develop engine's CPU path with the colour wheels and
// HSL curves the palettes write, one undo step per gesture, a sidecar written for final values
// that differ from the last written ones, and the owner's side of the grading palettes (attach
// when its window becomes key, hide when it resigns key to anything but a palette, release when
// it closes).
#pragma once

#include "palettes/FQGradingPalette.h"

#include "develop/core/HalfImage.h"

#include <QtGui/QImage>
#include <QtGui/QUndoStack>
#include <QtWidgets/QWidget>

#include <vector>

namespace fq {

class FQColorWheelsPalette;
class FQHSLCurvesPalette;

namespace test {

class FakeRawEditor : public QWidget
{
    Q_OBJECT

public:
    FakeRawEditor(FQColorWheelsPalette &wheels, FQHSLCurvesPalette &curves, const QString &sidecarPath,
        QSize pictureSize = QSize(320, 200));
    ~FakeRawEditor() override;

    void openColorWheels();
    void openHSLCurves();

    std::vector<float> wheelValues;
    std::vector<float> hslValues;
    QUndoStack undoStack;
    int previewFrames = 0;
    int sidecarWrites = 0;
    QImage preview;

    // Develops the preview with the current values (what the editor view's re-render does).
    void renderPreview();

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    FQGradingPalette::OwnerCallbacks callbacks(std::vector<float> FakeRawEditor::*values);
    void attachPalettes(bool openWheels, bool openCurves);
    void persist();

    FQColorWheelsPalette &m_wheels;
    FQHSLCurvesPalette &m_curves;
    QString m_sidecarPath;
    QByteArray m_lastPersisted;
    FQImage m_picture;
};

} // namespace test
} // namespace fq
