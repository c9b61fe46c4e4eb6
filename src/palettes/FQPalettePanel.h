// The window of every palette: a frameless tool window that floats above the editor windows and
// never takes the keyboard focus from them, except while one of its controls that read keys is in
// use. With the placement rules that put a palette beside its owner window the first time and keep
// it on a screen afterwards, and its frame kept in Defaults under "NSWindow Frame " plus its name.
#pragma once

#include "palettes/PaletteGeometry.h"

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

namespace fq {

class FQPaletteChromeView;

// Main thread only. Closing hides the panel; it is never deleted on close.
class FQPalettePanel : public QWidget
{
    Q_OBJECT

public:
    explicit FQPalettePanel(QWidget *content = nullptr);
    ~FQPalettePanel() override;

    // What Esc does; without it Esc closes the panel.
    std::function<void()> onCloseRequested;
    // The chrome the panel shows, for palettes that reach it later.
    QPointer<FQPaletteChromeView> paletteChrome;

    // Replaces the panel's content (the panel owns it).
    void setContentView(QWidget *content);
    QWidget *contentView() const { return m_content; }

    // Shows the panel in front without activating it.
    void orderFront();
    // Ends a text edit in the panel first (the field commits or discards as it decides), then
    // hides the panel.
    void orderOut();

    // The name under which the frame is kept; a frame saved under it is restored at once.
    void setFrameAutosaveName(const QString &name);
    QString frameAutosaveName() const { return m_autosaveName; }
    static QString savedFrameKey(const QString &autosaveName);
    bool hasSavedFrame() const;

    // Lets the panel take the keyboard for a control the user clicked that reads keys (a text
    // field, a colour wheel's arrow keys); the panel gives it up again when it is deactivated.
    void acceptKeyboardForEditing(QWidget *field);
    bool acceptsKeyboard() const { return m_acceptsKeyboard; }

    // Moves the panel with the pointer (header drags, the tools palette's background).
    void beginWindowDrag(const QPointF &globalPosition);
    void continueWindowDrag(const QPointF &globalPosition);
    void endWindowDrag();

    // Whether `widget` is (inside) a palette: an editor window resigning key to one keeps its
    // palettes.
    static bool isPaletteWindow(const QWidget *widget);

    // Whether what lies behind the panel shows through its transparent pixels (a compositor
    // runs); decided when the panel is made.
    bool isTranslucent() const { return m_translucent; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void saveFrame() const;
    void setAcceptsKeyboard(bool accepts);

    QWidget *m_content = nullptr;
    QString m_autosaveName;
    bool m_acceptsKeyboard = false;
    bool m_translucent = true;
    std::optional<QPointF> m_dragGrab; // pointer − frame origin while a manual drag goes on
};

// The body of a palette as `inside`'s panel can show it: the rounded, slightly see-through shape
// where the panel is translucent, else the whole rectangle, opaque (transparent corners would be
// black without a compositor).
struct PaletteBody {
    qreal cornerRadius;
    QColor colour;
};
PaletteBody paletteBody(const QWidget *inside, qreal cornerRadius, const QColor &colour);

// The visible frame of the screen `rect` shows most on (the primary screen's when none).
std::optional<QRect> bestVisibleFrame(const QRect &rect);

// Puts the panel at `anchor` of its owner window's visible part (or of the screen's visible
// frame when the owner is small, absent or on no screen); sets only the origin.
void placePalette(FQPalettePanel &panel, FQPaletteAnchor anchor, QWidget *ownerWindow);

// Moves the panel off the other palettes on screen and the places windows keep clear, staying
// inside `area`, when a place is free.
void moveClearOfOtherPalettes(FQPalettePanel &panel, const QRect &area);

// Screen rectangles of `window` no palette may cover (the editor's crop handles while it crops);
// an empty list frees the window again. Shown palettes over one of them move to the nearest free
// place inside the screen they show on, and palettes placed later avoid them.
void setPaletteKeepClearAreas(QWidget *window, const QList<QRect> &areas);
QList<QRect> paletteKeepClearAreas(const QWidget *window);

// After a drag: pulls the window back so that its drag strip stays reachable.
void keepPaletteReachable(QWidget *window);

// The owner window's actions with a window shortcut (Undo, Redo) act while the palette has the
// keyboard too; those of a window served before are dropped.
void servesWindowShortcuts(FQPalettePanel &panel, QWidget *ownerWindow);

// The standard show: places the panel beside the owner window when `placeIfNoSavedFrame` and no
// frame is saved, orders it front without making it key, and keeps it inside the screen it
// shows most on. The panel serves the owner window's shortcuts.
void showPaletteBeside(
    FQPalettePanel &panel, FQPaletteAnchor anchor, QWidget *ownerWindow, bool placeIfNoSavedFrame);

} // namespace fq
