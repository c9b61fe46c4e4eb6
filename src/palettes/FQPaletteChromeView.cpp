/*
 * Builds the frame around a palette's content and the panel that holds it. makeChromedPalettePanel
 * creates the panel, puts the chrome in it and sets size and frame name; the chrome's constructor
 * stacks the drag row, title bar and content in one column. The resize grip floats over that
 * column and changes the geometry of the window it sits in. Closing and the options menu are left
 * to callbacks from the set-up.
 */
#include "palettes/FQPaletteChromeView.h"

#include "palettes/FQPaletteContainerVC.h"
#include "palettes/FQPalettePanel.h"
#include "palettes/PaletteStyle.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace fq {

namespace {

// A plain widget filled with one colour.
class FilledView : public QWidget
{
public:
    FilledView(const QColor &colour, QWidget *parent)
        : QWidget(parent)
        , m_colour(colour)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), m_colour); }

private:
    QColor m_colour;
};

} // namespace

QWidget *makeChromeSeparator(QWidget *parent)
{
    auto *separator = new FilledView(QColor::fromRgbF(1, 1, 1, 0.1f), parent);
    separator->setFixedHeight(1);
    return separator;
}

FQPaletteChromeLabel::FQPaletteChromeLabel(const QString &text, QWidget *parent)
    : FQPaletteLabel(text, parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FQPaletteDragStrip::paintEvent(QPaintEvent *)
{
    if (width() <= 0)
        return;
    QPainter painter(this);
    // The grooves together cover 5 points, from top to top + 5, so half of that is taken off the
    // middle: at height 10 they run from 2.5 to 7.5.
    const double top = height() / 2.0 - 2.5;
    const QColor groove = paletteLabelColor(0.35);
    const QColor highlight = QColor::fromRgbF(1, 1, 1, 0.18f);
    // Two engraved grooves three points apart: a highlight row above a dark one.
    for (double row : { top, top + 3 }) {
        painter.fillRect(QRectF(0, row, width(), 1), highlight);
        painter.fillRect(QRectF(0, row + 1, width(), 1), groove);
    }
}

FQPaletteCloseButton::FQPaletteCloseButton(QWidget *parent)
    : FQPaletteSymbolButton(QStringLiteral("xmark"), 7, paletteSecondaryLabelColor(),
          QStringLiteral("Close"), parent)
{
    setFixedSize(10, 10);
}

FQPaletteOptionsButton::FQPaletteOptionsButton(QWidget *parent)
    : FQPaletteSymbolButton(QStringLiteral("line.3.horizontal"), 9, paletteSecondaryLabelColor(),
          QStringLiteral("Options"), parent)
{
    setFixedSize(22, 15);
}

FQPaletteResizeGrip::FQPaletteResizeGrip(FQPaletteResize axes, QWidget *parent)
    : QWidget(parent)
    , m_axes(axes)
{
    setFixedSize(15, 15);
    // An axis set other than both or vertical alone gets the horizontal cursor.
    const bool both = axes.has(FQPaletteResize::horizontal) && axes.has(FQPaletteResize::vertical);
    setCursor(both ? Qt::CrossCursor
                   : axes.rawValue == FQPaletteResize::vertical ? Qt::SizeVerCursor : Qt::SizeHorCursor);
}

void FQPaletteResizeGrip::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Global coordinates are used here and in the moves because the grip travels with the corner
    // it drags, which would shift local positions under the pointer.
    m_grab = palette_geometry::gripGrab(QRectF(window()->geometry()), event->globalPosition());
}

void FQPaletteResizeGrip::mouseMoveEvent(QMouseEvent *event)
{
    QWidget *panel = window();
    // Stays empty when the panel has no screen, and the frame is then computed without a visible
    // area.
    std::optional<QRectF> visible;
    if (const QScreen *screen = panel->screen())
        visible = QRectF(screen->availableGeometry());
    const QRectF frame(panel->geometry());
    const QRectF next = palette_geometry::resizedFrame(frame, m_grab, event->globalPosition(), m_axes,
        QSizeF(panel->minimumSize()), visible);
    // Changes of half a point or less are skipped, so setGeometry is not called for moves that
    // leave the frame practically as it was.
    if (std::abs(next.height() - frame.height()) > 0.5 || std::abs(next.y() - frame.y()) > 0.5
        || std::abs(next.width() - frame.width()) > 0.5)
        panel->setGeometry(next.toRect());
}

void FQPaletteResizeGrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(paletteLabelColor(0.45), 1));
    const double w = width(), h = height();
    // Draws diagonals across the corner, 3 points in from the right and bottom edges. At the fixed
    // size of 15, a takes 4, 7.5 and 11, which makes three lines, the shortest from (12, 11) to
    // (11, 12).
    for (double a = 4; a <= w - 3; a += 3.5)
        painter.drawLine(QPointF(w - 3, h - a), QPointF(w - a, h - 3));
}

FQPaletteChromeView::FQPaletteChromeView(const QString &title, QWidget *content,
    FQPaletteResize resize, std::function<void()> closeCallback, QWidget *parent)
    : QWidget(parent)
    , onClose(std::move(closeCallback))
    , m_content(content)
{
    // The fixed rows below add up to 10 + 1 + 23 + 1 = 35 with no margins or spacing.
    // kHeaderHeight must change with them, since panel sizes are computed from it.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *topRow = new FQPaletteHeaderDragArea(this);
    topRow->setFixedHeight(10);
    auto *topLayout = new QHBoxLayout(topRow);
    topLayout->setContentsMargins(4, 0, 4, 0);
    topLayout->setSpacing(5);
    m_closeButton = new FQPaletteCloseButton(topRow);
    connect(m_closeButton, &QAbstractButton::clicked, this, &FQPaletteChromeView::closeClicked);
    topLayout->addWidget(m_closeButton, 0, Qt::AlignVCenter);
    auto *strip = new FQPaletteDragStrip(topRow);
    // The stretch factor gives the strip the width the close button leaves.
    topLayout->addWidget(strip, 1);
    column->addWidget(topRow);
    column->addWidget(makeChromeSeparator(this));

    auto *titleBar = new FQPaletteHeaderDragArea(this);
    titleBar->setFixedHeight(23);
    auto *titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(8, 0, 6, 0);
    titleLayout->setSpacing(4);
    m_title = new FQPaletteChromeLabel(title, titleBar);
    m_title->setFont(paletteFont(10, QFont::Medium));
    m_title->setTextColor(paletteSecondaryLabelColor());
    // A long title is cut short before anything else gives way.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleLayout->addWidget(m_title, 1, Qt::AlignVCenter);
    auto *options = new FQPaletteOptionsButton(titleBar);
    connect(options, &QAbstractButton::clicked, this, [this, options] { showOptionsMenu(options); });
    optionsButton = options;
    titleLayout->addWidget(options, 0, Qt::AlignVCenter);
    column->addWidget(titleBar);
    column->addWidget(makeChromeSeparator(this));

    // Without content a stretch takes the spare height, keeping the header rows at the top.
    if (content)
        column->addWidget(content, 1);
    else
        column->addStretch(1);

    if (!resize.isEmpty()) {
        // The grip is a child but not in the layout, so it can overlap the content; resizeEvent
        // places it.
        m_grip = new FQPaletteResizeGrip(resize, this);
        m_grip->raise();
    }
}

void FQPaletteChromeView::setMenuBuilder(MenuBuilder builder)
{
    m_menuBuilder = std::move(builder);
    // The button starts out visible, so a chrome without a menu needs one call with an empty
    // builder to hide it.
    if (optionsButton)
        optionsButton->setVisible(bool(m_menuBuilder));
}

void FQPaletteChromeView::closeClicked()
{
    // A callback replaces the default entirely: the window is then not closed here, and hiding it
    // is the callback's job.
    if (onClose) {
        onClose();
        return;
    }
    window()->close();
}

void FQPaletteChromeView::showOptionsMenu(QWidget *sender)
{
    if (!m_menuBuilder || !sender)
        return;
    std::unique_ptr<QMenu> menu = m_menuBuilder();
    if (!menu)
        return;
    // popup returns while the menu is still open, so the unique_ptr must let go of it afterwards;
    // from then on the menu deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(sender->mapToGlobal(QPoint(0, sender->height() + 3)));
    menu.release();
}

void FQPaletteChromeView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_grip) {
        // Pins the grip to the bottom-right corner: in a chrome of 300 by 200 the 15-point grip
        // goes to (285, 185). Raising it again keeps it above the content.
        m_grip->move(width() - m_grip->width(), height() - m_grip->height());
        m_grip->raise();
    }
}

FQPalettePanel *makeChromedPalettePanel(ChromedPaletteSetup setup)
{
    // The caller takes ownership of the returned panel, as FQGradingPalette does with its
    // unique_ptr.
    auto *panel = new FQPalettePanel;
    panel->setWindowTitle(setup.title);
    panel->setMinimumSize(setup.minimumSize);
    panel->onCloseRequested = std::move(setup.onCloseRequested);
    auto *chrome = new FQPaletteChromeView(
        setup.title, setup.content, setup.resize, std::move(setup.onClose));
    // Called even with an empty builder, which is what hides the options button.
    chrome->setMenuBuilder(std::move(setup.menuBuilder));
    panel->paletteChrome = chrome;
    panel->setContentView(new FQPaletteContainerVC(chrome));
    // The content size leaves out the header, so content of 460 by 250 makes a panel of 460 by
    // 285.
    panel->resize(setup.contentSize.width(), setup.contentSize.height() + FQPaletteChromeView::kHeaderHeight);
    // Comes after the resize so that a saved frame replaces the default size and not the other way
    // round.
    panel->setFrameAutosaveName(setup.autosaveName);
    return panel;
}

} // namespace fq
