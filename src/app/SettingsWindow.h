// The settings window: one per process, showing the settings panes.
#pragma once

#include <QtWidgets/QWidget>

namespace fq {

class SettingsWindow : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsWindow(QWidget *parent = nullptr);
};

} // namespace fq
