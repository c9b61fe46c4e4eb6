// Sidebar rows; see SidebarRows.h.
#include "sidebar/SidebarRows.h"
#include "platform/ui/PlainToolTip.h"

#include "platform/ui/Symbols.h"
#include "sharing/FolderThumbMirror.h"
#include "sidebar/ChromeText.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

// Builds the sidebar's rows out of labels and custom painting. What a caller sets is kept in
// members and pushed to the child labels, while backgrounds and thumbnails are drawn from the same
// members in paintEvent, so a setter that affects painting also calls update(). Clicks leave the
// rows as signals: the section header flips its own state first, whereas group and folder rows
// just report the tap and wait for the owner to set the selection. Folder mosaics are pulled from
// the mirror again whenever its version changes.
QColor secondaryColour(const QWidget *widget)
{
    return widget->palette().color(QPalette::PlaceholderText);
}

// Plain text format is set because names come from outside; QLabel's default would guess and could
// render a name as markup.
QLabel *plainLabel(QWidget *parent, int pointSize, QFont::Weight weight)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

// Changes a copy of the label's own palette, so the other roles keep their values; WindowText is
// the role QLabel draws its text with.
void setLabelColour(QLabel *label, const QColor &colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QPixmap symbolPixmap(const QString &name, const QColor &colour, int side)
{
    return Symbols::icon(name, colour, side).pixmap(side, side);
}

} // namespace

QColor sidebarSelectionColour()
{
    // In 8-bit terms this is 198, 102, 51, as 0.4 * 255 = 102 and 0.2 * 255 = 51.
    return QColor::fromRgbF(198.0f / 255.0f, 0.4f, 0.2f, 1.0f);
}

SidebarSectionHeader::SidebarSectionHeader(const QString &symbol, const QString &title,
    QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(6);
    // Stays blank until refresh() at the end of the constructor gives it the chevron for the
    // initial state.
    m_chevron = new QLabel(this);
    auto *icon = new QLabel(this);
    icon->setPixmap(symbolPixmap(symbol, secondaryColour(this), 10));
    QLabel *titleLabel = plainLabel(this, 11, QFont::DemiBold);
    titleLabel->setText(title);
    setLabelColour(titleLabel, secondaryColour(this));
    m_count = plainLabel(this, 10, QFont::Normal);
    setLabelColour(m_count, secondaryColour(this));
    layout->addWidget(m_chevron);
    layout->addWidget(icon);
    layout->addWidget(titleLabel);
    layout->addStretch(1);
    layout->addWidget(m_count);
    setCursor(Qt::PointingHandCursor);
    refresh();
}

void SidebarSectionHeader::setCount(qint64 count)
{
    // The fq:: is needed: inside this class the plain name finds the member countText(), which
    // takes no argument and hides the free function.
    m_count->setText(fq::countText(count));
}

// Does not emit expandedChanged, unlike a click, so an owner can restore a state, or call this
// from its own slot, without setting off another round.
void SidebarSectionHeader::setExpanded(bool expanded)
{
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    refresh();
}

QString SidebarSectionHeader::chevronSymbol() const
{
    return m_expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
}

QString SidebarSectionHeader::countText() const
{
    // Reads back the formatted text, which is empty until setCount has run.
    return m_count->text();
}

void SidebarSectionHeader::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // State and chevron change before the signal goes out, so a slot that asks isExpanded() gets
    // the new value.
    m_expanded = !m_expanded;
    refresh();
    Q_EMIT expandedChanged(m_expanded);
}

void SidebarSectionHeader::refresh()
{
    m_chevron->setPixmap(symbolPixmap(chevronSymbol(), secondaryColour(this), 9));
}

// m_name keeps the full name because the label holds a shortened copy; the tooltip shows the whole
// name when the label can't.
SidebarGroupRow::SidebarGroupRow(const QString &symbol, const QString &name, qint64 count,
    QWidget *parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_name(name)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 6, 14, 4);
    layout->setSpacing(6);
    m_icon = new QLabel(this);
    m_nameLabel = plainLabel(this, 11, QFont::DemiBold);
    m_nameLabel->setToolTip(plainToolTip(name));
    m_count = plainLabel(this, 10, QFont::Normal);
    m_count->setText(countText(count));
    layout->addWidget(m_icon);
    // The stretch of 1 gives the name label the width left over by the icon and count, and
    // refresh() shortens the name to that width.
    layout->addWidget(m_nameLabel, 1);
    layout->addWidget(m_count);
    // The row has not been laid out yet, so the name is fitted to a provisional width here and
    // fitted again in resizeEvent.
    refresh();
}

void SidebarGroupRow::setSelected(bool selected)
{
    m_selected = selected;
    refresh();
    // refresh() touches just the labels; the selection background comes from paintEvent and needs
    // its own repaint.
    update();
}

void SidebarGroupRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        Q_EMIT tapped();
}

void SidebarGroupRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The label's width follows the row's, so the name has to be shortened afresh from m_name.
    refresh();
}

void SidebarGroupRow::paintEvent(QPaintEvent *)
{
    if (!m_selected)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Inset by 8 at the sides and 2 at the top, flush at the bottom: a row of 200 by 26 gets a
    // fill from x 8 to 192 and y 2 to 26.
    path.addRoundedRect(QRectF(rect()).adjusted(8, 2, -8, 0), 14, 14);
    painter.fillPath(path, sidebarSelectionColour());
}

void SidebarGroupRow::refresh()
{
    // Selected content turns black to stand out from the selection fill, with the count at
    // 153/255, or 60 %, opacity so it stays weaker than the name.
    const QColor content = m_selected ? QColor(Qt::black) : secondaryColour(this);
    QColor count = m_selected ? QColor(0, 0, 0, 153) : secondaryColour(this);
    m_icon->setPixmap(symbolPixmap(m_symbol, content, 10));
    setLabelColour(m_nameLabel, content);
    setLabelColour(m_count, count);
    // Long names lose their middle, keeping the start and the end.
    const int available = std::max(20, m_nameLabel->width());
    // Measures from m_name and not from the label's current text, so a widened row gets back the
    // letters it lost. The floor of 20 keeps a usable width when the label is still tiny or has
    // none.
    m_nameLabel->setText(
        m_nameLabel->fontMetrics().elidedText(m_name, Qt::ElideMiddle, available));
}

SidebarThumbnail::SidebarThumbnail(int side, QWidget *parent)
    : QWidget(parent)
    , m_side(side)
{
    // paintEvent computes from m_side and not from the widget's size, so the two must stay equal.
    setFixedSize(side, side);
}

// A null image is valid input and brings the fallback symbol back.
void SidebarThumbnail::setImage(const QImage &image)
{
    m_image = image;
    update();
}

// Can be set at any time; the symbol is kept while an image covers it and shows once the image is
// null.
void SidebarThumbnail::setFallback(const QString &symbol, const QColor &colour)
{
    m_symbol = symbol;
    m_colour = colour;
    update();
}

FolderMirrorThumbnailView::FolderMirrorThumbnailView(FolderThumbMirror &mirror, const QUuid &folderID, int side, QWidget *parent)
    : SidebarThumbnail(side, parent)
    , m_mirror(mirror)
    , m_folderID(folderID)
{
    connect(&m_mirror, &FolderThumbMirror::versionChanged, this, &FolderMirrorThumbnailView::reload);
    // The signal tells of later changes, so a mosaic the mirror already holds has to be fetched
    // here.
    reload();
}

void FolderMirrorThumbnailView::reload()
{
    // Runs on a version change whichever folder it concerned, and looks up this view's own one. No
    // mosaic becomes a null image, which makes paintEvent draw the fallback.
    setImage(m_mirror.image(m_folderID).value_or(QImage()));
}

void SidebarThumbnail::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The half-pixel offset centres the 1-pixel outline on pixel centres: for a side of 40 the
    // path runs from 0.5 to 39.5 and the stroke covers 0 to 40 exactly. The corner radius is then
    // 40 * 0.18 = 7.2.
    const QRectF square(0.5, 0.5, m_side - 1, m_side - 1);
    const double radius = m_side * 0.18;
    QPainterPath path;
    path.addRoundedRect(square, radius, radius);
    // A dark plate at 71/255, about 28 %, lies under the picture and shows through transparent
    // parts and around the symbol.
    painter.fillPath(path, QColor(0, 0, 0, 71));
    // The saved state is restored before the outline is drawn; with the clip still set, the outer
    // half of the stroke would be cut off.
    painter.save();
    painter.setClipPath(path);
    if (!m_image.isNull()) {
        // Aspect fill: the image covers the square, centred.
        const QSizeF scaled = QSizeF(m_image.size()).scaled(square.size(), Qt::KeepAspectRatioByExpanding);
        // The target may reach past the square, and the clip trims it. With a side of 40, a 300 by
        // 200 image scales to 58.5 by 39, so 9.75 is hidden at the left and at the right.
        const QRectF target(square.center().x() - scaled.width() / 2,
            square.center().y() - scaled.height() / 2, scaled.width(), scaled.height());
        painter.drawImage(target, m_image);
    } else if (!m_symbol.isEmpty()) {
        // A side of 40 gives a symbol of 16 by 16, centred. With neither image nor symbol, just
        // the plate and outline remain.
        const double side = m_side * 0.4;
        Symbols::paint(painter,
            QRectF(square.center().x() - side / 2, square.center().y() - side / 2, side, side),
            m_symbol, m_colour);
    }
    painter.restore();
    painter.setPen(QPen(QColor(255, 255, 255, 31), 1));
    painter.drawPath(path);
}

// Either widget may be null and is then left out. Those given are reparented to the body, which
// deletes them along with itself.
SidebarFolderRow::SidebarFolderRow(QWidget *thumbnail, QWidget *accessory, QWidget *parent)
    : QWidget(parent)
{
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The contents sit in a separate body so that dimming can fade them alone; the row's
    // background is painted by the row itself and keeps full strength.
    m_body = new QWidget(this);
    auto *layout = new QHBoxLayout(m_body);
    layout->setContentsMargins(8, 5, 8, 5);
    layout->setSpacing(10);
    if (thumbnail) {
        thumbnail->setParent(m_body);
        layout->addWidget(thumbnail);
    }
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = plainLabel(m_body, 12, QFont::Medium);
    m_title->setTextFormat(Qt::RichText); // built from escaped runs only, see setContent
    m_subtitle = plainLabel(m_body, 10, QFont::Normal);
    // Equal stretches above and below keep the texts centred vertically, also when the subtitle is
    // hidden and the title stands alone.
    texts->addStretch(1);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    texts->addStretch(1);
    layout->addLayout(texts, 1);
    layout->addSpacing(4);
    if (accessory) {
        accessory->setParent(m_body);
        layout->addWidget(accessory);
    }
    outer->addWidget(m_body);
    setCursor(Qt::PointingHandCursor);
}

void SidebarFolderRow::setContent(const SidebarFolderRowContent &content)
{
    m_content = content;
    const QColor titleColour =
        content.isSelected ? QColor(Qt::black) : palette().color(QPalette::WindowText);
    // The alpha has to survive the trip into the markup, hence HexArgb below: black at 140 is
    // written as #8c000000.
    const QColor extensionColour =
        content.isSelected ? QColor(0, 0, 0, 140) : secondaryColour(this);
    // Two runs of outside text in two colours: both escaped, so no name is read as markup.
    QString title = QStringLiteral("<span style=\"color:%1\">%2</span>")
                        .arg(titleColour.name(QColor::HexArgb), content.title.toHtmlEscaped());
    // The two-argument arg() fills both places in one pass, so a name that contains "%1" stays as
    // it is; chained calls would replace it with the next value.
    if (!content.titleExtension.isEmpty())
        title += QStringLiteral("<span style=\"color:%1\">%2</span>")
                     .arg(extensionColour.name(QColor::HexArgb),
                         content.titleExtension.toHtmlEscaped());
    m_title->setText(title);
    // No subtitle removes the line from the layout, while an empty string that is present keeps
    // its line.
    m_subtitle->setVisible(content.subtitle.has_value());
    m_subtitle->setText(content.subtitle.value_or(QString()));
    m_subtitle->setToolTip(plainToolTip(content.subtitleHelp));
    setLabelColour(m_subtitle, content.isSelected ? QColor(0, 0, 0, 153) : secondaryColour(this));
    setToolTip(plainToolTip(content.tooltip));
    if (content.isDimmed) {
        // A fresh effect per call does not pile up: setGraphicsEffect takes ownership and deletes
        // the one installed before, and passing null removes it.
        auto *effect = new QGraphicsOpacityEffect(m_body);
        effect->setOpacity(0.45);
        m_body->setGraphicsEffect(effect);
    } else {
        m_body->setGraphicsEffect(nullptr);
    }
    // Repaints the row's own background, which depends on isSelected.
    update();
}

QString SidebarFolderRow::titleText() const
{
    // Taken from the content, since the label's text is markup with escaped characters.
    return m_content.title + m_content.titleExtension;
}

QString SidebarFolderRow::subtitleText() const
{
    return m_content.subtitle.value_or(QString());
}

void SidebarFolderRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        Q_EMIT tapped();
    // QWidget's handler ignores the event, so the press also travels on to the parent after the
    // tap is reported.
    QWidget::mousePressEvent(event);
}

void SidebarFolderRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 14, 14);
    // Unlike the group row, an unselected folder row is filled too, with the palette's base
    // colour.
    painter.fillPath(path, m_content.isSelected ? sidebarSelectionColour()
                                                : palette().color(QPalette::Base));
}

} // namespace fq
