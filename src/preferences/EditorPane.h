// The Editor pane: the drawing back end of the RAW editor's vectorscope.
#pragma once

#include <QtWidgets/QWidget>

class QLabel;

namespace fq {

class ChoicePicker;
class PreferencesSettings;

class EditorPane : public QWidget
{
    Q_OBJECT
public:
    EditorPane(PreferencesSettings &settings, QWidget *parent);

private:
    void refresh();

    PreferencesSettings &m_settings;
    ChoicePicker *m_scope = nullptr;
    QLabel *m_help = nullptr;
};

} // namespace fq
