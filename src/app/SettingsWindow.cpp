// The settings window; see SettingsWindow.h.
#include "app/SettingsWindow.h"

#include "preferences/PreferencesView.h"

#include <QtGui/QCloseEvent>
#include <QtWidgets/QVBoxLayout>

namespace fq {

SettingsWindow::SettingsWindow(QWidget *parent, PreferencesServices services)
    : QWidget(parent, Qt::Window)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("SettingsWindow"));
    setWindowTitle(tr("Settings"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setFixedSize(PreferencesView::kSize);
}

PreferencesView *SettingsWindow::view() const
{
    return m_view;
}

void SettingsWindow::showEvent(QShowEvent *event)
{
    if (!m_view) {
        m_view = new PreferencesView(m_services, this);
        layout()->addWidget(m_view);
    }
    QWidget::showEvent(event);
}

void SettingsWindow::closeEvent(QCloseEvent *event)
{
    // The panes' state lives only as long as the window shows them.
    if (PreferencesView *view = m_view) {
        m_view = nullptr;
        view->hide();
        view->deleteLater();
    }
    QWidget::closeEvent(event);
}

} // namespace fq
