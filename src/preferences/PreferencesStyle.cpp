// The settings' look; see PreferencesStyle.h.
#include "preferences/PreferencesStyle.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QPainter>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

namespace fq {

// Supplies the colours, fonts, labels and layout pieces that the panes are built from. A pane puts
// its rows into PreferencesSection panels, and makePaneForm() wraps the finished content in a
// scrolling page that sizes it to the viewport. Colours are applied through palettes, not style
// sheets, so children go on inheriting the window's tint.
QColor settingsAccentColor()
{
    static const QColor accent = QColor::fromRgbF(1.0f, 0.7f, 0.0f, 1.0f);
    return accent;
}

QColor secondaryTextColor()
{
    // Read from the application's palette on each call, so the result follows the palette of that
    // moment; a widget already coloured keeps what it was given.
    QColor colour = QApplication::palette().color(QPalette::WindowText);
    colour.setAlphaF(0.55f);
    return colour;
}

QColor warningTextColor()
{
    return QColor(0xff, 0x9f, 0x0a);
}

QFont captionFont()
{
    QFont font = QApplication::font();
    // A 13 point font gives 11.5, a 9 point font gives 8 instead of 7.5. A font sized in pixels
    // reports -1 points and also ends at 8.
    font.setPointSizeF(std::max(8.0, font.pointSizeF() - 1.5));
    return font;
}

QFont headlineFont()
{
    QFont font = QApplication::font();
    font.setBold(true);
    return font;
}

QFont monospacedFont(qreal pointSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointSize);
    return font;
}

void setTextColour(QWidget *widget, const QColor &colour)
{
    // Labels draw with WindowText, text fields with Text and buttons with ButtonText; setting the
    // three lets one function serve them all.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

QLabel *makePlainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // By default a label guesses whether its text is rich text; here a path or report containing
    // tags is shown literally.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *makeCaption(const QString &text, const QColor &colour, QWidget *parent, bool wrap)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setFont(captionFont());
    label->setWordWrap(wrap);
    setTextColour(label, colour);
    return label;
}

QLabel *makeHelpText(const QString &text, QWidget *parent)
{
    return makeCaption(text, secondaryTextColor(), parent, /*wrap=*/true);
}

namespace {

// The section's rounded panel, painted rather than styled so that the window's palette (its
// accent colour) still reaches the controls inside.
class SectionPanel : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor window = palette().color(QPalette::Window);
        painter.setPen(QPen(window.lighter(140), 1));
        painter.setBrush(window.lighter(118));
        // The half pixel inset puts the one pixel outline on pixel centres: a width of 100 is
        // drawn from 0.5 to 99.5, and no side is clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

} // namespace

PreferencesSection::PreferencesSection(QWidget *parent, const QString &header)
    : QFrame(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);
    if (!header.isEmpty()) {
        QLabel *title = makePlainLabel(header, this);
        title->setFont(headlineFont());
        title->setContentsMargins(4, 0, 0, 0);
        outer->addWidget(title);
    }
    auto *panel = new SectionPanel(this);
    // Rows belong to the panel's layout, not to the frame's, so widgets created with the section
    // or pane as parent are moved under the panel when they are added.
    m_rows = new QVBoxLayout(panel);
    m_rows->setContentsMargins(12, 10, 12, 10);
    m_rows->setSpacing(8);
    outer->addWidget(panel);
}

void PreferencesSection::addRow(QWidget *row)
{
    m_rows->addWidget(row);
}

void PreferencesSection::addRow(QLayout *row)
{
    m_rows->addLayout(row);
}

void PreferencesSection::addDivider()
{
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    // A plain frame line is drawn in the WindowText colour, so changing that role colours the
    // divider.
    palette.setColor(QPalette::WindowText, secondaryTextColor());
    line->setPalette(palette);
    m_rows->addWidget(line);
}

void PreferencesSection::addLabeledRow(const QString &label, QWidget *value, bool alignTops)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    const Qt::Alignment vertical = alignTops ? Qt::AlignTop : Qt::AlignVCenter;
    row->addWidget(makePlainLabel(label, this), 0, vertical);
    // The stretch takes the spare width and pushes the value to the trailing edge.
    row->addStretch(1);
    row->addWidget(value, 0, vertical | Qt::AlignRight);
    m_rows->addLayout(row);
}

PreferencesSection *makeSingleSection(QWidget *pane)
{
    auto *layout = new QVBoxLayout(pane);
    auto *section = new PreferencesSection(pane);
    layout->addWidget(section);
    // Without this stretch the section would share in the pane's spare height.
    layout->addStretch(1);
    return section;
}

namespace {

// A pane's scrolling page. The content is as wide as the viewport and as tall as its layout needs
// at that width: wrapped help texts keep every line, which a resizable scroll area does not
// guarantee for labels whose height depends on their width.
class PaneForm : public QScrollArea
{
public:
    PaneForm(QWidget *content, QWidget *parent)
        : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        // The scroll area must not size the content itself; fitContent() does that.
        setWidgetResizable(false);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // The form's scrolling background is hidden: the window shows through.
        viewport()->setAutoFillBackground(false);
        content->setAutoFillBackground(false);
        setWidget(content);
        content->installEventFilter(this);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        fitContent();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A row that grows, shrinks or is hidden does not resize the viewport, so the layout
        // request is the only cue. The filter runs before the content handles the event, hence the
        // queued call: by then the layout has taken in the change.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            QMetaObject::invokeMethod(
                this, [this] { fitContent(); }, Qt::QueuedConnection);
        return QScrollArea::eventFilter(watched, event);
    }

private:
    void fitContent()
    {
        QWidget *content = widget();
        if (!content || !content->layout())
            return;
        // Leave room for the scroll bar whenever the content is taller than the page.
        int width = viewport()->width();
        int height = content->layout()->totalHeightForWidth(width);
        // When the bar is about to appear, its width is taken off first. In a 600 × 500 viewport,
        // content 700 tall with a 14 pixel bar is laid out at 586. A visible bar has already
        // narrowed the viewport and is not subtracted twice.
        if (height > viewport()->height() && !verticalScrollBar()->isVisible())
            width -= verticalScrollBar()->sizeHint().width();
        // Narrower text may wrap onto more lines, so the height is asked for again.
        height = content->layout()->totalHeightForWidth(width);
        // Short content is stretched to the viewport's height, and its layout distributes the
        // rest.
        content->resize(width, std::max(height, viewport()->height()));
    }
};

} // namespace

QScrollArea *makePaneForm(QWidget *content, QWidget *parent)
{
    return new PaneForm(content, parent);
}

} // namespace fq
