// The floating feedback button; see ZUNOFeedbackChatButton.h.
#include "feedbackwindows/ZUNOFeedbackChatButton.h"

#include "feedback/ZUNOFeedbackChatVM.h"
#include "feedbackwindows/ZUNOFeedbackPaletteController.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/Symbols.h"

#include <QtCore/QEvent>
#include <QtCore/QMimeData>
#include <QtGui/QDragEnterEvent>
#include <QtCore/QRegularExpression>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>

namespace fq {

namespace {

// Paints a round button and turns the mouse gestures on it into a click or a move. Press, moves
// and release become distances from the press point, which go to dragChanged and dragEnded; a
// movable button travels once a small threshold is passed, and its offset is stored when the drag
// ends. The offset counts from the parent's lower-right corner, so once clamped it is zero or
// negative on both axes, and place() turns it into a widget position. Dropped items take another
// path, through a handler that answers whether it took them.
constexpr double padding = 14;
constexpr double bubble = 44;
// Matters for a fixed button only: a movable one is already being dragged beyond 3 points, so a
// release at 3.5 is a click on the first and the end of a move on the second.
constexpr double clickSlop = 4;
constexpr double dragThreshold = 3;

} // namespace

ZUNOFeedbackChatButton::ZUNOFeedbackChatButton(bool movable, QWidget *parent)
    : QWidget(parent)
    , m_movable(movable)
    , m_offset(parseOffset(Defaults::shared().string(offsetKey)))
    , m_toggle([] { ZUNOFeedbackPaletteController::shared().toggle(); })
    , m_drop([](const QMimeData &data) {
        // A refused drop leaves the palette as it was; it opens only when the model took
        // something.
        if (!ZUNOFeedbackChatVM::shared().acceptDrop(data))
            return false;
        ZUNOFeedbackPaletteController::shared().open();
        return true;
    })
{
    setAcceptDrops(true);
    setObjectName(QStringLiteral("FeedbackChatButton"));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
    setToolTip(movable ? QStringLiteral("Write Feedback (drag to move)") : QStringLiteral("Write Feedback"));
    setAccessibleName(QStringLiteral("Write Feedback"));
    setCursor(Qt::PointingHandCursor);
    if (parent && movable) {
        // The parent's resizes arrive through this filter; without it the button would stay put
        // and lose its corner when the window changes size.
        parent->installEventFilter(this);
        place();
    }
}

// Limits each axis to the range from -(container - side) to 0. In a container 400 wide, x runs
// from -328 to 0: -500 becomes -328, and 20 becomes 0. An axis shorter than the button gives 0,
// and a fixed button or a missing container gives the home corner.
QPointF ZUNOFeedbackChatButton::clampedOffset(QPointF offset, bool movable, std::optional<QSizeF> container)
{
    if (!movable || !container)
        return {};
    const double w = container->width();
    const double h = container->height();
    const double x = w >= side ? std::min(0.0, std::max(-(w - side), offset.x())) : 0.0;
    const double y = h >= side ? std::min(0.0, std::max(-(h - side), offset.y())) : 0.0;
    return { x, y };
}

// Writes up to 15 significant digits with a point as decimal sign in every locale, so that
// parseOffset can read the text back.
QString ZUNOFeedbackChatButton::offsetText(QPointF offset)
{
    return QStringLiteral("{%1, %2}")
        .arg(QString::number(offset.x(), 'g', 15), QString::number(offset.y(), 'g', 15));
}

QPointF ZUNOFeedbackChatButton::parseOffset(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^\\{\\s*([-+0-9.eE]+)\\s*,\\s*([-+0-9.eE]+)\\s*\\}$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch())
        return {};
    bool okX = false;
    bool okY = false;
    const double x = match.captured(1).toDouble(&okX);
    const double y = match.captured(2).toDouble(&okY);
    if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y))
        return {};
    return { x, y };
}

// Gets a zero translation at the press and the whole distance from the press at each move. A fixed
// button only takes on its pressed look here.
void ZUNOFeedbackChatButton::dragChanged(QPointF translation)
{
    m_pressed = true;
    update();
    if (!m_movable)
        return;
    if (!m_dragOrigin) {
        // The larger axis counts, not the diagonal: (3, 3) is not yet a drag, (4, 0) is.
        if (std::max(std::abs(translation.x()), std::abs(translation.y())) <= dragThreshold)
            return;
        m_dragOrigin = m_offset;
    }
    // Added to the offset from the start of the drag, because translations count from the press;
    // adding them to the current offset would make the button outrun the pointer. The sum may
    // leave the allowed range, as place() clamps what is shown.
    m_offset = *m_dragOrigin + translation;
    place();
}

// Tells a click from a move by whether dragChanged ever set an origin; only a move is stored.
void ZUNOFeedbackChatButton::dragEnded(QPointF translation)
{
    m_pressed = false;
    update();
    if (!m_dragOrigin) {
        if (std::max(std::abs(translation.x()), std::abs(translation.y())) <= clickSlop && m_toggle)
            m_toggle();
        return;
    }
    m_dragOrigin.reset();
    const std::optional<QSizeF> container
        = parentWidget() ? std::optional<QSizeF>(QSizeF(parentWidget()->size())) : std::nullopt;
    // Stored clamped, or a pull past the edge would remain as distance that the next drag has to
    // undo first.
    m_offset = clampedOffset(m_offset, m_movable, container);
    Defaults::shared().setValue(offsetKey, offsetText(m_offset));
    place();
}

// In a container 800 wide an offset of -100 gives x = 800 - 72 - 100 = 628. m_offset itself stays
// unclamped here, so a button pushed inwards by a small window returns to its place when the
// window grows.
void ZUNOFeedbackChatButton::place()
{
    if (!m_movable || !parentWidget())
        return;
    const QSizeF container(parentWidget()->size());
    const QPointF shown = clampedOffset(m_offset, true, container);
    move(int(container.width() - side + shown.x()), int(container.height() - side + shown.y()));
}

bool ZUNOFeedbackChatButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void ZUNOFeedbackChatButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(side / 2.0, side / 2.0);
    // With the origin in the centre, the pressed scale shrinks the bubble around its middle.
    painter.translate(centre);
    if (m_pressed)
        painter.scale(0.94, 0.94);
    const QRectF circle(-bubble / 2, -bubble / 2, bubble, bubble);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 102));
    painter.drawEllipse(circle.translated(0, 2));
    painter.setBrush(QColor(10, 132, 255));
    painter.drawEllipse(circle);
    if (m_hovering) {
        painter.setBrush(QColor(255, 255, 255, 41));
        painter.drawEllipse(circle);
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, 89), 1));
    // Half the width of the pen, which keeps the rim inside the bubble.
    painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    if (m_dropTargeted) {
        painter.setPen(QPen(Qt::white, 2));
        painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
    Symbols::paint(painter, QRectF(-11, -11, 22, 22), QStringLiteral("bubble.left"), Qt::white);
}

void ZUNOFeedbackChatButton::mousePressEvent(QMouseEvent *event)
{
    // Global coordinates, because the widget moves under the pointer during a drag and local ones
    // would shift with it.
    m_pressPosition = event->globalPosition();
    dragChanged({});
}

void ZUNOFeedbackChatButton::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        dragChanged(event->globalPosition() - m_pressPosition);
}

void ZUNOFeedbackChatButton::mouseReleaseEvent(QMouseEvent *event)
{
    dragEnded(event->globalPosition() - m_pressPosition);
}

void ZUNOFeedbackChatButton::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    update();
    QWidget::enterEvent(event);
}

void ZUNOFeedbackChatButton::leaveEvent(QEvent *event)
{
    m_hovering = false;
    update();
    QWidget::leaveEvent(event);
}

void ZUNOFeedbackChatButton::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData &data = *event->mimeData();
    if (!data.hasFormat(QStringLiteral("image/svg+xml")) && !data.hasUrls() && !data.hasImage())
        return;
    event->acceptProposedAction();
    m_dropTargeted = true;
    update();
}

void ZUNOFeedbackChatButton::dragLeaveEvent(QDragLeaveEvent *)
{
    m_dropTargeted = false;
    update();
}

void ZUNOFeedbackChatButton::dropEvent(QDropEvent *event)
{
    m_dropTargeted = false;
    update();
    if (m_drop && m_drop(*event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

} // namespace fq
