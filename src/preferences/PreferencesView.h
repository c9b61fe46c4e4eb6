// The settings window's content: a sidebar of the nine panes and the selected pane's title and
// form. It owns the ten settings the Display, Editor, Print simulation, Cache and Search panes
// edit; the cloud-library, Folders and Open With panes are made afresh each time they are shown.
#pragma once

#include "preferences/PreferencesPane.h"
#include "preferences/PreferencesServices.h"

#include <QtCore/QHash>
#include <QtWidgets/QWidget>

class QLabel;
class QStackedWidget;

namespace fq {

class PaneSidebarRow;
class PreferencesSettings;

// Main thread. A new view starts on the cloud-library pane.
class PreferencesView : public QWidget
{
    Q_OBJECT
public:
    using Pane = PreferencesPane;
    static constexpr QSize kSize { 640, 480 };

    explicit PreferencesView(PreferencesServices services, QWidget *parent = nullptr);

    Pane pane() const { return m_pane; }
    // What a press on a sidebar row does.
    void selectPane(Pane pane);

    PreferencesSettings &settings() const { return *m_settings; }
    // The shown pane's content (inside its scrolling form).
    QWidget *currentPaneContent() const;
    PaneSidebarRow *sidebarRow(Pane pane) const { return m_rows.value(pane); }

Q_SIGNALS:
    void paneChanged(PreferencesPane pane);

private:
    QWidget *makePaneContent(Pane pane);
    static bool isMadeAfresh(Pane pane);

    PreferencesServices m_services;
    PreferencesSettings *m_settings = nullptr;
    Pane m_pane = Pane::icloud;
    QHash<Pane, PaneSidebarRow *> m_rows;
    QHash<Pane, QWidget *> m_pages; // the scrolling forms made so far
    QLabel *m_title = nullptr;
    QStackedWidget *m_stack = nullptr;
};

} // namespace fq
