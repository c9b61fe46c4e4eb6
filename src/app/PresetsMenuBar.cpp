// The presets menu in the menu bar; see PresetsMenuBar.h.
#include "app/PresetsMenuBar.h"

#include "platform/ui/PlainToolTip.h"

#include <QtGui/QAction>
#include <QtGui/QMouseEvent>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

namespace fq {

namespace {

constexpr int thumbnailHeight = 28;

// The menu tells when no item is highlighted any more (the pointer left the entries, or is over
// a separator), which QMenu's hovered signal never says: the hover preview ends then.
class PresetsMenu final : public QMenu
{
public:
    // `nothingHighlighted` is called without a null check, so it must hold a function.
    PresetsMenu(const QString &title, QWidget *parent, std::function<void()> nothingHighlighted)
        : QMenu(title, parent)
        , m_nothingHighlighted(std::move(nothingHighlighted))
    { }

protected:
    // The base class runs first because it updates activeAction(), which the check then reads; the
    // other way round the check would see the item of the previous move.
    void mouseMoveEvent(QMouseEvent *event) override
    {
        QMenu::mouseMoveEvent(event);
        reportIfNothingHighlighted();
    }
    void leaveEvent(QEvent *event) override
    {
        QMenu::leaveEvent(event);
        reportIfNothingHighlighted();
    }

private:
    // Calls back on the change from highlighted to not highlighted, not on each move. Going from a
    // preset to a separator calls once, further moves along the separator call nothing, and
    // reaching a preset again sets m_reported to false, so the next loss is told anew.
    void reportIfNothingHighlighted()
    {
        const bool nothing = !activeAction() || activeAction()->isSeparator();
        if (nothing && !m_reported)
            m_nothingHighlighted();
        m_reported = nothing;
    }

    std::function<void()> m_nothingHighlighted;
    bool m_reported = false;
};

} // namespace

PresetsMenuBar::PresetsMenuBar(QMenuBar *menuBar, PresetsMenuController &controller)
    : m_menuBar(menuBar)
    , m_controller(controller)
{ }

PresetsMenuBar::~PresetsMenuBar() = default;

// Actions without a submenu are left out, so positions in this list match the `index` that
// insertMenu() takes.
QStringList PresetsMenuBar::menuTitles() const
{
    QStringList titles;
    if (m_menuBar) {
        for (QAction *action : m_menuBar->actions()) {
            if (action->menu())
                titles << action->text();
        }
    }
    return titles;
}

// `index` counts the bar's menus, not its actions. With three menus, 1 puts the menu before the
// second one, while 3 or -1 finds no menu to stand before and appends it. The result is false when
// the menu bar is gone.
bool PresetsMenuBar::insertMenu(const QString &title, int index)
{
    if (!m_menuBar)
        return false;
    QList<QAction *> menus;
    for (QAction *action : m_menuBar->actions()) {
        if (action->menu())
            menus << action;
    }
    // The menu is made once. A later call moves the same menu to the new place and keeps its first
    // title and connections.
    if (!m_menu) {
        // The lambdas capture the controller rather than `this`, so they don't depend on this
        // object's life, but the controller must outlive the menu.
        PresetsMenuController *controller = &m_controller;
        m_menu = new PresetsMenu(title, m_menuBar, [controller] { controller->highlight(std::nullopt); });
        m_menu->setToolTipsVisible(true);
        // aboutToShow comes before the menu appears, so entries rebuilt here are the ones this
        // opening shows; the controller hears of the opening after the rebuild.
        QObject::connect(m_menu, &QMenu::aboutToShow, m_menu, [controller] {
            controller->rebuildMenu();
            controller->menuWillOpen();
        });
        QObject::connect(m_menu, &QMenu::aboutToHide, m_menu, [controller] { controller->menuDidClose(); });
        QObject::connect(m_menu, &QMenu::hovered, m_menu, [controller](QAction *action) {
            const QVariant entry = action->data();
            // An action that carries no entry ends the preview just as an empty spot does.
            controller->highlight(entry.canConvert<PresetsMenuEntry>() ? std::optional(entry.value<PresetsMenuEntry>()) : std::nullopt);
        });
    }
    QAction *before = index >= 0 && index < menus.size() ? menus[index] : nullptr;
    m_menuBar->insertMenu(before, m_menu);
    return true;
}

void PresetsMenuBar::setEntries(const QList<PresetsMenuEntry> &entries)
{
    if (!m_menu)
        return;
    // Clearing deletes the actions the menu owns, and their connections go with them, so repeated
    // rebuilds don't pile up handlers.
    m_menu->clear();
    PresetsMenuController *controller = &m_controller;
    for (const PresetsMenuEntry &entry : entries) {
        if (entry.kind == PresetsMenuEntry::Kind::separator) {
            m_menu->addSeparator();
            continue;
        }
        // Preset names are plain text; "&" would otherwise become a mnemonic.
        QString title = entry.title;
        // "B&W" becomes "B&&W", which the menu draws as "B&W". The replacement works on a copy;
        // the entry stored below keeps its real title.
        QAction *action = m_menu->addAction(title.replace(QLatin1Char('&'), QStringLiteral("&&")));
        action->setEnabled(entry.enabled);
        action->setToolTip(plainToolTip(entry.toolTip));
        // The hovered handler reads the entry back from here.
        action->setData(QVariant::fromValue(entry));
        if (entry.thumbnailURL) {
            const QPixmap picture(*entry.thumbnailURL);
            // A picture that can't be loaded leaves the item without an icon. Scaling keeps the
            // proportions: 300 by 200 becomes 42 by 28.
            if (!picture.isNull())
                action->setIcon(picture.scaledToHeight(thumbnailHeight, Qt::SmoothTransformation));
        }
        switch (entry.kind) {
        case PresetsMenuEntry::Kind::preset:
            // The entry is captured by value, since the click comes long after this loop and its
            // list are gone.
            QObject::connect(action, &QAction::triggered, action, [controller, entry] { controller->applyPreset(entry); });
            break;
        case PresetsMenuEntry::Kind::addCurrentFolder:
            QObject::connect(action, &QAction::triggered, action, [controller] { controller->addCurrentFolder(); });
            break;
        case PresetsMenuEntry::Kind::removeCurrentFolder:
            action->setShortcut(QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_D));
            QObject::connect(action, &QAction::triggered, action, [controller] { controller->removeCurrentFolder(); });
            break;
        default:
            break;
        }
    }
}

// Blocks until the question is answered. `suppress` is written whichever button ends it, so a
// ticked box counts with Cancel too; the result is true for Apply alone.
bool PresetsMenuBar::confirmBulkApply(const QString &message, const QString &informative, bool &suppress)
{
    QMessageBox box(QMessageBox::Warning, QString(), message, QMessageBox::NoButton, m_menuBar ? m_menuBar->window() : nullptr);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(informative);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton *apply = box.addButton(QCoreApplication::translate("PresetsMenuController", "Apply"), QMessageBox::AcceptRole);
    box.addButton(QCoreApplication::translate("PresetsMenuController", "Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(apply);
    auto *dontAsk = new QCheckBox(QCoreApplication::translate("PresetsMenuController", "Don’t ask again"), &box);
    box.setCheckBox(dontAsk);
    box.exec();
    suppress = dontAsk->isChecked();
    return box.clickedButton() == static_cast<QAbstractButton *>(apply);
}

void PresetsMenuBar::beep()
{
    QApplication::beep();
}

} // namespace fq
