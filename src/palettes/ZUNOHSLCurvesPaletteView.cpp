/*
 * Builds the HSL-curves palette and keeps its controls in step with the model. Clicks and typed
 * values go to the model, whose changed signal leads to modelChanged, which writes the model's
 * state back into the title, mode buttons, swatches, fields and enabled states. The curve body
 * works on the same model through its own connection. Adding or deleting a point from here also
 * closes the model's gesture, since there is no drag release to do it. The model is held through a
 * guarded pointer, so the handlers leave it alone once it is gone.
 */
#include "palettes/ZUNOHSLCurvesPaletteView.h"

#include "palettes/FQPaletteControls.h"
#include "palettes/FQPaletteLabel.h"
#include "palettes/FQPaletteSymbolButton.h"
#include "palettes/HSLCurveTexts.h"
#include "palettes/PaletteStyle.h"
#include "palettes/ZUNOHSLCurveBody.h"
#include "palettes/ZUNOHSLCurveField.h"
#include "palettes/ZUNOHSLCurvesVM.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

// The dark appearance's accent and system colours.
const QColor kAccent(10, 132, 255);

struct Swatch {
    double position;
    QColor colour;
    const char *help;
    bool outlined;
};

// Six hues a sixth of the circle apart. Hue 1 would be the same as 0 on the periodic axis, so the
// row ends at 5/6.
const std::array<Swatch, 6> kHueSwatches { {
    { 0.0, QColor(255, 69, 58), "Add a point at this hue", false },
    { 1.0 / 6, QColor(255, 214, 10), "Add a point at this hue", false },
    { 1.0 / 3, QColor(50, 215, 75), "Add a point at this hue", false },
    { 0.5, QColor(100, 210, 255), "Add a point at this hue", false },
    { 2.0 / 3, QColor(10, 132, 255), "Add a point at this hue", false },
    { 5.0 / 6, QColor::fromRgbF(0.85f, 0.2f, 0.85f), "Add a point at this hue", false },
} };

// Slightly inside the ends of the axis, at 0.02 and 0.98. Both get a rim, as plain black or white
// could vanish into the background.
const std::array<Swatch, 2> kLuminanceSwatches { {
    { 0.02, QColor(Qt::black), "Add a point at black", true },
    { 0.98, QColor(Qt::white), "Add a point at white", true },
} };

// One of the six mode buttons: the short label on a rounded chip, accented for the current mode.
class ModeButton : public QAbstractButton
{
public:
    ModeButton(const QString &text, QWidget *parent)
        : QAbstractButton(parent)
    {
        setText(text);
        setFixedSize(24, 16);
        setFocusPolicy(Qt::NoFocus);
        setCheckable(true);
        setFont(paletteFont(9, QFont::DemiBold));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath chip;
        chip.addRoundedRect(QRectF(rect()), 3, 3);
        QColor fill = isChecked() ? kAccent : paletteLabelColor(1);
        fill.setAlphaF(isChecked() ? 0.45f : 0.08f);
        painter.fillPath(chip, fill);
        painter.setPen(paletteLabelColor());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

class SwatchButton : public QAbstractButton
{
public:
    SwatchButton(const Swatch &swatch, QWidget *parent)
        : QAbstractButton(parent)
        , m_swatch(swatch)
    {
        setFixedSize(11, 11);
        setFocusPolicy(Qt::NoFocus);
        setToolTip(QString::fromUtf8(swatch.help));
    }

    double position() const { return m_swatch.position; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 9-unit circle inset by 1 in the 11-unit button leaves room for the rim, whose 0.5 pen
        // straddles the edge and reaches 0.25 outside it.
        const QRectF circle(1, 1, 9, 9);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_swatch.colour);
        painter.drawEllipse(circle);
        if (m_swatch.outlined) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(paletteLabelColor(0.4), 0.5));
            painter.drawEllipse(circle);
        }
    }

private:
    Swatch m_swatch;
};

class VerticalDivider : public QWidget
{
public:
    explicit VerticalDivider(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(1, 14);
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor::fromRgbF(1, 1, 1, 0.15f)); }
};

FQPaletteLabel *secondaryText(QWidget *parent)
{
    auto *label = new FQPaletteLabel(QString(), parent);
    label->setFont(paletteFont(10));
    label->setTextColor(paletteSecondaryLabelColor());
    label->setKeepsWholeText(true);
    return label;
}

FQPaletteSymbolButton *symbolButton(const QString &symbol, double size, const QString &help, QWidget *parent)
{
    auto *button = new FQPaletteSymbolButton(symbol, size, paletteLabelColor(), help, parent);
    // The button is larger than its symbol: size 10 gives 18 by 16, size 11 gives 19 by 17.
    button->setFixedSize(int(size) + 8, int(size) + 6);
    return button;
}

} // namespace

// Builds three rows from top to bottom (header, curve, controls), then connects to the model and
// calls modelChanged once, because the labels and fields are created empty.
ZUNOHSLCurvesPaletteView::ZUNOHSLCurvesPaletteView(ZUNOHSLCurvesVM &model, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_title(new FQPaletteLabel(QString(), this))
    , m_target(new FQPaletteLabel(QString(), this, Qt::ElideMiddle))
{
    setFixedWidth(kWidth);
    setMinimumHeight(kMinimumHeight);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(8, 6, 8, 6);
    header->setSpacing(6);
    m_title->setFont(paletteFont(12, QFont::DemiBold));
    m_title->setTextColor(paletteLabelColor());
    header->addWidget(m_title);
    m_target->setFont(paletteFont(10));
    m_target->setTextColor(paletteSecondaryLabelColor());
    m_target->setObjectName(QStringLiteral("zuno.hslcurves.target"));
    // Ignored keeps the label's own width out of the layout, so a long target name is elided in
    // the middle instead of pushing at the mode buttons.
    m_target->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(m_target, 1);
    header->addSpacing(4);
    for (ZUNOHSLCurveMode mode : allHSLCurveModes()) {
        const ZUNOHSLCurveModeInfo &info = hslCurveModeInfo(mode);
        auto *button = new ModeButton(info.shortLabel, this);
        button->setToolTip(info.label);
        button->setObjectName(QStringLiteral("zuno.hslcurves.mode.%1").arg(int(mode)));
        connect(button, &QAbstractButton::clicked, this, [this, mode] {
            if (m_model)
                m_model->setMode(mode);
            // A checkable button flips its own state on a click, so clicking the current mode
            // would uncheck it. Refreshing here restores the check even if the model emits nothing
            // for an unchanged mode.
            modelChanged();
        });
        m_modeButtons[std::size_t(mode)] = button;
        header->addWidget(button);
    }
    header->addWidget(new VerticalDivider(this));
    auto *expand = symbolButton(QStringLiteral("arrow.up.left.and.arrow.down.right"), 10,
        QStringLiteral("Expand (not available yet)"), this);
    expand->setEnabled(false);
    header->addWidget(expand);
    auto *resetCurve = symbolButton(QStringLiteral("arrow.counterclockwise"), 10, QString(), this);
    resetCurve->setObjectName(QStringLiteral("zuno.hslcurves.reset"));
    connect(resetCurve, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->resetCurrentCurve();
    });
    m_resetCurve = resetCurve;
    header->addWidget(resetCurve);
    auto *more = symbolButton(QStringLiteral("ellipsis"), 11, QString(), this);
    connect(more, &QAbstractButton::clicked, this, [this, more] {
        auto *menu = new QMenu(this);
        // A menu is made for each click and popup() returns at once, so it has to live on the heap
        // and delete itself when closed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Reset All Curves"), this, [this] {
            if (m_model)
                m_model->resetAllCurves();
        });
        menu->popup(more->mapToGlobal(QPoint(0, more->height())));
    });
    header->addWidget(more);
    stack->addLayout(header);

    auto *bodyRow = new QHBoxLayout;
    bodyRow->setContentsMargins(8, 0, 8, 0);
    m_body = new ZUNOHSLCurveBody(model, this);
    bodyRow->addWidget(m_body);
    stack->addLayout(bodyRow);

    auto *controls = new QHBoxLayout;
    controls->setContentsMargins(8, 6, 8, 6);
    controls->setSpacing(6);
    auto *eyedropper = symbolButton(QStringLiteral("eyedropper"), 10,
        QStringLiteral("Pick from the image (not available yet)"), this);
    eyedropper->setEnabled(false);
    controls->addWidget(eyedropper);
    m_swatchRow = new QHBoxLayout;
    m_swatchRow->setSpacing(6);
    controls->addLayout(m_swatchRow);
    controls->addStretch(1);
    controls->addSpacing(4);
    m_inputLabel = secondaryText(this);
    controls->addWidget(m_inputLabel);
    // The text is handed over as typed; turning it into a value is left to hsl_curve_texts.
    m_input = new ZUNOHSLCurveField(QStringLiteral("zuno.hslcurves.input"), [this](const QString &text) {
        if (m_model)
            hsl_curve_texts::commitInput(*m_model, text);
    }, this);
    controls->addWidget(m_input);
    m_outputLabel = secondaryText(this);
    controls->addWidget(m_outputLabel);
    m_output = new ZUNOHSLCurveField(QStringLiteral("zuno.hslcurves.output"), [this](const QString &text) {
        if (m_model)
            hsl_curve_texts::commitOutput(*m_model, text);
    }, this);
    controls->addWidget(m_output);
    auto *remove = symbolButton(QStringLiteral("minus.circle"), 10, QStringLiteral("Delete the selected point"), this);
    connect(remove, &QAbstractButton::clicked, this, &ZUNOHSLCurvesPaletteView::deleteSelected);
    m_delete = remove;
    controls->addWidget(remove);
    m_resetAll = new FQPaletteButton(QStringLiteral("Reset"), this);
    m_resetAll->setFont(paletteFont(11));
    m_resetAll->setToolTip(QStringLiteral("Back to the neutral curves"));
    m_resetAll->setObjectName(QStringLiteral("zuno.hslcurves.cancel"));
    connect(m_resetAll, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->resetAllCurves();
    });
    controls->addWidget(m_resetAll);
    stack->addLayout(controls);
    stack->addStretch(1);

    connect(&model, &ZUNOHSLCurvesVM::changed, this, &ZUNOHSLCurvesPaletteView::modelChanged);
    modelChanged();
}

// Adds a point on the neutral line at x, selects it by the index addPoint returns and closes the
// gesture, so a swatch click is complete in itself.
void ZUNOHSLCurvesPaletteView::addNeutralPoint(double x)
{
    if (!m_model)
        return;
    const int index = m_model->addPoint(x, 0.5);
    m_model->setSelected(index);
    m_model->closeGesture();
}

void ZUNOHSLCurvesPaletteView::deleteSelected()
{
    if (!m_model)
        return;
    if (const std::optional<int> selected = m_model->selected())
        m_model->deletePoint(*selected);
    m_model->closeGesture();
}

// Replaces the swatch row when the mode has changed. It reads the model without a null test, so
// call it only after one, as modelChanged does.
void ZUNOHSLCurvesPaletteView::rebuildSwatches()
{
    const int mode = int(m_model->mode());
    // A refresh can come from a drag or from a swatch's own click. Returning while the mode is the
    // same keeps the buttons, including one that is still handling its click.
    if (mode == m_swatchMode)
        return;
    m_swatchMode = mode;
    // Deleting a widget also takes it out of its parent and its layout, so only the list is left
    // to clear.
    for (QAbstractButton *swatch : m_swatches)
        delete swatch;
    m_swatches.clear();
    std::vector<Swatch> swatches;
    // Hue inputs get six colours and lumVsSat gets black and white; the two modes with saturation
    // as input have an empty row.
    if (hslCurveModeInfo(m_model->mode()).hasHueInput)
        swatches.assign(kHueSwatches.begin(), kHueSwatches.end());
    else if (m_model->mode() == ZUNOHSLCurveMode::lumVsSat)
        swatches.assign(kLuminanceSwatches.begin(), kLuminanceSwatches.end());
    for (const Swatch &swatch : swatches) {
        auto *button = new SwatchButton(swatch, this);
        // x is copied into the handler, because the local swatch list is gone by the time a click
        // comes.
        connect(button, &QAbstractButton::clicked, this, [this, x = swatch.position] { addNeutralPoint(x); });
        m_swatchRow->addWidget(button);
        m_swatches.push_back(button);
    }
}

void ZUNOHSLCurvesPaletteView::modelChanged()
{
    if (!m_model)
        return;
    const ZUNOHSLCurvesVM &model = *m_model;
    const ZUNOHSLCurveModeInfo &info = hslCurveModeInfo(model.mode());
    m_title->setText(QStringLiteral("Curves - ") + info.label);
    const bool adjustment = model.target().kind == ZUNOHSLCurvesVM::Target::Kind::adjustment;
    m_target->setVisible(adjustment);
    m_target->setText(adjustment ? QStringLiteral("· ") + model.targetLabel() : QString());
    // Sets all six, so exactly one button is checked whatever a click did to them.
    for (ZUNOHSLCurveMode mode : allHSLCurveModes())
        m_modeButtons[std::size_t(mode)]->setChecked(mode == model.mode());
    m_resetCurve->setToolTip(QStringLiteral("Reset the ") + info.label + QStringLiteral(" curve"));
    rebuildSwatches();
    m_inputLabel->setText(info.inputLabel);
    m_outputLabel->setText(info.outputLabel);
    // setValue keeps the text when the value is equal, so a refresh that brings nothing new leaves
    // an edit in progress alone.
    m_input->setValue(hsl_curve_texts::inputText(model));
    m_output->setValue(hsl_curve_texts::outputText(model));
    m_delete->setEnabled(model.selected().has_value());
    m_resetAll->setEnabled(!hsl_curve_texts::allCurvesNeutral(model));
}

// The view is created without a parent and passed to the base class, then looked up among the
// descendants once the base is built. The callback captures a guarded pointer by value, so it does
// nothing if the model is destroyed first.
ZUNOHSLCurvesPaletteRoot::ZUNOHSLCurvesPaletteRoot(ZUNOHSLCurvesVM &model, QWidget *parent)
    : FQPaletteRootView(new ZUNOHSLCurvesPaletteView(model),
          [model = QPointer<ZUNOHSLCurvesVM>(&model)] {
              if (model)
                  model->closeGesture();
          },
          parent)
    , m_view(findChild<ZUNOHSLCurvesPaletteView *>())
{
}

} // namespace fq
