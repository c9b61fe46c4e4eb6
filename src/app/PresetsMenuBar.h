// The "Presets" menu drawn in the main window's menu bar for PresetsMenuController: its entries as
// menu items, hover and open/close reported back, the bulk question as a message box.
#pragma once

#include "commands/PresetsMenuController.h"

#include <QtCore/QPointer>

class QMenu;
class QMenuBar;

namespace fq {

class PresetsMenuBar final : public PresetsMenuHost
{
public:
    PresetsMenuBar(QMenuBar *menuBar, PresetsMenuController &controller);
    ~PresetsMenuBar() override;

    QStringList menuTitles() const override;
    bool insertMenu(const QString &title, int index) override;
    void setEntries(const QList<PresetsMenuEntry> &entries) override;
    bool confirmBulkApply(const QString &message, const QString &informative, bool &suppress) override;
    void beep() override;

    QMenu *menu() const { return m_menu; }

private:
    QPointer<QMenuBar> m_menuBar;
    PresetsMenuController &m_controller;
    QPointer<QMenu> m_menu;
};

} // namespace fq
