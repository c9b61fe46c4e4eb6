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

    // Opens the window centred over `anchor` (the main window) and wholly on its screen, or brings
    // back the open window where it is.
    void showOver(const QWidget *anchor);

    // The top-left corner of the frame (as `move` takes it) of a window of `size` whose title bar
    // is `titleBar` high: centred over `anchor` a third of the way down, then moved into
    // `available` (its top-left when it does not fit).
    static QPoint placement(QSize size, const QRect &anchor, const QRect &available, int titleBar);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    PreferencesServices m_services;
    QPointer<PreferencesView> m_view;
};

} // namespace fq
