/*
 * Lays out the four wheels with their headers, the divider and the bottom bar, and keeps the bar
 * and the dimming in step with the model. Buttons act on the model alone; its changed signal then
 * runs modelChanged, which sets the enabled state, opacity, status text and Reset button afresh.
 * The root wraps the view and hands its base class a callback that closes a gesture still open.
 */
#include "palettes/ZUNOColorWheelsPaletteView.h"

#include "palettes/FQPaletteControls.h"
#include "palettes/FQPaletteLabel.h"
#include "palettes/FQPaletteSymbolButton.h"
#include "palettes/PaletteStyle.h"
#include "palettes/ZUNOColorWheelFace.h"
#include "palettes/ZUNOColorWheelsVM.h"

#include "platform/ui/Symbols.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

// In the model's wheel order, as are the columns; the index picks the title, the symbol and the
// wheel to edit.
const char *const kTitles[] = { "Dark", "Mid", "Light", "Global" };

QString headerSymbol(int index)
{
    return index == 2 ? QStringLiteral("sun.max") : QStringLiteral("circle.lefthalf.filled");
}

// A symbol drawn at a size, left-aligned in its box.
class SymbolLabel : public QWidget
{
public:
    SymbolLabel(const QString &symbol, double size, QWidget *parent)
        : QWidget(parent)
        , m_symbol(symbol)
        , m_size(size)
    {
        // As wide as the reset button at the header's other end, so the equal stretches between
        // them keep the title centred.
        setFixedSize(22, int(size) + 4);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Centres the symbol vertically: a size of 12 in a box 16 high starts at y 2.
        Symbols::paint(painter, QRectF(0, (height() - m_size) / 2, m_size, m_size), m_symbol, paletteGrey(0.55));
    }

private:
    QString m_symbol;
    double m_size;
};

class Divider : public QWidget
{
public:
    explicit Divider(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Two translucent fills, and their order counts: the black one lets 0.4 of what lies below
        // through, so the white adds only 0.04 to the final brightness.
        painter.fillRect(rect(), QColor::fromRgbF(1, 1, 1, 0.1f));
        painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.6f));
    }
};

} // namespace

ZUNOColorWheelColumn::ZUNOColorWheelColumn(ZUNOColorWheelsVM &model, int index, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_index(index)
    , m_face(new ZUNOColorWheelFace(model, index, this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(4);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(6, 2, 6, 0);
    header->setSpacing(2);
    header->addWidget(new SymbolLabel(headerSymbol(index), 12, this), 0, Qt::AlignVCenter);
    header->addStretch(1);
    auto *title = new FQPaletteLabel(QString::fromLatin1(kTitles[index]), this);
    title->setFont(paletteFont(13, QFont::Medium));
    title->setTextColor(paletteGrey(0.85));
    title->setAlignment(Qt::AlignCenter);
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    auto *reset = new FQPaletteSymbolButton(QStringLiteral("arrow.counterclockwise"), 12,
        paletteGrey(0.55), QStringLiteral("Reset this wheel"), this);
    reset->setFixedSize(22, 16);
    reset->setObjectName(QStringLiteral("zuno.colorwheels.resetwheel.%1").arg(index));
    // resetWheel pushes the change itself, so no push follows here, unlike the Reset button of the
    // whole palette.
    connect(reset, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->resetWheel(m_index);
    });
    m_resetButton = reset;
    header->addWidget(reset, 0, Qt::AlignVCenter);
    column->addLayout(header);
    column->addWidget(m_face, 0, Qt::AlignHCenter);
}

void ZUNOColorWheelColumn::mousePressEvent(QMouseEvent *event)
{
    // Handles presses on the header and margins, and those the face passes on; any press still
    // goes to the base class.
    if (m_model && event->button() == Qt::LeftButton)
        m_model->setActiveWheel(m_index);
    QWidget::mousePressEvent(event);
}

ZUNOColorWheelsPaletteView::ZUNOColorWheelsPaletteView(ZUNOColorWheelsVM &model, QWidget *parent)
    : QWidget(parent)
    , m_model(&model)
    , m_status(new FQPaletteLabel(QString(), this))
    , m_resetButton(new FQPaletteButton(QStringLiteral("Reset"), this))
    , m_dimming(new QGraphicsOpacityEffect(this))
{
    setFixedWidth(kWidth);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // The columns nearly fill the fixed width: 4 × 168 for the faces with their margins, 3 × 6
    // between them and 16 at the sides make 706 of 712, and the two stretches share the rest.
    auto *columns = new QHBoxLayout;
    columns->setContentsMargins(8, 8, 8, 6);
    columns->setSpacing(6);
    columns->addStretch(1);
    for (int i = 0; i < 4; ++i) {
        m_columns[std::size_t(i)] = new ZUNOColorWheelColumn(model, i, this);
        columns->addWidget(m_columns[std::size_t(i)], 0, Qt::AlignTop);
    }
    columns->addStretch(1);
    stack->addLayout(columns);
    stack->addWidget(new Divider(this));

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(10, 6, 10, 6);
    bar->setSpacing(8);
    m_status->setFont(paletteFont(10));
    m_status->setTextColor(paletteGrey(0.55));
    // The label's own width is ignored, so a long status note cannot demand more room than the bar
    // has left beside the button.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(m_status, 1, Qt::AlignVCenter);
    m_resetButton->setFont(paletteFont(11));
    m_resetButton->setObjectName(QStringLiteral("zuno.colorwheels.reset"));
    connect(m_resetButton, &QAbstractButton::clicked, this, [this] {
        if (!m_model)
            return;
        // resetAll only changes the model's values; without the push the owner would not hear of
        // them.
        m_model->resetAll();
        m_model->pushLive();
    });
    bar->addWidget(m_resetButton, 0, Qt::AlignVCenter);
    stack->addLayout(bar);

    setGraphicsEffect(m_dimming);
    connect(&model, &ZUNOColorWheelsVM::changed, this, &ZUNOColorWheelsPaletteView::modelChanged);
    // Runs once by hand, as the signal reports only later changes and the view must start in the
    // right state.
    modelChanged();
}

double ZUNOColorWheelsPaletteView::shownOpacity() const
{
    // The effect keeps its opacity value while switched off, but then has no influence on what is
    // drawn.
    return m_dimming->isEnabled() ? m_dimming->opacity() : 1.0;
}

void ZUNOColorWheelsPaletteView::modelChanged()
{
    if (!m_model)
        return;
    const bool usable = m_model->isPhoto();
    // Disabling the view disables all its children too, so the Reset button's own state, set
    // below, takes effect only while the view is usable.
    setEnabled(usable);
    m_dimming->setOpacity(usable ? 1.0 : 0.55);
    // An enabled effect renders the whole view on every change of any wheel.
    m_dimming->setEnabled(!usable);
    // The help line fills in whenever the model has nothing to report.
    m_status->setText(m_model->statusNote().isEmpty() ? kHelpLine : m_model->statusNote());
    m_resetButton->setEnabled(!m_model->isNeutral());
}

// The view is created without a parent and passed to the base class, which must have adopted it by
// the time findChild looks for it. The callback holds a guarded pointer and does nothing once the
// model is gone.
ZUNOColorWheelsPaletteRoot::ZUNOColorWheelsPaletteRoot(ZUNOColorWheelsVM &model, QWidget *parent)
    : FQPaletteRootView(new ZUNOColorWheelsPaletteView(model),
          [model = QPointer<ZUNOColorWheelsVM>(&model)] {
              if (model)
                  model->flushPendingCommit();
          },
          parent)
    , m_view(findChild<ZUNOColorWheelsPaletteView *>())
{
}

} // namespace fq
