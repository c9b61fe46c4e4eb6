// The indexing pill; see SearchStatusPill.h.
#include "window/SearchStatusPill.h"

#include "platform/ui/Symbols.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

namespace fq {

namespace {

// Turns the indexer's progress into a small pill with a symbol and a count. Each progressChanged
// signal makes the widget fetch the current progress, and SearchPillState::of() reduces it to
// visibility, phase, texts and symbol. The widget keeps that result in m_state, from which
// sizeHint() measures and paintEvent() draws, so both describe the same moment. A change of text
// or visibility asks the parent for a new layout, because the pill's width depends on it.
constexpr int padding = 8;
constexpr int spacing = 6;
constexpr int iconSide = 14;

// sizeHint() measures and paintEvent() draws with this one font; if they differed, the text would
// no longer match the width asked for.
QFont pillFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(10);
    return font;
}

} // namespace

// Metadata goes before vision: with 500 available, 120 done and 40 analysed the text is "indexed
// 120/500"; once done reaches 500 it becomes "analyzed 40/500", provided vision is enabled.
SearchPillState SearchPillState::of(const SearchIndexer::Progress &p, bool classifierAvailable)
{
    SearchPillState state;
    const qint64 metaLeft = p.available - p.done;
    const qint64 visionLeft = p.available - p.visionDone;
    state.available = p.available;
    // A paused indexer with work left still shows the pill, and so does a running one with nothing
    // left, which falls through to Idle below. The early return keeps the default state, so the
    // texts stay empty.
    if (p.total == 0 || (!p.isRunning && metaLeft <= 0 && (!p.visionEnabled || visionLeft <= 0)))
        return state;
    state.visible = true;
    if (metaLeft > 0) {
        state.phase = Phase::Metadata;
        state.count = p.done;
        state.symbol = QStringLiteral("magnifyingglass.circle");
    } else if (p.visionEnabled && visionLeft > 0) {
        state.phase = Phase::Vision;
        state.count = p.visionDone;
        state.symbol = QStringLiteral("eye.circle");
    } else {
        state.phase = Phase::Idle;
        state.count = p.done;
        state.symbol = QStringLiteral("magnifyingglass");
    }
    if (state.phase == Phase::Vision) {
        state.text = SearchStatusPill::tr("analyzed %1/%2").arg(state.count).arg(p.available);
        state.toolTip = SearchStatusPill::tr("On-device photo analysis: %1 of %2 photos looked at. It runs after the "
                                             "metadata pass, on thumbnails only, and stops while you are working; it "
                                             "can be turned off in Settings ▸ Search.")
                            .arg(state.count)
                            .arg(p.available);
        if (!classifierAvailable)
            state.toolTip += u' '
                + SearchStatusPill::tr("Objects and scenes are not recognised: this computer has no image classifier. "
                                       "Text in photos, faces and similar photos are found.");
    } else {
        state.text = SearchStatusPill::tr("indexed %1/%2").arg(state.count).arg(p.available);
        state.toolTip = SearchStatusPill::tr("Search index: %1 of %2 photos read. Indexing runs in the background and "
                                             "stops while you are working; it can be turned off in Settings ▸ Search.")
                            .arg(state.count)
                            .arg(p.available);
    }
    return state;
}

SearchStatusPill::SearchStatusPill(SearchIndexer &indexer, bool classifies, bool compact, QWidget *parent)
    : QWidget(parent)
    , m_indexer(indexer)
    , m_classifies(classifies)
    , m_compact(compact)
{
    setObjectName(QStringLiteral("SearchStatusPill"));
    // Passing this as the context ends the connection when the pill is destroyed.
    connect(&indexer, &SearchIndexer::progressChanged, this, [this] { update(m_indexer.progress()); });
    update(indexer.progress());
}

void SearchStatusPill::update(const SearchIndexer::Progress &progress)
{
    m_state = SearchPillState::of(progress, m_classifies);
    setToolTip(m_state.toolTip);
    setVisible(m_state.visible);
    updateGeometry();
    // Qualified because the update() declared in this class hides QWidget's repaint call of the
    // same name.
    QWidget::update();
}

QSize SearchStatusPill::sizeHint() const
{
    // Compact is 8 + 14 + 8 = 30 wide; otherwise the gap of 6 and the text's width are added.
    int width = padding * 2 + iconSide;
    if (!m_compact)
        width += spacing + QFontMetrics(pillFont()).horizontalAdvance(m_state.text);
    return { width, pillHeight };
}

void SearchStatusPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(pill, QColor(255, 255, 255, int(0.06 * 255)));
    const bool busy = m_state.phase != SearchPillState::Phase::Idle;
    const QColor tint = busy ? QColor(255, 149, 0) : palette().color(QPalette::PlaceholderText);
    const QRectF icon(padding, (height() - iconSide) / 2.0, iconSide, iconSide);
    // The ".circle" symbols are their plain symbol in a ring.
    const bool ringed = m_state.symbol.endsWith(QStringLiteral(".circle"));
    // The suffix ".circle" has 7 characters, so "eye.circle" leaves "eye".
    const QString symbol = ringed ? m_state.symbol.chopped(7) : m_state.symbol;
    if (ringed) {
        painter.setPen(QPen(tint, 1.2));
        // Half the pen's width of 1.2 is taken off each side so the stroke stays inside the icon
        // square; the symbol within the ring gets 14 - 2 * 3.5 = 7 pixels.
        painter.drawEllipse(icon.adjusted(0.6, 0.6, -0.6, -0.6));
        Symbols::paint(painter, icon.adjusted(3.5, 3.5, -3.5, -3.5), symbol, tint);
    } else {
        Symbols::paint(painter, icon, symbol, tint);
    }
    if (m_compact)
        return;
    painter.setFont(pillFont());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(QRectF(icon.right() + spacing, 0, width() - icon.right() - spacing, height()),
        Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_state.text);
}

} // namespace fq
