// The application object: runs the one-time migrations, creates the browsing model, and declares
// the scenes: one main window, the settings window and the menu bar.
#pragma once

#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/SettingsWindow.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QStringList>

#include <memory>

class QApplication;

namespace fq {

class CommandMenus;

// Main thread; one per process, living for the whole run.
class FenquillApp : public QObject
{
    Q_OBJECT
public:
    // In this order: the delegate, Exiv2's initialisation, the two migrations, the browsing model;
    // then the scenes. `services` replaces the real services (tests); without it the real ones run.
    explicit FenquillApp(QApplication &application, std::unique_ptr<AppServices> services = {});
    ~FenquillApp() override;

    AppDelegate &delegate() { return *m_delegate; }
    AppServices &services() { return *m_services; }
    MainWindow *mainWindow() const { return m_mainWindow; }
    SettingsWindow *settingsWindow() const { return m_settingsWindow; }
    CommandMenus *menus() const { return m_menus; }

    // Shows the main window and queues the launch work for the main loop's first turns; the
    // termination work is tied to the application's aboutToQuit.
    void launch();
    // Open requests of this launch or of a later one (paths or URL texts); none: reopen.
    void handleRequests(const QStringList &requests);

    // The windows in order: the main window, then every other visible top-level window.
    QList<QWidget *> windows() const;
    void showSettings();
    // Gives the main window the frame of the previous run, else its screen's available area;
    // nothing while it is in full screen.
    void sizeMainWindow();

private:
    void buildScenes();
    // What the main window's content calls of the other modules.
    NewContentView::Services contentServices();

    QApplication &m_application;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<AppDelegate> m_delegate;
    QPointer<MainWindow> m_mainWindow;
    QPointer<SettingsWindow> m_settingsWindow;
    CommandMenus *m_menus = nullptr;
    bool m_terminated = false;
};

} // namespace fq
