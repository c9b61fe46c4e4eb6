// The Print simulation pane: the black-generation curve of the CMYK separation simulation.
#pragma once

#include <QtWidgets/QWidget>

#include <functional>

class QLabel;
class QSlider;

namespace fq {

class PreferencesSettings;

class PrintSimulationPane : public QWidget
{
    Q_OBJECT
public:
    PrintSimulationPane(PreferencesSettings &settings, QWidget *parent);

    // The slider position that stands for `value` in [minimum, maximum] (clamped), and back.
    static int sliderPosition(double value, double minimum, double maximum);
    static double sliderValue(int position, double minimum, double maximum);
    static constexpr int kSliderSteps = 10000;

private:
    struct Row {
        QSlider *slider = nullptr;
        QLabel *value = nullptr;
        double minimum = 0;
        double maximum = 1;
        std::function<double()> read;
    };
    void addRow(class PreferencesSection *section, const QString &name, const QString &label,
        double minimum, double maximum, std::function<double()> read,
        std::function<void(double)> write);
    void refresh();

    PreferencesSettings &m_settings;
    QList<Row> m_rows;
};

} // namespace fq
