// The path bar; see PathBarView.h.
#include "sidebar/PathBarView.h"
#include "platform/ui/PlainToolTip.h"

#include "platform/ui/Symbols.h"
#include "platform/ui/Workspace.h"
#include "platform/volumes/Volumes.h"

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace fq {

// Shows a path as a row of icon buttons, one for each crumb, with chevrons between them. A new URL
// replaces the whole row; clicking a folder crumb only emits navigate, and the bar itself changes
// when setURL is called. Icons come from a cache shared by the process and guarded by a mutex, so
// rebuilding the row does not look up known paths again.
PathBarIconCache &PathBarIconCache::shared()
{
    static PathBarIconCache cache;
    return cache;
}

QIcon PathBarIconCache::icon(const QString &path)
{
    // Held during the icon lookup as well, so two threads asking for the same new path do not both
    // load it. Other callers wait meanwhile.
    std::lock_guard lock(m_lock);
    if (const auto found = m_icons.constFind(path); found != m_icons.constEnd())
        return *found;
    const QIcon icon = Workspace::shared().iconForFile(path);
    constexpr qsizetype bound = 512;
    // A full cache is emptied rather than trimmed: the 513th path clears the 512 before it and is
    // stored alone, so the size never passes the bound.
    if (m_icons.size() >= bound)
        m_icons.clear();
    m_icons.insert(path, icon);
    return icon;
}

qsizetype PathBarIconCache::size() const
{
    std::lock_guard lock(m_lock);
    return m_icons.size();
}

PathBarView::PathBarView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PathBar"));
    setFixedHeight(barHeight);
    setAutoFillBackground(true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(255,255,255,30)"));
    outer->addWidget(line);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the row fill the bar's width. With both scroll bars off, a path too long for the bar
    // runs past its edge.
    m_scroll->setWidgetResizable(true);
    m_row = new QWidget(m_scroll);
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(8, 0, 8, 0);
    m_rowLayout->setSpacing(4);
    m_scroll->setWidget(m_row);
    outer->addWidget(m_scroll);
    rebuild();
}

void PathBarView::setURL(const std::optional<QString> &url)
{
    // An unchanged URL keeps the existing buttons, unless the row has no crumbs, in which case it
    // is built again.
    if (url == m_url && !m_crumbs.isEmpty())
        return;
    m_url = url;
    rebuild();
}

QList<QWidget *> PathBarView::crumbWidgets() const
{
    QList<QWidget *> widgets;
    // The separators are labels, so only the crumb buttons are found, in the order they were
    // created, which is left to right.
    for (QToolButton *button : m_row->findChildren<QToolButton *>(Qt::FindDirectChildrenOnly))
        widgets.append(button);
    return widgets;
}

void PathBarView::rebuild()
{
    // takeAt() hands over the layout item but leaves its widget alive under m_row, so both are
    // deleted here. The stretch at the end has no widget, and deleting null does nothing.
    while (QLayoutItem *item = m_rowLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_crumbs = pathCrumbs(m_url, volumes::rootVolumeName());
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    QColor separatorColour = secondary;
    separatorColour.setAlphaF(0.7);
    for (qsizetype i = 0; i < m_crumbs.size(); ++i) {
        const PathCrumb crumb = m_crumbs[i];
        // Placed before each crumb but the first, so three crumbs get two chevrons.
        if (i > 0) {
            auto *separator = new QLabel(m_row);
            separator->setPixmap(Symbols::icon(QStringLiteral("chevron.right"), separatorColour, 9)
                                     .pixmap(9, 9));
            m_rowLayout->addWidget(separator);
        }
        auto *button = new QToolButton(m_row);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIcon(PathBarIconCache::shared().icon(crumb.url));
        button->setIconSize(QSize(16, 16));
        // A QToolButton shows text as plain text; names come from disks and other people.
        button->setText(QString(crumb.name).replace(QLatin1Char('&'), QStringLiteral("&&")));
        button->setToolTip(plainToolTip(crumb.url));
        // The last crumb is drawn in the normal text colour and its ancestors in the dimmer one.
        const bool last = i + 1 == m_crumbs.size();
        QPalette crumbPalette = button->palette();
        crumbPalette.setColor(QPalette::ButtonText,
            last ? palette().color(QPalette::WindowText) : secondary);
        button->setPalette(crumbPalette);
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        // The crumb is captured by value because m_crumbs is replaced on the next rebuild.
        // Clicking a crumb that is no folder does nothing.
        connect(button, &QToolButton::clicked, this, [this, crumb] {
            if (crumb.isFolder)
                Q_EMIT navigate(crumb.url);
        });
        // The connection ends when the button is deleted, so the captured pointer is valid
        // whenever this runs. The position arrives in the button's coordinates and the menu needs
        // global ones.
        connect(button, &QWidget::customContextMenuRequested, this,
            [this, button, crumb](const QPoint &pos) {
                showCrumbMenu(crumb, button->mapToGlobal(pos));
            });
        m_rowLayout->addWidget(button);
    }
    // Takes up the spare width so that the crumbs stay packed to the left.
    m_rowLayout->addStretch(1);
}

void PathBarView::showCrumbMenu(const PathCrumb &crumb, const QPoint &globalPos)
{
    // Owned by the bar, not by the button, so a rebuild that deletes the button leaves an open
    // menu in place. It frees itself on closing.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Show in File Manager"), this,
        [crumb] { Workspace::shared().revealInFileManager({crumb.url}); });
    menu->addAction(QStringLiteral("Copy Path"), this, [crumb] {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(crumb.url);
    });
    // popup() returns at once, which is why the menu is on the heap and its actions hold their own
    // copy of the crumb.
    menu->popup(globalPos);
}

} // namespace fq
