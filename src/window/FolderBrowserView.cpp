// The sidebar; see FolderBrowserView.h.
#include "window/FolderBrowserView.h"

#include "platform/ui/PlainToolTip.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/UiServices.h"
#include "sidebar/SharingSections.h"
#include "sidebar/SidebarSplitView.h"
#include "window/FavoritePresentation.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {
// The outer two are hard limits set on the widget, while the ideal width is only what sizeHint
// asks for.
constexpr int sidebarMinimumWidth = 200;
constexpr int sidebarIdealWidth = 250;
constexpr int sidebarMaximumWidth = 300;
} // namespace

// The strip polls its source instead of being told of changes. The timer keeps running while the
// strip is hidden, since refresh is what shows it again once there is work. It starts hidden, so
// nothing appears before the first tick.
CacheProgressStrip::CacheProgressStrip(std::function<Counts()> source, QWidget *parent)
    : QWidget(parent)
    , m_source(std::move(source))
{
    setObjectName(QStringLiteral("CacheProgressStrip"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 5, 12, 5);
    row->setSpacing(6);
    auto *spinner = new QProgressBar(this);
    // An empty range makes the bar a busy indicator without a percentage, as the strip knows no
    // end point.
    spinner->setRange(0, 0);
    spinner->setFixedSize(16, 10);
    spinner->setTextVisible(false);
    m_label = new QLabel(this);
    // File names can contain markup characters; plain text shows them literally.
    m_label->setTextFormat(Qt::PlainText);
    QFont font = m_label->font();
    font.setPointSize(11);
    m_label->setFont(font);
    // The label's text width is ignored by the layout, so a long file name cannot push the sidebar
    // wider.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(spinner);
    row->addWidget(m_label, 1);
    m_timer = new QTimer(this);
    m_timer->setInterval(800);
    connect(m_timer, &QTimer::timeout, this, &CacheProgressStrip::refresh);
    m_timer->start();
    hide();
}

// An unset source gives default counts. The text from cacheProgressText decides visibility: empty
// hides the strip, anything else updates and shows it.
void CacheProgressStrip::refresh()
{
    const Counts counts = m_source ? m_source() : Counts();
    const QString text = cacheProgressText(counts.queued, counts.walkRemaining, counts.deferred,
        counts.generating, counts.current);
    if (text.isEmpty()) {
        // Hiding happens only on the change from busy to idle; further idle ticks do nothing.
        if (!m_text.isEmpty()) {
            m_text.clear();
            hide();
        }
        return;
    }
    // The full line is kept, not the shortened one. The floor of 40 below leaves some room for
    // text while the label is still narrower than that.
    m_text = text;
    // A long file name loses its middle, keeping the start of the line and the end of the name.
    m_label->setText(m_label->fontMetrics().elidedText(
        text, Qt::ElideMiddle, std::max(40, m_label->width())));
    // The tooltip carries the unshortened line, so the part lost from the middle can still be
    // read.
    m_label->setToolTip(plainToolTip(text));
    show();
}

// Builds the upper pane with the button, the scrolling sections and the strip, then joins it to
// the filter panel in a split view. The sharing sections, key view and filter panel may each be
// null. The hooks are copied into m_hooks first, because the parameter is moved into the
// favourites list further down.
FolderBrowserView::FolderBrowserView(FavoritesHooks favorites, SharingSections *sharing,
    QWidget *keyView, std::function<CacheProgressStrip::Counts()> cacheCounts,
    QWidget *filterPanel, Defaults &defaults, QWidget *parent)
    : QWidget(parent)
    , m_hooks(favorites)
{
    setObjectName(QStringLiteral("FolderBrowserView"));
    setMinimumWidth(sidebarMinimumWidth);
    setMaximumWidth(sidebarMaximumWidth);

    auto *top = new QWidget;
    top->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(top);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *add = new QPushButton(
        Symbols::icon(QStringLiteral("plus.circle.fill"), palette().color(QPalette::WindowText), 14),
        QStringLiteral("Add Folder…"), top);
    add->setObjectName(QStringLiteral("AddFolderButton"));
    add->setFlat(true);
    add->setStyleSheet(QStringLiteral("QPushButton { background: rgba(255,255,255,20); "
                                      "border-radius: 8px; padding: 8px; font-weight: 500; }"));
    connect(add, &QPushButton::clicked, this, &FolderBrowserView::addFolders);
    auto *addBox = new QVBoxLayout;
    addBox->setContentsMargins(10, 8, 10, 8);
    addBox->addWidget(add);
    column->addLayout(addBox);

    auto *scroll = new QScrollArea(top);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the scroll area, which is why the horizontal scroll bar can
    // be turned off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    auto *contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 8);
    contentColumn->setSpacing(0);
    m_favorites = new FavoritesList(std::move(favorites), content);
    contentColumn->addWidget(m_favorites);
    m_sharing = sharing;
    if (sharing) {
        sharing->setParent(content);
        contentColumn->addWidget(sharing);
    }
    // The stretch takes the spare height, so short sections stay at the top.
    contentColumn->addStretch(1);
    if (keyView) {
        // The key view sits behind the column: invisible, it only takes the keyboard.
        keyView->setParent(content);
        keyView->setGeometry(0, 0, 1, 1);
        keyView->lower();
    }
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    m_strip = new CacheProgressStrip(std::move(cacheCounts), top);
    column->addWidget(m_strip);

    // The split view is given two panes in either case; without a filter panel the lower one is an
    // empty widget.
    QWidget *bottom = filterPanel ? filterPanel : new QWidget;
    m_split = new SidebarSplitView(top, bottom, defaults, this);
    // Views of the lower pane that want to move the divider (the filter panel's header bars).
    for (QWidget *handle : bottom->findChildren<QWidget *>(QStringLiteral("SidebarSplitDragHandle")))
        m_split->addDragHandle(handle);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_split);

    // The observers capture a guarded pointer, not this, so a notification handled after the view
    // is gone does nothing.
    QPointer<FolderBrowserView> self(this);
    // One helper registers both ends of a grid drag with the flag to pass on, and keeps each token
    // for the destructor.
    const auto observe = [&](const QString &name, bool active) {
        m_tokens.append(NotificationCenter::defaultCenter().addObserver(name, nullptr,
            DispatchQueue::main(), [self, active](const Notification &) {
                if (self)
                    self->m_favorites->setGridDragActive(active);
            }));
    };
    observe(QStringLiteral("FQGridDragBegan"), true);
    observe(QStringLiteral("FQGridDragEnded"), false);
}

// The notification centre is shared and outlives this view, so each observer is taken out by its
// token.
FolderBrowserView::~FolderBrowserView()
{
    for (const auto &token : m_tokens)
        NotificationCenter::defaultCenter().removeObserver(token);
}

QSize FolderBrowserView::sizeHint() const
{
    return { sidebarIdealWidth, QWidget::sizeHint().height() };
}

// The result comes through a callback, by which time the sidebar may have been destroyed; the
// guarded pointer is checked before the hooks are touched. An empty choice adds nothing, and
// several folders are added in the order the picker lists them.
void FolderBrowserView::addFolders()
{
    FolderPickerRequest request;
    request.title = QStringLiteral("Add Folder");
    request.acceptText = QStringLiteral("Add");
    QPointer<FolderBrowserView> self(this);
    UiServices::shared().chooseFolders(request, window(), [self](const QStringList &folders) {
        if (!self || !self->m_hooks.add)
            return;
        for (const QString &folder : folders)
            self->m_hooks.add(folder);
    });
}

} // namespace fq
