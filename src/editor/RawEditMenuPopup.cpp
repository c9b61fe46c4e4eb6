/*
 * Turns a tree of entries into a QMenu, runs it at a point on screen and maps the picked action
 * back to its entry. Actions carry an index path, the positions from the top level down, and one
 * lookup resolves it for highlights and for the final pick. Highlights hand out pointers into the
 * entries, so these must stay alive and unchanged while the menu is open; the pick is returned as
 * a copy. A runner set for tests replaces the whole sequence.
 */
#include "editor/RawEditMenuPopup.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtGui/QCursor>
#include <QtGui/QIcon>
#include <QtGui/QImageReader>
#include <QtWidgets/QMenu>

namespace fq::RawEditMenuPopup {

namespace {

constexpr int thumbnailHeight = 28;

RawEditMenuRunner &testRunner()
{
    static RawEditMenuRunner runner;
    return runner;
}

// A menu thumbnail 28 points tall with the file's aspect ratio; none when it cannot be read.
QIcon thumbnail(const QString &path)
{
    QImageReader reader(path);
    const QSize size = reader.size();
    // Scaling is set before reading so the decoder can deliver the small size directly. A 6000 by
    // 4000 image becomes 6000 * 28 / 4000 = 42 wide; a 10 by 1000 one would round down to 0, hence
    // the minimum of 1.
    if (size.isValid() && size.height() > 0)
        reader.setScaledSize(QSize(std::max(1, size.width() * thumbnailHeight / size.height()), thumbnailHeight));
    const QImage image = reader.read();
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

void fill(QMenu *menu, const std::vector<RawEditMenuItem> &items, const QVariantList &prefix)
{
    for (size_t i = 0; i < items.size(); ++i) {
        const RawEditMenuItem &item = items[i];
        QVariantList path = prefix;
        // Separators use up a position too, so the path matches the entry vector: the second entry
        // of a submenu at position 3 gets [3, 1].
        path.append(int(i));
        if (item.kind == RawEditMenuItem::Kind::Separator) {
            menu->addSeparator();
            continue;
        }
        if (item.kind == RawEditMenuItem::Kind::Submenu) {
            QMenu *submenu = menu->addMenu(item.title);
            submenu->menuAction()->setData(path);
            fill(submenu, item.submenu, path);
            continue;
        }
        QAction *action = menu->addAction(item.title);
        action->setData(path);
        action->setEnabled(item.enabled);
        // Checkable has to come first, because setChecked has no effect on an action that is not
        // checkable.
        action->setCheckable(item.checked);
        action->setChecked(item.checked);
        if (item.thumbnailURL)
            action->setIcon(thumbnail(*item.thumbnailURL));
    }
}

// Tells the highlight when the pointer moves over a menu without resting on an entry.
class NoHighlightWatch : public QObject
{
public:
    NoHighlightWatch(const RawEditMenuHighlight &highlight)
        : m_highlight(highlight)
    {
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto type = event->type();
        if (type == QEvent::MouseMove || type == QEvent::Leave) {
            auto *menu = qobject_cast<QMenu *>(watched);
            if (menu && !menu->activeAction())
                m_highlight(nullptr);
        }
        // The event is only observed; returning true would keep it from the menu.
        return false;
    }

private:
    const RawEditMenuHighlight &m_highlight;
};

void watch(QMenu *menu, const std::vector<RawEditMenuItem> &items, const RawEditMenuHighlight &highlight,
    NoHighlightWatch *noHighlight)
{
    menu->installEventFilter(noHighlight);
    // Submenus capture the top-level entries as well, since paths start at the root.
    QObject::connect(menu, &QMenu::hovered, menu, [&items, &highlight](QAction *action) {
        highlight(entryAt(items, action->data()));
    });
    for (QAction *action : menu->actions()) {
        if (QMenu *submenu = action->menu())
            watch(submenu, items, highlight, noHighlight);
    }
}

} // namespace

const RawEditMenuItem *entryAt(const std::vector<RawEditMenuItem> &items, const QVariant &path)
{
    const std::vector<RawEditMenuItem> *level = &items;
    const RawEditMenuItem *found = nullptr;
    // An empty path, such as a separator's unset data gives, skips the loop and answers null.
    for (const QVariant &step : path.toList()) {
        const int index = step.toInt();
        if (!level || index < 0 || size_t(index) >= level->size())
            return nullptr;
        found = &(*level)[size_t(index)];
        level = &found->submenu;
    }
    return found;
}

QMenu *build(const std::vector<RawEditMenuItem> &items, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    fill(menu, items, {});
    return menu;
}

std::optional<RawEditMenuItem> run(
    const std::vector<RawEditMenuItem> &items, QWidget *view, const RawEditMenuHighlight &highlight)
{
    if (testRunner())
        return testRunner()(items, view, highlight);
    // The view owns the menu as its parent, so destroying the view while the menu is open clears
    // this pointer and the later delete does nothing.
    QPointer<QMenu> menu = build(items, view);
    NoHighlightWatch noHighlight(highlight);
    watch(menu, items, highlight, &noHighlight);
    // The view in no window: the middle of the view.
    const QPoint at = view && view->window()->isVisible() ? QCursor::pos() : (view ? view->mapToGlobal(view->rect().center()) : QCursor::pos());
    QAction *chosen = menu->exec(at);
    std::optional<RawEditMenuItem> result;
    if (chosen) {
        if (const RawEditMenuItem *item = entryAt(items, chosen->data()))
            result = *item;
    }
    // The chosen action belongs to the menu, so its data is read before this.
    delete menu;
    return result;
}

void setRunnerForTesting(RawEditMenuRunner runner)
{
    testRunner() = std::move(runner);
}

} // namespace fq::RawEditMenuPopup
