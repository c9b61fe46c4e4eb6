// The settings window; see SettingsWindow.h.
#include "app/SettingsWindow.h"

#include "preferences/PreferencesView.h"

#include <QtWidgets/QVBoxLayout>

namespace fq {

SettingsWindow::SettingsWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("SettingsWindow"));
    setWindowTitle(QStringLiteral("Settings"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new PreferencesView(this));
    resize(640, 460);
}

} // namespace fq
