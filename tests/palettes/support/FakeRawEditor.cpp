/*
 * Plays the editor's part for the grading palettes, developing a generated picture with two arrays
 * of values that the palettes read and write through callbacks. In a gesture the palette first has
 * an undo step pushed, then sends values, each of which is stored and rendered, and the final one
 * also goes to the sidecar. Undo and redo swap the stored values, render again and reload the
 * palette, without writing the sidecar. Window activation attaches the palettes, losing it to
 * anything but a palette hides them, and closing or destruction releases them.
 */
#include "FakeRawEditor.h"

#include "palettes/FQColorWheelsPalette.h"
#include "palettes/FQHSLCurvesPalette.h"
#include "palettes/FQPalettePanel.h"

#include "develop/core/DevelopExecution.h"
#include "develop/core/DevelopTables.h"
#include "develop/core/HalfFloat.h"

#include <QtCore/QFile>
#include <QtGui/QCloseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <cmath>

namespace fq::test {

namespace {

// A hue sweep across and a brightness ramp down: every wheel and curve shows on it.
FQImage makePicture(QSize size)
{
    // A failed allocation gives a null picture, which is handed on to the renderer as it is.
    auto image = HalfImage::create(size.width(), size.height());
    if (!image)
        return nullptr;
    for (int y = 0; y < size.height(); ++y) {
        uint16_t *row = image->mutableRow(y);
        // For a height of 200 the value falls from 0.95 in the top row to 0.05 in the bottom one.
        // The max() keeps a picture of a single row from dividing by zero.
        const float value = 0.05f + 0.9f * float(size.height() - 1 - y) / float(std::max(size.height() - 1, 1));
        for (int x = 0; x < size.width(); ++x) {
            // Dividing by the width keeps the hue below 1, inside the range that fromHsvF accepts.
            const QColor colour = QColor::fromHsvF(float(x) / float(size.width()), 0.6f, value);
            uint16_t *p = row + std::size_t(x) * 4;
            p[0] = FQFloatToHalf(colour.redF());
            p[1] = FQFloatToHalf(colour.greenF());
            p[2] = FQFloatToHalf(colour.blueF());
            p[3] = FQFloatToHalf(1.0f);
        }
    }
    return image;
}

// One gesture's undo step: the values before it; the first redo does nothing.
class ValuesStep : public QUndoCommand
{
public:
    // Copies the current values, so the step must be created before the gesture writes its first
    // ones. The pointer to member lets one class serve both the wheel and the curve values.
    ValuesStep(FakeRawEditor &editor, std::vector<float> FakeRawEditor::*values, FQGradingPalette &palette)
        : m_editor(editor)
        , m_values(values)
        , m_palette(palette)
        , m_other(editor.*values)
    {
        setText(QStringLiteral("Grading"));
    }

    // Swapping is its own inverse, so the same call serves both directions.
    void redo() override { swap(); }
    void undo() override { swap(); }

private:
    void swap()
    {
        // QUndoStack::push() calls redo() at once, when the gesture has only begun. Running the
        // swap then would reload the palette in the middle of the drag.
        if (m_first) {
            m_first = false;
            return;
        }
        // With A before the gesture and B after it, m_other holds A and the editor B; undo leaves
        // the editor with A and m_other with B, and redo turns that round.
        std::swap(m_editor.*m_values, m_other);
        m_editor.renderPreview();
        m_palette.reload(&m_editor);
    }

    FakeRawEditor &m_editor;
    std::vector<float> FakeRawEditor::*m_values;
    FQGradingPalette &m_palette;
    std::vector<float> m_other;
    bool m_first = true;
};

} // namespace

FakeRawEditor::FakeRawEditor(FQColorWheelsPalette &wheels, FQHSLCurvesPalette &curves,
    const QString &sidecarPath, QSize pictureSize)
    : m_wheels(wheels)
    , m_curves(curves)
    , m_sidecarPath(sidecarPath)
    , m_picture(makePicture(pictureSize))
{
    // Neutral wheel values: entries 0 to 11 are zero, 12 to 15 are one (the end of the fill is
    // exclusive), and the last three are set one by one.
    std::vector<float> neutral(19, 0.0f);
    std::fill(neutral.begin() + 12, neutral.begin() + 16, 1.0f);
    neutral[16] = 0.12f, neutral[17] = 0.22f, neutral[18] = 0.22f;
    wheelValues = neutral;
    hslValues.assign(6, 0.0f);
    resize(pictureSize);
    // Must come last, since rendering reads both value arrays and the picture.
    renderPreview();
}

FakeRawEditor::~FakeRawEditor()
{
    // A window that was closed has released the palettes already, so release() has to accept a
    // second call from the same editor.
    m_wheels.release(this);
    m_curves.release(this);
}

FQGradingPalette::OwnerCallbacks FakeRawEditor::callbacks(std::vector<float> FakeRawEditor::*values)
{
    // The palettes can outlive the window and keep these callbacks. The QPointer becomes null when
    // the editor is destroyed, and the callbacks then return an empty array or do nothing.
    QPointer<FakeRawEditor> self(this);
    // The address of the member tells which palette the values belong to. The cast gives both
    // branches of the conditional the same base type.
    FQGradingPalette &palette = values == &FakeRawEditor::wheelValues ? static_cast<FQGradingPalette &>(m_wheels)
                                                                       : m_curves;
    return {
        [self, values] { return self ? (*self).*values : std::vector<float>(); },
        [self, values, &palette] {
            if (self)
                self->undoStack.push(new ValuesStep(*self, values, palette));
        },
        [self, values](const std::vector<float> &written, bool final) {
            if (!self)
                return;
            (*self).*values = written;
            // Every write is rendered, so a drag shows while it goes on; the sidecar is touched
            // only when the write is final.
            self->renderPreview();
            if (final)
                self->persist();
        },
    };
}

void FakeRawEditor::attachPalettes(bool openWheels, bool openCurves)
{
    m_wheels.attach(this, this, callbacks(&FakeRawEditor::wheelValues), openWheels);
    m_curves.attach(this, this, callbacks(&FakeRawEditor::hslValues), openCurves);
}

void FakeRawEditor::openColorWheels()
{
    m_wheels.attach(this, this, callbacks(&FakeRawEditor::wheelValues), true);
}

void FakeRawEditor::openHSLCurves()
{
    m_curves.attach(this, this, callbacks(&FakeRawEditor::hslValues), true);
}

void FakeRawEditor::renderPreview()
{
    FQAdjustValues values;
    FQColorWheelsFromArray(wheelValues.data(), int(wheelValues.size()), values.wheels);
    // Room for one row of kCurveTableWidth samples for each of the kHSLCurveCount curves;
    // FQHSLCurveSamples fills it and its result decides whether a lookup image is built.
    std::vector<float> samples(std::size_t(kHSLCurveCount) * kCurveTableWidth);
    values.hslOn = FQHSLCurveSamples(hslValues.data(), int(hslValues.size()), samples.data());
    if (values.hslOn)
        values.hslImage = FQHSLCurvesLUTImage(samples.data());
    DevelopedPixels pixels;
    int32_t w = 0, h = 0;
    // When rendering fails, the last preview stays and the frame count does not move.
    if (!FQRenderDevelopRaster(m_picture, values, false, pixels, w, h))
        return;
    QImage frame(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(frame.scanLine(y));
        const uint16_t *source = pixels.data() + std::size_t(y) * std::size_t(w) * 4;
        for (int x = 0; x < w; ++x) {
            const auto byte = [&](int c) {
                // Clamping comes before rounding, so 1.2 becomes 255 and not an overflowing byte,
                // while 0.5 gives 127.5 and rounds to 128.
                return int(std::lround(std::clamp(FQHalfToFloat(source[x * 4 + c]), 0.0f, 1.0f) * 255));
            };
            line[x] = qRgb(byte(0), byte(1), byte(2));
        }
    }
    preview = frame;
    ++previewFrames;
    update();
}

void FakeRawEditor::persist()
{
    // Both arrays go into one text, so a change in either counts as new. QByteArray::number()
    // writes six significant digits by default, so a smaller difference, such as 0.1234567 against
    // 0.1234568, counts as no change.
    QByteArray signature;
    for (float value : wheelValues)
        signature += QByteArray::number(value) + ' ';
    signature += '|';
    for (float value : hslValues)
        signature += QByteArray::number(value) + ' ';
    if (signature == m_lastPersisted)
        return;
    QFile sidecar(m_sidecarPath);
    // On failure m_lastPersisted stays as it was, so the next final write tries again even with
    // the same values.
    if (!sidecar.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    sidecar.write(signature);
    m_lastPersisted = signature;
    ++sidecarWrites;
}

void FakeRawEditor::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange)
        return;
    if (isActiveWindow()) {
        // Takes the palettes over without asking for them to open; a palette the user has closed
        // stays closed.
        attachPalettes(false, false);
        return;
    }
    // A palette taking the keyboard for a text field keeps its editor.
    if (FQPalettePanel::isPaletteWindow(QApplication::activeWindow()))
        return;
    // Hiding is weaker than releasing: an editor that attaches next gets the open palettes back,
    // as the display test expects.
    m_wheels.hide(this);
    m_curves.hide(this);
}

void FakeRawEditor::closeEvent(QCloseEvent *event)
{
    m_wheels.release(this);
    m_curves.release(this);
    QWidget::closeEvent(event);
}

void FakeRawEditor::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawImage(rect(), preview);
}

} // namespace fq::test
