/*
 * Runs a single tool panel shared by the windows that bind to it; the latest to bind supplies one
 * function that names the active tool and one that is called with a picked tool. A click goes to
 * the pick function, after which the buttons ask for the active tool again, so the highlight
 * follows the owner's answer and not the click. The panel is built when first shown and afterwards
 * only hidden or shown. The user's choice to see it is kept in Defaults: bind respects it, while
 * showFromMenu turns it on.
 */
#include "palettes/FQToolboxPalette.h"

#include "palettes/FQPaletteDragArea.h"
#include "palettes/FQPalettePanel.h"
#include "palettes/FQPaletteSymbolButton.h"
#include "palettes/PaletteStyle.h"

#include "platform/defaults/Defaults.h"
#include "platform/ui/Symbols.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QVBoxLayout>

namespace fq {

namespace {

constexpr int kPanelWidth = 56;
constexpr int kButtonSide = 40;
constexpr int kButtonPitch = 46;
constexpr int kFirstButtonTop = 40;

int panelHeight(std::size_t tools)
{
    // Four tools give 40 + 184 + 2 = 226. The last button ends at 218, which leaves 8 below it;
    // the gap between buttons is 6.
    return kFirstButtonTop + kButtonPitch * int(tools) + 2;
}

// The palette's rounded grey body; dragging it moves the panel.
class ToolboxBackground : public FQPaletteDragArea
{
public:
    using FQPaletteDragArea::FQPaletteDragArea;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const PaletteBody look = paletteBody(this, 16, paletteGrey(0.23, 0.96));
        QPainterPath body;
        body.addRoundedRect(QRectF(rect()), look.cornerRadius, look.cornerRadius);
        painter.fillPath(body, look.colour);
    }
};

} // namespace

const std::vector<FQToolboxTool> &toolboxTools()
{
    // Built once, so references to it stay valid. The order is that of the buttons from top to
    // bottom, and a button finds its tool by index. The ids go to the pick function and are
    // compared with the active tool's name.
    static const std::vector<FQToolboxTool> tools {
        { QStringLiteral("pan"), { QStringLiteral("hand.raised") }, QString(QChar(0x270B)),
            QStringLiteral("Pan"), QStringLiteral("Space") },
        { QStringLiteral("zoom"), { QStringLiteral("magnifyingglass") }, QString::fromUcs4(U"\U0001F50D"),
            QStringLiteral("Zoom"), QStringLiteral("Z") },
        { QStringLiteral("crop"), { QStringLiteral("crop") }, QString(QChar(0x2317)), QStringLiteral("Crop"),
            QStringLiteral("C") },
        { QStringLiteral("straighten"), { QStringLiteral("level"), QStringLiteral("ruler") },
            QString(QChar(0x2220)), QStringLiteral("Straighten"), QStringLiteral("L") },
    };
    return tools;
}

FQToolboxButton::FQToolboxButton(const FQToolboxTool &tool, QWidget *parent)
    : QAbstractButton(parent)
    , m_fallbackGlyph(tool.fallback)
{
    // The first symbol that exists wins: "straighten" tries "level", then "ruler". If none exists,
    // m_glyph stays empty and paintEvent draws the fallback text.
    for (const QString &symbol : tool.symbols) {
        if (Symbols::has(symbol)) {
            m_glyph = symbol;
            break;
        }
    }
    setFixedSize(kButtonSide, kButtonSide);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    // Reads, for example, "Zoom (Z)".
    setToolTip(tool.label + QStringLiteral(" (") + tool.key + QLatin1Char(')'));
    setAccessibleName(tool.label);
    setObjectName(QStringLiteral("fq.tool.") + tool.id);
}

void FQToolboxButton::setSelectedTool(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    // Comes after the assignment, because accessibilityValue() reads m_selected.
    setAccessibleDescription(accessibilityValue());
    update();
}

QString FQToolboxButton::accessibilityValue() const
{
    return m_selected ? QStringLiteral("selected") : QString();
}

void FQToolboxButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    if (!m_hovered) {
        m_hovered = true;
        update();
    }
}

void FQToolboxButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    if (m_hovered) {
        m_hovered = false;
        update();
    }
}

void FQToolboxButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_selected || m_hovered) {
        QPainterPath fill;
        fill.addRoundedRect(QRectF(rect()), 9, 9);
        // Selection outweighs hovering, so a selected button looks the same with the mouse over
        // it.
        painter.fillPath(fill, QColor::fromRgbF(1, 1, 1, m_selected ? 0.28f : 0.1f));
    }
    const QRectF bounds(rect());
    if (!m_glyph.isEmpty()) {
        const double side = 17;
        Symbols::paint(painter, QRectF(bounds.center() - QPointF(side / 2, side / 2), QSizeF(side, side)),
            m_glyph, Qt::white);
        return;
    }
    painter.setFont(paletteFont(17));
    painter.setPen(Qt::white);
    painter.drawText(bounds, Qt::AlignCenter, m_fallbackGlyph);
}

FQToolboxPalette::FQToolboxPalette() = default;

FQToolboxPalette::~FQToolboxPalette() = default;

FQToolboxPalette &FQToolboxPalette::shared()
{
    // Never deleted, so its widgets are not torn down by static destruction once the application
    // object is gone.
    static auto *palette = new FQToolboxPalette;
    return *palette;
}

// Visible unless the user has said otherwise. Of the stored texts only "false", "no" and "0" hide
// the palette, whatever their case or outer spaces; any other, even an empty one, counts as
// visible.
bool FQToolboxPalette::isUserVisible()
{
    Defaults &defaults = Defaults::shared();
    if (!defaults.contains(kVisibleKey))
        return true;
    const QVariant value = defaults.value(kVisibleKey);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // After a restart the store gives text back.
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("false") || text == QLatin1String("no") || text == QLatin1String("0"))
        return false;
    return true;
}

// Takes over from any earlier owner without a release in between.
void FQToolboxPalette::bind(QObject *owner, QWidget *ownerWindow, std::function<QString()> activeTool,
    std::function<void(const QString &)> pickTool)
{
    m_owner = owner;
    m_ownerWindow = ownerWindow;
    m_activeToolProvider = std::move(activeTool);
    m_pickTool = std::move(pickTool);
    // Goes before refreshButtons, since the first show creates the buttons. If the user has hidden
    // the palette, no panel is built here.
    show(ownerWindow);
    refreshButtons();
}

void FQToolboxPalette::release(QObject *owner)
{
    // Only the current owner can release. If window B has bound since, a late release from window
    // A must not cut B off.
    if (!m_owner || m_owner != owner)
        return;
    m_owner = nullptr;
    m_ownerWindow = nullptr;
    m_activeToolProvider = nullptr;
    m_pickTool = nullptr;
    // Hides the panel but leaves the stored choice alone, so the next bind brings it back.
    if (m_panel)
        m_panel->orderOut();
}

void FQToolboxPalette::refreshButtons()
{
    // Without an owner the name is empty, which matches no tool, so no button stays selected.
    const QString active = m_activeToolProvider ? m_activeToolProvider() : QString();
    const std::vector<FQToolboxTool> &tools = toolboxTools();
    // Before the panel exists m_buttons is empty, and the second bound makes this a no-op.
    for (std::size_t i = 0; i < tools.size() && i < m_buttons.size(); ++i)
        m_buttons[i]->setSelectedTool(tools[i].id == active);
}

void FQToolboxPalette::show(QWidget *ownerWindow)
{
    if (!isUserVisible())
        return;
    // Noted before makeToolsPanel fills m_panel, so that only the first show asks for a default
    // place.
    const bool isNew = !m_panel;
    if (isNew)
        makeToolsPanel();
    if (!m_panel)
        return;
    showPaletteBeside(*m_panel, FQPaletteAnchor::topLeft, ownerWindow, /*placeIfNoSavedFrame=*/isNew);
}

void FQToolboxPalette::showFromMenu()
{
    // Stored first, because show returns early while the stored choice is hidden.
    Defaults::shared().setValue(kVisibleKey, true);
    show(m_ownerWindow);
    refreshButtons();
}

void FQToolboxPalette::toolClicked(QAbstractButton *sender)
{
    const auto found = std::find(m_buttons.begin(), m_buttons.end(), sender);
    if (found == m_buttons.end())
        return;
    const std::vector<FQToolboxTool> &tools = toolboxTools();
    const auto index = std::size_t(found - m_buttons.begin());
    if (m_pickTool && index < tools.size())
        m_pickTool(tools[index].id);
    // Runs even if no pick function is set, so the highlight still matches the owner's state.
    refreshButtons();
}

// Reached from the cross and from the panel's own close request. The stored choice keeps later
// binds from reopening the panel until showFromMenu is called.
void FQToolboxPalette::closeClicked()
{
    Defaults::shared().setValue(kVisibleKey, false);
    if (m_panel)
        m_panel->orderOut();
}

void FQToolboxPalette::makeToolsPanel()
{
    const std::vector<FQToolboxTool> &tools = toolboxTools();
    const int height = panelHeight(tools.size());
    auto *content = new QWidget;
    content->setFixedSize(kPanelWidth, height);
    auto *background = new ToolboxBackground(content);
    background->setGeometry(0, 0, kPanelWidth, height);

    auto *close = new FQPaletteSymbolButton(QStringLiteral("xmark"), 11, QColor::fromRgbF(1, 1, 1, 0.55f),
        QStringLiteral("Close"), background);
    close->setAccessibleName(QStringLiteral("Close"));
    // Centred: (56 - 40) / 2 = 8 from the left. It ends at 34, above the first tool button at 40.
    close->setGeometry((kPanelWidth - 40) / 2, 8, 40, 26);
    connect(close, &QAbstractButton::clicked, this, &FQToolboxPalette::closeClicked);
    m_closeButton = close;

    // Refilled in the order of toolboxTools(), on which toolClicked and refreshButtons depend.
    m_buttons.clear();
    for (std::size_t i = 0; i < tools.size(); ++i) {
        auto *button = new FQToolboxButton(tools[i], background);
        // The tops are at 40, 86, 132 and 178.
        button->move((kPanelWidth - kButtonSide) / 2, kFirstButtonTop + kButtonPitch * int(i));
        connect(button, &QAbstractButton::clicked, this, [this, button] { toolClicked(button); });
        m_buttons.push_back(button);
    }

    m_panel = std::make_unique<FQPalettePanel>(content);
    m_panel->setWindowTitle(QStringLiteral("Tools"));
    m_panel->setFixedSize(kPanelWidth, height);
    // The guarded pointer turns a request that arrives after the palette is gone into a no-op.
    m_panel->onCloseRequested = [self = QPointer<FQToolboxPalette>(this)] {
        if (self)
            self->closeClicked();
    };
    m_panel->setFrameAutosaveName(kAutosaveName);
}

} // namespace fq
