// The floating feedback palette ("Feedback Chat", Ctrl+Alt+F): a tool window above the program's
// windows, hidden while the program is inactive, whose frame and visibility are remembered.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QString>

#include <QtWidgets/QWidget>

#include <optional>

namespace fq {

class ZUNOFeedbackPaletteRoot;

// Main thread. Frames are in Qt's screen coordinates: the origin is the top-left corner.
class ZUNOFeedbackPaletteController
{
public:
    static inline const QString visibleKey = QStringLiteral("ZUNOFeedbackPaletteVisible");
    static inline const QString frameKey = QStringLiteral("ZUNOFeedbackPaletteFrame");
    static constexpr QSize contentSize { 330, 460 };
    static constexpr QSize minimumSize { 300, 380 };
    static constexpr int cornerInset = 14;

    static ZUNOFeedbackPaletteController &shared();

    // Shows the palette again when it was visible at the end of the last run.
    void restoreIfVisible();
    // Hides a visible palette, else shows it in front; remembers which.
    void toggle();
    // Shows it in front (a drop on the feedback button) and remembers that.
    void open();
    void hide();
    void saveFrame();
    bool isVisible() const;
    // The palette, made on first use and kept for the rest of the run.
    QWidget *ensurePanel();
    QWidget *palette() const { return m_palette; }

    // "{{x, y}, {w, h}}" and back; unreadable text is an empty rectangle.
    static QString rectText(const QRect &rect);
    static QRect parseRect(const QString &text);
    // The palette's frame in the lower-right corner of the anchor, 14 points in from its edges.
    static QRect defaultFrame(const QRect &anchor, QSize size);
    // Shrunk to the screen's available area and moved inside it.
    static QRect clampedToScreen(const QRect &frame, const QRect &available);

private:
    void place();
    void showInFront();

    QPointer<QWidget> m_palette;
    bool m_hiddenByInactivity = false;
};

} // namespace fq
