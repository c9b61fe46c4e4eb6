// The thumbnail-work pill; see CacheStatusPill.h.
#include "inspector/CacheStatusPill.h"

#include "platform/ui/Symbols.h"

#include <QtCore/QEvent>
#include <QtGui/QFontDatabase>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

namespace fq {

namespace {

// Paints a small pill that reports thumbnail work: a green check mark when idle, a spinner with
// the current item and the counts when active. setState replaces the whole state and starts or
// stops the spinner timer, while an event filter on the parent drops the texts when the parent
// gets narrow. sizeHint and paintEvent lay out the same pieces from the same constants and fonts,
// so a change to one must be matched in the other.
constexpr int pillPadding = 8;
constexpr int pillSpacing = 6;
constexpr int spinnerSide = 12;
constexpr int currentTextMaxWidth = 180;

QFont cachePillMonoFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(10);
    return font;
}

QFont cachePillCaptionFont()
{
    QFont font;
    font.setPointSizeF(10);
    return font;
}

QString cachePillIdleText()
{
    return CacheStatusPill::tr("Cache OK");
}

} // namespace

QString CacheStatusPillState::currentText() const
{
    return current.value_or(QStringLiteral("…"));
}

QString CacheStatusPillState::countsText() const
{
    // With 3 queued, 5 completed and 2 failed this reads "3 queued · 5 done · 2 failed"; without
    // failures the last part is left out.
    QString text = CacheStatusPill::tr("%1 queued · %2 done").arg(queued).arg(completed);
    if (failed >= 1)
        text += CacheStatusPill::tr(" · %1 failed").arg(failed);
    return text;
}

QString CacheStatusPillState::toolTip() const
{
    if (!isActive())
        return CacheStatusPill::tr("Thumbnail generation status (details in Show Log)");
    // One two-argument arg call replaces both markers in a single pass, so a current item whose
    // name contains %2 stays intact; chained calls would put the counts into it.
    return CacheStatusPill::tr("Thumbnail generation: %1 — %2 (details in Show Log)").arg(currentText(), countsText());
}

CacheStatusPill::CacheStatusPill(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CacheStatusPill"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(m_state.toolTip());
    if (parent) {
        parent->installEventFilter(this);
        m_compact = parent->width() < compactBelowWidth;
    }
}

void CacheStatusPill::setState(const CacheStatusPillState &state)
{
    // Read before m_state is replaced. The timer restarts only when activity begins or ends, since
    // updates arriving faster than its 80 ms would otherwise keep resetting it and freeze the
    // spinner.
    const bool wasActive = m_state.isActive();
    m_state = state;
    setToolTip(m_state.toolTip());
    if (wasActive != m_state.isActive())
        restartSpinner();
    updateGeometry();
    update();
}

void CacheStatusPill::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    updateGeometry();
    update();
}

void CacheStatusPill::restartSpinner()
{
    if (m_spinnerTimer)
        killTimer(m_spinnerTimer);
    // Zero stands for no timer, so an idle pill is not repainted for the spinner.
    m_spinnerTimer = m_state.isActive() ? startTimer(80) : 0;
}

void CacheStatusPill::timerEvent(QTimerEvent *)
{
    m_spinnerStep = (m_spinnerStep + 1) % 12;
    update();
}

bool CacheStatusPill::eventFilter(QObject *watched, QEvent *event)
{
    // The parent already has its new width when it receives Resize. The base result returned below
    // is false, so the parent still handles the event.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setCompact(parentWidget()->width() < compactBelowWidth);
    return QWidget::eventFilter(watched, event);
}

QSize CacheStatusPill::sizeHint() const
{
    int width = pillPadding * 2 + spinnerSide;
    if (!m_compact) {
        if (m_state.isActive()) {
            const QFontMetrics mono(cachePillMonoFont());
            // A current text 250 wide counts as 180; with counts 150 wide the hint is 28 + 6 + 180
            // + 6 + 150 = 370, against 28 when compact.
            width += pillSpacing + std::min(currentTextMaxWidth, mono.horizontalAdvance(m_state.currentText()));
            width += pillSpacing + mono.horizontalAdvance(m_state.countsText());
        } else {
            width += pillSpacing + QFontMetrics(cachePillCaptionFont()).horizontalAdvance(cachePillIdleText());
        }
    }
    return { width, pillHeight };
}

void CacheStatusPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(pill, QColor(255, 255, 255, int(0.06 * 255)));
    const QRectF icon(pillPadding, (height() - spinnerSide) / 2.0, spinnerSide, spinnerSide);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    if (!m_state.isActive()) {
        Symbols::paint(painter, icon, QStringLiteral("checkmark.circle"), QColor(52, 199, 89));
        if (!m_compact) {
            painter.setFont(cachePillCaptionFont());
            painter.setPen(secondary);
            painter.drawText(QRectF(icon.right() + pillSpacing, 0, width(), height()),
                Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, cachePillIdleText());
        }
        return;
    }
    // The small spinner at 70 %: twelve spokes, the newest brightest.
    const QPointF centre = icon.center();
    const double radius = spinnerSide * 0.7 / 2.0;
    for (int spoke = 0; spoke < 12; ++spoke) {
        const double angle = spoke * M_PI / 6.0;
        QColor colour = palette().color(QPalette::WindowText);
        // Adding 12 keeps the remainder from going negative. At step 3, spoke 2 gives 11 and full
        // opacity while spoke 3 gives 0 and 0.15, so the bright spoke advances by one each tick,
        // clockwise from the top.
        colour.setAlphaF(0.15 + 0.85 * double((spoke - m_spinnerStep + 12) % 12) / 11.0);
        painter.setPen(QPen(colour, 1.2, Qt::SolidLine, Qt::RoundCap));
        const QPointF direction(std::sin(angle), -std::cos(angle));
        painter.drawLine(centre + direction * radius * 0.45, centre + direction * radius);
    }
    if (m_compact)
        return;
    painter.setFont(cachePillMonoFont());
    const QFontMetrics mono(cachePillMonoFont());
    const QString current = mono.elidedText(m_state.currentText(), Qt::ElideMiddle, currentTextMaxWidth);
    const double currentX = icon.right() + pillSpacing;
    // Taken from the unelided text and capped as in sizeHint, so the counts start where the hint
    // reserved room for them.
    const double currentWidth = std::min(currentTextMaxWidth, mono.horizontalAdvance(m_state.currentText()));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRectF(currentX, 0, currentWidth + 1, height()),
        Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, current);
    painter.setPen(secondary);
    painter.drawText(QRectF(currentX + currentWidth + pillSpacing, 0, width(), height()),
        Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_state.countsText());
}

} // namespace fq
