// The inspector's shared building blocks; see InspectorWidgets.h.
#include "inspector/InspectorWidgets.h"

#include "platform/ui/Symbols.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QImage>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace fq::inspector {

// Builds the small styled widgets that the inspector's tabs are put together from: labels, cards,
// rows, thumbnails, the scroll area and the empty state. The text helpers start from label() and
// then adjust its font or behaviour, so a change there reaches them too. The helpers keep no state
// of their own; a widget belongs to the parent passed in, and without one the caller must place or
// delete it. Colours are taken from the palette where possible so that the tabs follow the theme.
QLabel *label(const QString &text, QWidget *parent, qreal pointSize, Tone tone, bool monospace, bool bold)
{
    auto *result = new QLabel(text, parent);
    // File names and metadata are shown literally; with QLabel's automatic detection, text that
    // looks like markup would be rendered as rich text.
    result->setTextFormat(Qt::PlainText);
    QFont font = result->font();
    if (monospace) {
        font.setFamily(QStringLiteral("monospace"));
        // The hint lets Qt choose another fixed-width font when no family of that name is
        // installed.
        font.setStyleHint(QFont::Monospace);
    }
    // Size 0 means keep the default; setPointSizeF() accepts only sizes above zero.
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    font.setBold(bold);
    result->setFont(font);
    // A palette role rather than a fixed colour, so the label follows later palette changes.
    if (tone == Tone::Secondary)
        result->setForegroundRole(QPalette::PlaceholderText);
    if (tone == Tone::Accent) {
        QPalette palette = result->palette();
        palette.setColor(QPalette::WindowText, orange());
        result->setPalette(palette);
    }
    return result;
}

QLabel *selectableLabel(const QString &text, QWidget *parent, qreal pointSize, bool monospace)
{
    QLabel *result = label(text, parent, pointSize, Tone::Primary, monospace);
    result->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Long values grow downwards instead of forcing the panel wider.
    result->setWordWrap(true);
    return result;
}

// Constructing the layout with the card as its parent installs it, so whatever is added to the
// body ends up inside the card.
Card::Card(QColor fill, QWidget *parent)
    : QFrame(parent)
    , m_fill(fill)
    , m_body(new QVBoxLayout(this))
{
    m_body->setContentsMargins(10, 10, 10, 10);
    m_body->setSpacing(6);
    // Maximum makes the size hint the upper limit for the height, so a card does not swell when
    // its column has room to spare.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

// The rounded background goes first and the frame is drawn over it; child widgets are painted
// after both. The corners outside the path are left alone, so what lies behind the card shows
// there.
void Card::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, m_fill);
    QFrame::paintEvent(event);
}

// The colour is read at the time of the call. A Card keeps its own copy, so it retains that fill
// until it is created again.
QColor controlBackground(const QWidget *widget)
{
    return widget->palette().color(QPalette::AlternateBase);
}

QColor orange()
{
    return QColor(255, 149, 0);
}

QLabel *cardTitle(const QString &title, QWidget *parent)
{
    QLabel *result = label(title.toUpper(), parent, 10, Tone::Secondary, false, true);
    // The spacing is added to the font label() has already set, which keeps its size and weight.
    QFont font = result->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    result->setFont(font);
    return result;
}

QToolButton *disclosure(const QString &text, bool expanded, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setCheckable(true);
    // Set before the connection below exists, so the first title has to be written by hand.
    button->setChecked(expanded);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The text is captured by value because the button keeps using this function long after the
    // caller's string is gone.
    const auto title = [text](bool open) { return (open ? QStringLiteral("▾ ") : QStringLiteral("▸ ")) + text; };
    button->setText(title(expanded));
    QObject::connect(button, &QToolButton::toggled, button, [button, title](bool open) { button->setText(title(open)); });
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() - 1);
    button->setFont(font);
    button->setForegroundRole(QPalette::PlaceholderText);
    return button;
}

// Returns the row's layout along with its widget, so the caller can append buttons or other
// widgets after the texts.
TitledRow titledRow(const QString &title, qreal titleSize, const QString &subtitle, int padding, QWidget *parent)
{
    auto *line = new QWidget(parent);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, padding, 0, padding);
    row->setSpacing(8);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    QLabel *name = label(title, line, titleSize);
    QFont medium = name->font();
    medium.setWeight(QFont::Medium);
    name->setFont(medium);
    // Long names are cut at the panel's edge rather than widening the row.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(name);
    QLabel *details = label(subtitle, line, 10, Tone::Secondary);
    details->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(details);
    // The stretch gives the texts all the spare width and pushes whatever the caller adds to the
    // right edge.
    row->addLayout(texts, 1);
    return { line, row };
}

QLabel *roundedThumbnail(const QImage &image, int side, qreal radius, QWidget *parent)
{
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
    // Allocated in device pixels but drawn in logical ones: side 40 at ratio 2 makes an 80 by 80
    // pixmap, and the coordinates below still run from 0 to 40.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined contents, and the corners outside the clip are never painted, so
    // they must be made transparent first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
    painter.setClipPath(clip);
    // Without an image a translucent dark square of the same size takes its place, so the layout
    // does not move when a real thumbnail replaces it.
    if (image.isNull()) {
        painter.fillPath(clip, QColor(0, 0, 0, 71));
    } else {
        // Fill the square, cropping the longer side.
        const QSizeF scaled = QSizeF(image.size()).scaled(QSizeF(side, side), Qt::KeepAspectRatioByExpanding);
        // The negative offset centres the crop: a 300 by 200 image at side 40 scales to 60 by 40
        // and is drawn at x = -10, losing 10 on the left and on the right.
        painter.drawImage(QRectF((side - scaled.width()) / 2, (side - scaled.height()) / 2, scaled.width(), scaled.height()), image);
    }
    // The painter must release the pixmap before the label takes it.
    painter.end();
    auto *label = new QLabel(parent);
    label->setPixmap(pixmap);
    label->setFixedSize(side, side);
    return label;
}

// Widgets are deleted at once, not deferred, so this must not run inside a signal handler of a
// widget in the layout. Spacers and nested layouts have no widget and deleting null does nothing;
// widgets inside a nested layout are not deleted here and stay with their parent.
void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// The tab must not have a layout yet, because a widget accepts only one.
QScrollArea *fillWithScrollArea(QWidget *tab)
{
    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(tab);
    // The content follows the viewport's width, which is what makes word-wrapped labels wrap
    // instead of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(scroll);
    return scroll;
}

QWidget *emptyState(const QString &symbol, const QStringList &lines, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setSpacing(16);
    // This stretch and the one at the end share the spare height, which centres the block
    // vertically.
    column->addStretch(1);
    if (!symbol.isEmpty()) {
        auto *icon = new QLabel(box);
        icon->setPixmap(QPixmap::fromImage(Symbols::image(symbol, 48,
            box->palette().color(QPalette::PlaceholderText), box->devicePixelRatioF())));
        icon->setAlignment(Qt::AlignCenter);
        column->addWidget(icon);
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The first line is the message in the default size; the lines after it are smaller
        // explanations at 9 points.
        QLabel *line = label(lines[i], box, i == 0 ? 0 : 9, Tone::Secondary);
        line->setAlignment(Qt::AlignCenter);
        line->setWordWrap(true);
        column->addWidget(line);
    }
    column->addStretch(1);
    return box;
}

} // namespace fq::inspector
