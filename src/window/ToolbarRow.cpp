// The toolbar row; see ToolbarRow.h.
#include "window/ToolbarRow.h"

#include "platform/ui/PlainToolTip.h"

#include "platform/ui/Symbols.h"
#include "sidebar/SyncStatusItem.h"
#include "window/SearchLineEdit.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolButton>

#include <cmath>

namespace fq {

namespace {

// Builds the toolbar row once and afterwards only adjusts it. apply() is the single place that
// brings the widgets in line with m_state and the available width; a new state, a resize, an
// added, shown or hidden pill, and a layout request that crosses a width limit all lead to it.
// User actions go the other way, out through the row's signals, and the row does not change
// m_state for them: the owner answers with setState(). Updates made by apply() do not set off
// those signals, so the two directions cannot feed each other.
QToolButton *symbolButton(const QString &symbol, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    const QColor normal = parent->palette().color(QPalette::WindowText);
    QColor disabled = normal;
    disabled.setAlphaF(0.3);
    QIcon icon;
    icon.addPixmap(Symbols::icon(symbol, normal, 14).pixmap(14, 14), QIcon::Normal);
    icon.addPixmap(Symbols::icon(symbol, disabled, 14).pixmap(14, 14), QIcon::Disabled);
    button->setIcon(icon);
    return button;
}

QLabel *plainLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    // A label would otherwise guess the format, and a folder name that looks like markup would be
    // rendered instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

ToolbarRow::ToolbarRow(LibrarySyncManager &sync, std::function<void()> openSettings,
    QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ToolbarRow"));
    setFixedHeight(rowHeight);
    setAutoFillBackground(true);
    // The row drops items by width (ToolbarLayout); below the narrowest layout it is clipped
    // rather than holding the window wider than the screen.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(0);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(8);

    m_back = symbolButton(QStringLiteral("chevron.left"), this);
    m_forward = symbolButton(QStringLiteral("chevron.right"), this);
    m_up = symbolButton(QStringLiteral("chevron.up"), this);
    m_up->setToolTip(QStringLiteral("Go to parent folder (Ctrl+Up)"));
    auto *navDivider = new QFrame(this);
    navDivider->setFrameShape(QFrame::VLine);
    navDivider->setFixedHeight(16);
    connect(m_back, &QToolButton::clicked, this, &ToolbarRow::goBack);
    connect(m_forward, &QToolButton::clicked, this, &ToolbarRow::goForward);
    connect(m_up, &QToolButton::clicked, this, &ToolbarRow::goUp);
    auto *nav = new QHBoxLayout;
    nav->setSpacing(4);
    nav->addWidget(m_back);
    nav->addWidget(m_forward);
    nav->addWidget(navDivider);
    nav->addWidget(m_up);
    row->addLayout(nav);

    m_location = plainLabel(this);
    QFont headline = m_location->font();
    headline.setBold(true);
    m_location->setFont(headline);
    m_location->setMinimumWidth(20);
    // Ignoring the text's width keeps a long folder name from pushing other items aside; the label
    // takes the space left over through its stretch of 1, down to the minimum of 20.
    m_location->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The label's own resize is what triggers eliding, as its width can change while the row's
    // does not.
    m_location->installEventFilter(this);
    row->addWidget(m_location, 1);
    m_updating = plainLabel(this);
    m_updating->setText(QStringLiteral("Updating…"));
    row->addWidget(m_updating);
    row->addSpacing(8);

    m_subfolders = new QCheckBox(this);
    // clicked, unlike toggled, is not emitted by setChecked(), so apply() can set the box without
    // reporting a user's choice.
    connect(m_subfolders, &QCheckBox::clicked, this, &ToolbarRow::includeSubfoldersToggled);
    row->addWidget(m_subfolders);

    // Symbol and slider share one container so that apply() hides both with a single call.
    m_sizeBox = new QWidget(this);
    auto *size = new QHBoxLayout(m_sizeBox);
    size->setContentsMargins(0, 0, 0, 0);
    size->setSpacing(6);
    auto *photo = new QLabel(m_sizeBox);
    photo->setPixmap(Symbols::icon(QStringLiteral("photo"), palette().color(QPalette::PlaceholderText), 12)
                         .pixmap(12, 12));
    m_slider = new QSlider(Qt::Horizontal, m_sizeBox);
    m_slider->setRange(5, 102); // 50 … 1024 in steps of 10
    m_slider->setFixedWidth(100);
    // Runs for the user's changes only, since apply() blocks the slider's signals. Position 28 is
    // reported as size 280.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        const double size = std::min(1024.0, value * 10.0);
        m_slider->setToolTip(thumbnailSizeHelp(size));
        Q_EMIT thumbnailSizeChanged(size);
    });
    size->addWidget(photo);
    size->addWidget(m_slider);
    row->addWidget(m_sizeBox);

    m_counts = plainLabel(this);
    m_skipped = plainLabel(this);
    row->addWidget(m_counts);
    row->addWidget(m_skipped);

    m_sync = new SyncStatusToolbarItem(
        sync, SharedFolderActivity::shared(), std::move(openSettings), this);
    row->addWidget(m_sync);

    // Empty until a pill is added; layoutWidth() walks this slot to find the space the pills take.
    m_pillSlot = new QHBoxLayout;
    m_pillSlot->setContentsMargins(0, 0, 0, 0);
    row->addLayout(m_pillSlot);
    m_search = new SearchLineEdit(this);
    row->addWidget(m_search);

    auto *more = symbolButton(QStringLiteral("ellipsis.circle"), this);
    more->setObjectName(QStringLiteral("MoreMenu"));
    more->setFixedWidth(24);
    more->setToolTip(QStringLiteral("More: check for updates, show or hide the log."));
    more->setPopupMode(QToolButton::InstantPopup);
    more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    auto *menu = new QMenu(more);
    menu->addAction(QStringLiteral("Check for Updates…"), this, &ToolbarRow::checkForUpdates);
    // The text is provisional: apply() sets it from showCacheLog.
    m_logAction = menu->addAction(QStringLiteral("Hide Log"), this, &ToolbarRow::toggleLog);
    more->setMenu(menu);
    row->addWidget(more);
    // Must come last, because apply() uses nearly all the widgets created above.
    apply();
}

void ToolbarRow::setState(const ToolbarState &state)
{
    m_state = state;
    apply();
}

QString ToolbarRow::countsText() const
{
    // isHidden() is false for a label that merely waits for its window to be shown, so the text
    // can be read before the row is on screen.
    return m_counts->isVisible() || !m_counts->isHidden() ? m_counts->text() : QString();
}

QString ToolbarRow::locationText() const
{
    return m_locationText;
}

QString ToolbarRow::shownLocationText() const
{
    return m_location->text();
}

void ToolbarRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    apply();
}

bool ToolbarRow::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // A pill that grows or shrinks (its text changes) asks for a new layout: the items the rest
    // of the row holds may change with it.
    if (event->type() == QEvent::LayoutRequest) {
        // apply() changes texts and visibility, which can post further layout requests. Acting
        // only when the layout really differs keeps this from going round in circles.
        if (ToolbarLayout::forWidth(layoutWidth()) != m_layout)
            apply();
    }
    return handled;
}

bool ToolbarRow::eventFilter(QObject *watched, QEvent *event)
{
    // The label already has its new width when its resize event arrives here. The other watched
    // objects are the pills, whose appearing or vanishing changes the width left for the rest.
    if (watched == m_location && event->type() == QEvent::Resize)
        elideLocation();
    else if (watched != m_location && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        apply();
    return QWidget::eventFilter(watched, event);
}

// In a row 1000 wide, a pill with a hint of 120 plus the spacing of 8 leaves 872, so the subfolder
// label is dropped although the row itself is above 900.
double ToolbarRow::layoutWidth() const
{
    double pills = 0;
    for (int i = 0; i < m_pillSlot->count(); ++i) {
        const QWidget *pill = m_pillSlot->itemAt(i)->widget();
        // Uses isHidden() so that pills count even before the window is shown. QWidget::layout()
        // is spelled out because this class has a layout() of its own that returns the
        // ToolbarLayout.
        if (pill && !pill->isHidden())
            pills += pill->sizeHint().width() + QWidget::layout()->spacing();
    }
    return width() - pills;
}

void ToolbarRow::elideLocation()
{
    // Starts from the full text each time, so widening the label brings back what was cut.
    const QString shown = m_location->fontMetrics().elidedText(m_locationText, Qt::ElideMiddle, m_location->width());
    // Setting the text may request another layout, hence only when it changes.
    if (shown != m_location->text())
        m_location->setText(shown);
}

// Safe to repeat: everything is derived anew from m_state and the current width. m_layout has to
// be set first, as the steps below read it.
void ToolbarRow::apply()
{
    m_layout = ToolbarLayout::forWidth(layoutWidth());
    m_back->setEnabled(m_state.canGoBack);
    m_forward->setEnabled(m_state.canGoForward);
    m_up->setEnabled(m_state.canGoUp);

    const LocationLabel location = toolbarLocationLabel(m_state.location);
    m_locationText = location.text;
    elideLocation();
    m_location->setToolTip(plainToolTip(location.help));
    m_updating->setVisible(location.kind == LocationLabel::Kind::Catalog && location.updating);

    m_subfolders->setChecked(m_state.includeSubfolders);
    // In a narrower row the box stays without its text, and the tooltip still names it.
    m_subfolders->setText(m_layout.subfolderLabel ? QStringLiteral("Show Subfolders") : QString());
    m_subfolders->setToolTip(m_state.includeSubfolders
            ? QStringLiteral("Show Subfolders: showing images from subfolders")
            : QStringLiteral("Show Subfolders: showing only current folder"));

    m_sizeBox->setVisible(m_layout.sizeSliderShown);
    {
        // Without the blocker, setting the position would emit thumbnailSizeChanged with the
        // rounded size. A state of 285 puts the slider at 29, which would come back as 290.
        const QSignalBlocker blocker(m_slider);
        const double size = std::isfinite(m_state.thumbnailSize) ? m_state.thumbnailSize : 280;
        m_slider->setValue(int(std::lround(size / 10.0)));
        // Set here because the blocked handler does not run; it gives the state's size, not the
        // slider's rounded one.
        m_slider->setToolTip(thumbnailSizeHelp(size));
    }

    const CountsText counts = toolbarCountsText(m_state.counts, m_layout);
    m_counts->setVisible(m_layout.countsShown);
    m_counts->setText(counts.first);
    m_counts->setStyleSheet(counts.firstOrange ? QStringLiteral("color: orange")
                                               : QStringLiteral("color: gray"));
    m_counts->setToolTip(plainToolTip(folderStatisticsText(m_state.counts)));
    // The skipped text is already empty below its own width limit or when nothing was skipped, so
    // no further check of the layout is needed.
    m_skipped->setVisible(m_layout.countsShown && !counts.skipped.isEmpty());
    m_skipped->setText(counts.skipped);
    m_sync->setCompact(m_layout.compact);
    m_logAction->setText(m_state.showCacheLog ? QStringLiteral("Hide Log") : QStringLiteral("Show Log"));
}

void ToolbarRow::setSearchPill(QWidget *pill)
{
    // A negative index appends, which puts this pill next to the search field whichever pill is
    // added first.
    addPill(pill, -1);
}

void ToolbarRow::setCacheStatusPill(QWidget *pill)
{
    addPill(pill, 0);
}

// The row becomes the pill's parent and so deletes it with itself. The event filter must be
// installed for later showing and hiding to reach apply().
void ToolbarRow::addPill(QWidget *pill, int index)
{
    pill->setParent(this);
    pill->installEventFilter(this);
    m_pillSlot->insertWidget(index, pill);
    apply();
}

} // namespace fq
