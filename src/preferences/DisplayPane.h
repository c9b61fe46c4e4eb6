// The Display pane: the colour depth of the RAW preview and its extended-range highlights.
#pragma once

#include <QtWidgets/QWidget>

class QCheckBox;
class QLabel;

namespace fq {

class ChoicePicker;
class PreferencesSettings;

class DisplayPane : public QWidget
{
    Q_OBJECT
public:
    DisplayPane(PreferencesSettings &settings, QWidget *parent);

private:
    void refresh();

    PreferencesSettings &m_settings;
    ChoicePicker *m_depth = nullptr;
    QCheckBox *m_edr = nullptr;
    QLabel *m_edrHelp = nullptr;
    QLabel *m_depthHelp = nullptr;
};

} // namespace fq
