// The floating feedback palette ("Feedback Chat").
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>

#include <QtWidgets/QWidget>

namespace fq {

// Main thread.
class ZUNOFeedbackPaletteController
{
public:
    static inline const QString visibleKey = QStringLiteral("ZUNOFeedbackPaletteVisible");

    static ZUNOFeedbackPaletteController &shared();

    // Shows the palette again when it was visible at the end of the last run.
    void restoreIfVisible();
    // Hides a visible palette, else shows it in front; remembers which.
    void toggle();
    bool isVisible() const;
    QWidget *palette() const { return m_palette; }

private:
    void show();
    QPointer<QWidget> m_palette;
};

} // namespace fq
