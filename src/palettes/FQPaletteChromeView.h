// The frame a palette draws inside its rounded background: a thin drag row with the close button
// and the drag strip, a title bar with the title and an optional options-menu button, separator
// lines, the palette's content and an optional resize grip in the bottom-right corner.
#pragma once

#include "palettes/FQPaletteDragArea.h"
#include "palettes/FQPaletteLabel.h"
#include "palettes/FQPaletteSymbolButton.h"
#include "palettes/PaletteGeometry.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMenu;

namespace fq {

// The title bar and the top row: dragging them moves the panel.
class FQPaletteHeaderDragArea : public FQPaletteDragArea
{
    Q_OBJECT

public:
    using FQPaletteDragArea::FQPaletteDragArea;
};

// The title: clicks go through to the drag area below it.
class FQPaletteChromeLabel : public FQPaletteLabel
{
    Q_OBJECT

public:
    explicit FQPaletteChromeLabel(const QString &text, QWidget *parent = nullptr);
};

// The strip right of the close button, drawn as two engraved grooves.
class FQPaletteDragStrip : public FQPaletteDragArea
{
    Q_OBJECT

public:
    using FQPaletteDragArea::FQPaletteDragArea;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class FQPaletteCloseButton : public FQPaletteSymbolButton
{
    Q_OBJECT

public:
    explicit FQPaletteCloseButton(QWidget *parent = nullptr);
};

class FQPaletteOptionsButton : public FQPaletteSymbolButton
{
    Q_OBJECT

public:
    explicit FQPaletteOptionsButton(QWidget *parent = nullptr);
};

// Resizes the panel along its axes, the top-left corner fixed.
class FQPaletteResizeGrip : public QWidget
{
    Q_OBJECT

public:
    explicit FQPaletteResizeGrip(FQPaletteResize axes, QWidget *parent = nullptr);

    FQPaletteResize axes() const { return m_axes; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    FQPaletteResize m_axes;
    palette_geometry::GripGrab m_grab;
};

class FQPaletteChromeView : public QWidget
{
    Q_OBJECT

public:
    // Builds a fresh options menu for each click; none: the click does nothing.
    using MenuBuilder = std::function<std::unique_ptr<QMenu>()>;

    static constexpr int kHeaderHeight = 35; // drag row 10, separator 1, title bar 23, separator 1

    FQPaletteChromeView(const QString &title, QWidget *content, FQPaletteResize resize,
        std::function<void()> onClose, QWidget *parent = nullptr);

    // What the close button does; without it the button closes the chrome's window.
    std::function<void()> onClose;

    // Hides the options button for an empty builder and shows it otherwise.
    void setMenuBuilder(MenuBuilder builder);
    QPointer<FQPaletteOptionsButton> optionsButton;

    void closeClicked();
    // Pops up the built menu just below `sender`, nothing preselected.
    void showOptionsMenu(QWidget *sender);

    QWidget *contentView() const { return m_content; }
    FQPaletteChromeLabel *titleLabel() const { return m_title; }
    FQPaletteCloseButton *closeButton() const { return m_closeButton; }
    FQPaletteResizeGrip *resizeGrip() const { return m_grip; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    MenuBuilder m_menuBuilder;
    QWidget *m_content = nullptr;
    FQPaletteChromeLabel *m_title = nullptr;
    FQPaletteCloseButton *m_closeButton = nullptr;
    FQPaletteResizeGrip *m_grip = nullptr;
};

// A line between parts of a palette: white at 10 % opacity, 1 point high.
QWidget *makeChromeSeparator(QWidget *parent = nullptr);

class FQPalettePanel;

// The standard set-up of a chromed palette panel.
struct ChromedPaletteSetup {
    QString title;
    QWidget *content = nullptr; // taken over by the chrome
    QSize contentSize;          // without the chrome's header
    QSize minimumSize;          // of the whole panel
    FQPaletteResize resize;
    std::function<void()> onCloseRequested; // Esc; empty: Esc closes the panel
    std::function<void()> onClose;          // the close button; empty: it closes the panel
    FQPaletteChromeView::MenuBuilder menuBuilder; // empty: no options button
    QString autosaveName;
};

// A hidden panel with the palette's background, chrome and content, sized to the content plus
// the chrome's header, its frame restored from Defaults when one was saved.
FQPalettePanel *makeChromedPalettePanel(ChromedPaletteSetup setup);

} // namespace fq
