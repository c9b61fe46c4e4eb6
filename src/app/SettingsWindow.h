// The settings window: one per process, a fixed-size window around the settings view. Each time it
// opens after being closed it shows a new view, starting on the cloud-library pane.
#pragma once

#include "preferences/PreferencesServices.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

namespace fq {

class PreferencesView;

class SettingsWindow : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsWindow(QWidget *parent = nullptr,
        PreferencesServices services = PreferencesServices::standard());

    // The view while the window is open.
    PreferencesView *view() const;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    PreferencesServices m_services;
    QPointer<PreferencesView> m_view;
};

} // namespace fq
