// The Open With pane: for each family of files, which application a file handed on by the
// browser goes to — the system default, this program's editor (photos only) or an application.
#pragma once

#include "commands/OpenWithPreferences.h"

#include <QtCore/QHash>
#include <QtWidgets/QWidget>

class QMenu;
class QLabel;
class QToolButton;

namespace fq {

class OpenWithPaneModel;

class OpenWithPreferencesSection : public QWidget
{
    Q_OBJECT
public:
    // Lets the user pick an application's desktop file; empty when cancelled.
    using ApplicationChooser = std::function<QString(QWidget *parent)>;

    OpenWithPreferencesSection(
        OpenWithPaneModel *model, ApplicationChooser chooser, QWidget *parent);

    OpenWithPaneModel &model() const { return *m_model; }
    QToolButton *menuButton(OpenWithFamily family) const { return m_buttons.value(family); }
    // The family's menu as it is shown (built afresh each time it opens).
    void fillMenu(OpenWithFamily family, QMenu *menu);

    // The modal chooser of an application: a file dialog over the application folders.
    static QString chooseApplicationFile(QWidget *parent);

private:
    void refreshLabels();

    OpenWithPaneModel *m_model = nullptr;
    ApplicationChooser m_chooser;
    QHash<OpenWithFamily, QToolButton *> m_buttons;
    // The family's file kinds, then the applications found here for them.
    QHash<OpenWithFamily, QLabel *> m_details;
    void refreshDetails();
};

} // namespace fq
