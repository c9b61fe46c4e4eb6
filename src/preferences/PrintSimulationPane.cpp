// The Print simulation pane; see PrintSimulationPane.h.
#include "preferences/PrintSimulationPane.h"

#include "preferences/PreferencesSettings.h"
#include "preferences/PreferencesStyle.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>

#include <cmath>

namespace fq {

// Builds three labelled sliders over the stored black-generation settings and keeps the two in
// step. Each row carries its own range, a reader and a writer: moving a slider turns its integer
// position into a value and writes that to the settings, while the settings' changed signal runs
// refresh, which reads the rows back and repositions the sliders. The rows have to be added before
// the closing refresh, since that call fills in their first positions and figures.
PrintSimulationPane::PrintSimulationPane(PreferencesSettings &settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
{
    PreferencesSection *section = makeSingleSection(this);

    addRow(
        section, QStringLiteral("cmykBlackStart"), tr("Black start"), 0.0, 0.95,
        [this] { return m_settings.cmykBlackStart(); },
        [this](double value) { m_settings.setCmykBlackStart(value); });
    addRow(
        section, QStringLiteral("cmykBlackGamma"), tr("Black gamma"), 0.2, 3.0,
        [this] { return m_settings.cmykBlackGamma(); },
        [this](double value) { m_settings.setCmykBlackGamma(value); });
    addRow(
        section, QStringLiteral("cmykBlackMax"), tr("Black maximum"), 0.0, 1.0,
        [this] { return m_settings.cmykBlackMax(); },
        [this](double value) { m_settings.setCmykBlackMax(value); });
    section->addRow(makeHelpText(
        tr("These set the black generation of the editor's \u201CCMYK separation\u201D print "
           "simulation. Black starts where the smallest of the cyan, magenta and yellow amounts "
           "passes the start point, grows with the gamma up to the maximum, and is subtracted "
           "from those three colours (under-colour removal). The four inks are then composed by "
           "multiplication in printing order: cyan, magenta, yellow, black."),
        this));

    connect(&m_settings, &PreferencesSettings::changed, this, &PrintSimulationPane::refresh);
    refresh();
}

int PrintSimulationPane::sliderPosition(double value, double minimum, double maximum)
{
    // The maximum must lie above the minimum, as it does for the three ranges used here. A gamma
    // of 1.6 in 0.2 to 3.0 gives 1.4 / 2.8 = 0.5, so position 5000; a stored 4.0 is clamped to 1.0
    // and lands on 10000.
    const double fraction = std::clamp((value - minimum) / (maximum - minimum), 0.0, 1.0);
    return int(std::lround(fraction * kSliderSteps));
}

double PrintSimulationPane::sliderValue(int position, double minimum, double maximum)
{
    // For the gamma one step is 2.8 / 10000 = 0.00028, far finer than the two decimals shown.
    return minimum + (maximum - minimum) * double(position) / kSliderSteps;
}

void PrintSimulationPane::addRow(PreferencesSection *section, const QString &name,
    const QString &label, double minimum, double maximum, std::function<double()> read,
    std::function<void(double)> write)
{
    Row row;
    row.minimum = minimum;
    row.maximum = maximum;
    row.read = std::move(read);
    row.slider = new QSlider(Qt::Horizontal, this);
    row.slider->setObjectName(name);
    row.slider->setRange(0, kSliderSteps);
    row.value = makePlainLabel({}, this);
    row.value->setObjectName(name + QStringLiteral("Value"));
    row.value->setFont(monospacedFont(row.value->font().pointSizeF()));
    // The fixed width keeps the slider from changing length as the figures change.
    row.value->setFixedWidth(44);
    row.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Signals are blocked while the pane shows a stored value, so only the user's moves write.
    connect(row.slider, &QSlider::valueChanged, this, [minimum, maximum, write](int position) {
        // The handler holds copies of the range and the writer, so it does not depend on the local
        // row.
        write(sliderValue(position, minimum, maximum));
    });
    auto *line = new QHBoxLayout;
    line->addWidget(makePlainLabel(label, this));
    line->addWidget(row.slider, 1);
    line->addWidget(row.value);
    section->addRow(line);
    m_rows.append(row);
}

void PrintSimulationPane::refresh()
{
    for (const Row &row : std::as_const(m_rows)) {
        // Shown as stored, also outside the slider's range: the develop engine clamps.
        const double value = row.read();
        // Without the blocker, a stored gamma of 4.0 would push the slider to its end and be
        // overwritten with 3.0.
        const QSignalBlocker quiet(row.slider);
        row.slider->setValue(sliderPosition(value, row.minimum, row.maximum));
        row.value->setText(QString::number(value, 'f', 2));
    }
}

} // namespace fq
