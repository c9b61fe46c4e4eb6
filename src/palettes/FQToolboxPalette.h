// The tools palette: a narrow floating panel with one button per editing tool of the raw editor
// (pan, zoom, crop, straighten) and a close button. It belongs to the editor window that became
// key last, shows which tool that editor has armed and arms another on a click. Closing it is
// remembered in Defaults ("FQPaletteVisible.Tools"); showFromMenu brings it back.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QIcon>
#include <QtWidgets/QAbstractButton>

#include <functional>
#include <memory>
#include <vector>

namespace fq {

class FQPalettePanel;

struct FQToolboxTool {
    QString id;
    QStringList symbols; // tried in order
    QString fallback;    // drawn when no symbol exists
    QString label;
    QString key;         // shown in the tooltip; the editor handles the key itself
};

// Pan, zoom, crop and straighten, in this order.
const std::vector<FQToolboxTool> &toolboxTools();

// A self-drawn tool button: the symbol in white, a light fill while hovered and a stronger one
// while its tool is armed. Its accessibility value is "selected" for the armed tool.
class FQToolboxButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit FQToolboxButton(const FQToolboxTool &tool, QWidget *parent = nullptr);

    bool isSelectedTool() const { return m_selected; }
    void setSelectedTool(bool selected);
    bool isHovered() const { return m_hovered; }
    // The symbol drawn, empty when the fallback text is drawn instead.
    QString glyph() const { return m_glyph; }
    QString fallbackGlyph() const { return m_fallbackGlyph; }
    QString accessibilityValue() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_glyph;
    QString m_fallbackGlyph;
    bool m_selected = false;
    bool m_hovered = false;
};

// Main thread only.
class FQToolboxPalette : public QObject
{
    Q_OBJECT

public:
    static inline const QString kVisibleKey = QStringLiteral("FQPaletteVisible.Tools");
    static inline const QString kAutosaveName = QStringLiteral("FQPalette.Tools");

    FQToolboxPalette();
    ~FQToolboxPalette() override;

    // The palette of the process; never released.
    static FQToolboxPalette &shared();

    // What an editor window does each time it becomes key: takes the palette, shows it beside
    // its window (unless the user closed it) and marks its armed tool. `activeTool` answers the
    // armed tool's id; `pickTool` arms one.
    void bind(QObject *owner, QWidget *ownerWindow, std::function<QString()> activeTool,
        std::function<void(const QString &)> pickTool);
    // Only for the current owner: forgets it and hides the panel.
    void release(QObject *owner);
    // The owner's armed tool changed.
    void refreshButtons();
    // Does nothing while the user keeps the palette closed.
    void show(QWidget *ownerWindow);
    // The way back after a close (the View menu): remembers the wish and shows the palette
    // beside the current owner's window.
    void showFromMenu();
    // Whether the user wants the palette (a missing or non-boolean value counts as yes).
    static bool isUserVisible();

    void toolClicked(QAbstractButton *sender);
    void closeClicked();

    FQPalettePanel *panel() const { return m_panel.get(); }
    const std::vector<FQToolboxButton *> &buttons() const { return m_buttons; }
    QAbstractButton *closeButton() const { return m_closeButton; }
    QObject *owner() const { return m_owner; }

private:
    void makeToolsPanel();

    std::unique_ptr<FQPalettePanel> m_panel;
    std::vector<FQToolboxButton *> m_buttons;
    QAbstractButton *m_closeButton = nullptr;
    QPointer<QObject> m_owner;
    QPointer<QWidget> m_ownerWindow;
    std::function<QString()> m_activeToolProvider;
    std::function<void(const QString &)> m_pickTool;
};

} // namespace fq
