// A tag row of the analysis card; see VisionTagRow.h.
#include "window/VisionTagRow.h"

#include "platform/ui/PlainToolTip.h"
#include "platform/ui/Symbols.h"

#include <QtGui/QFontDatabase>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include <algorithm>

namespace fq {

namespace {

constexpr int kLabelWidth = 130;
constexpr int kLabelMinimumWidth = 100;
constexpr int kValueWidth = 34;
constexpr int kMarkWidth = 10;
constexpr int kBarHeight = 6;

// The tag's name in its column, cut at the end when it does not fit. The column gives up some of
// its width only in the narrowest panel, so that the bar keeps a little.
class TagName : public QLabel
{
public:
    TagName(QString name, QWidget *parent)
        : QLabel(parent)
        , m_name(std::move(name))
    {
        setTextFormat(Qt::PlainText);
        QFont nameFont = font();
        nameFont.setPointSizeF(11);
        setFont(nameFont);
        setMinimumWidth(kLabelMinimumWidth);
        setMaximumWidth(kLabelWidth);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setText(m_name);
    }
    QSize sizeHint() const override { return { kLabelWidth, QLabel::sizeHint().height() }; }
    QSize minimumSizeHint() const override { return { kLabelMinimumWidth, QLabel::minimumSizeHint().height() }; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(m_name, Qt::ElideRight, width()));
    }

private:
    QString m_name;
};

// A track and, over it from the leading edge, the fill: both capsules.
class ConfidenceBar : public QWidget
{
public:
    ConfidenceBar(double confidence, QWidget *parent)
        : QWidget(parent)
        , m_confidence(confidence)
    {
        setFixedHeight(kBarHeight);
        setMinimumWidth(kBarHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const qreal radius = height() / 2.0;
        const QRectF track(0, 0, width(), height());
        painter.setBrush(QColor(255, 255, 255, 18));
        painter.drawRoundedRect(track, radius, radius);
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlphaF(0.55f);
        painter.setBrush(fill);
        const QRectF filled(0, 0, confidenceFillWidth(width(), m_confidence), height());
        painter.drawRoundedRect(filled, std::min(radius, filled.width() / 2), radius);
    }

private:
    double m_confidence;
};

} // namespace

qreal confidenceFillWidth(qreal trackWidth, double confidence)
{
    return std::clamp(trackWidth * std::clamp(confidence, 0.0, 1.0), std::min<qreal>(2, trackWidth), trackWidth);
}

VisionTagRow::VisionTagRow(const QString &label, double confidence, bool inSidecar, QWidget *parent)
    : QAbstractButton(parent)
    , m_label(label)
{
    setObjectName(QStringLiteral("VisionTagRow"));
    // Shown as typed: "&" is no keyboard mnemonic.
    setText(QString(label).replace(u'&', QStringLiteral("&&")));
    setToolTip(plainToolTip(tr("Search “%1”").arg(label)));
    setAttribute(Qt::WA_Hover);
    // A button keeps its preferred width by default; the row gives way to the panel instead.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 1, 0, 1);
    layout->setSpacing(6);

    layout->addWidget(new TagName(label, this));

    m_bar = new ConfidenceBar(confidence, this);
    layout->addWidget(m_bar, 1);

    m_value = new QLabel(QString::asprintf("%.2f", confidence), this);
    QFont valueFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    valueFont.setPointSizeF(10);
    m_value->setFont(valueFont);
    m_value->setFixedWidth(kValueWidth);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette secondary = m_value->palette();
    secondary.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
    m_value->setPalette(secondary);
    m_value->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(m_value);

    // The mark's column stays when there is no mark, so the values line up.
    auto *mark = new QLabel(this);
    mark->setFixedWidth(kMarkWidth);
    mark->setAlignment(Qt::AlignCenter);
    if (inSidecar) {
        QColor tint = palette().color(QPalette::Highlight);
        tint.setAlphaF(0.8f);
        mark->setPixmap(Symbols::icon(QStringLiteral("tag.fill"), tint, 8).pixmap(8, 8));
        mark->setToolTip(tr("Already written into the XMP sidecar"));
        m_mark = mark;
    } else {
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    layout->addWidget(mark);
}

QString VisionTagRow::valueText() const
{
    return m_value->text();
}

void VisionTagRow::paintEvent(QPaintEvent *)
{
    if (!isDown() && !underMouse())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, isDown() ? 26 : 12));
    painter.drawRoundedRect(QRectF(rect()), 4, 4);
}

} // namespace fq
