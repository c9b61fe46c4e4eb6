// The settings panes; see PreferencesView.h.
#include "preferences/PreferencesView.h"

#include <QtWidgets/QLabel>

namespace fq {

PreferencesView::PreferencesView(QWidget *parent)
    : QTabWidget(parent)
{
    setObjectName(QStringLiteral("PreferencesView"));
    const QStringList panes { tr("iCloud"), tr("Folders"), tr("Open With"), tr("Search"),
        tr("Cache"), tr("Display"), tr("Editor"), tr("Print Simulation"), tr("Plug-ins") };
    for (const QString &pane : panes) {
        auto *placeholder = new QLabel(this);
        placeholder->setAlignment(Qt::AlignCenter);
        addTab(placeholder, pane);
    }
}

} // namespace fq
