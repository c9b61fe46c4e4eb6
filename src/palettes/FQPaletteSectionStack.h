// A long, scrolling column of rows grouped in collapsible, nested sections, with the collapsed
// sections kept in Defaults under a key the palette chooses: the content of palettes with many
// parameters.
#pragma once

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchTimer.h"

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <set>
#include <vector>

class QVBoxLayout;

namespace fq {

class FQPaletteLabel;

// The document view: rows start at the top.
class FQPaletteFlippedView : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;
};

// A vertical stack of rows (spacing 4, insets 8 top, 10 left, right and bottom) that never
// scrolls sideways.
class FQPaletteStackScrollView : public QScrollArea
{
    Q_OBJECT

public:
    explicit FQPaletteStackScrollView(QWidget *parent = nullptr);

    FQPaletteFlippedView *documentView() const { return m_document; }
    QVBoxLayout *stack() const { return m_stack; }
    // Appends a row below the others, as wide as the stack.
    void addArrangedRow(QWidget *row);

private:
    FQPaletteFlippedView *m_document;
    QVBoxLayout *m_stack;
};

// The triangle of a section header: 90° points down (expanded), 0° right (collapsed). Turns in
// 0.12 s with a quadratic ease-out, ticking at 60 Hz on the replaceable clock.
class FQPaletteDisclosureTriangle : public QWidget
{
    Q_OBJECT

public:
    explicit FQPaletteDisclosureTriangle(QWidget *parent = nullptr);

    double angle() const { return m_angle; }
    double targetAngle() const { return m_targetAngle; }
    bool isAnimating() const { return m_tween.has_value(); }
    // Animated towards the angle it already heads for: nothing; not animated: snaps and stops a
    // running turn.
    void setExpanded(bool expanded, bool animated);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void tick();

    double m_angle = 90;
    double m_targetAngle = 90;
    double m_startAngle = 90;
    Clock::TimePoint m_startTime;
    std::optional<DispatchTimer> m_tween;
};

// One section header: a click flips it (animated) and reports it through onToggle.
class FQPaletteCollapsibleSection : public QWidget
{
    Q_OBJECT

public:
    FQPaletteCollapsibleSection(const QStringList &path, int level, bool expanded,
        QWidget *parent = nullptr);

    const QStringList &path() const { return m_path; }
    int level() const { return m_level; }
    bool isExpanded() const { return m_expanded; }
    // Sets the state and snaps the triangle, without reporting.
    void setExpandedSnapped(bool expanded);
    bool isHovered() const { return m_hovered; }
    FQPaletteDisclosureTriangle *triangle() const { return m_triangle; }
    FQPaletteLabel *titleLabel() const { return m_title; }
    // White at 0.05 for nested headers, 0.06 more while hovered; clear otherwise.
    QColor backgroundColor() const;

    std::function<void(FQPaletteCollapsibleSection &)> onToggle;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QStringList m_path;
    int m_level;
    bool m_expanded;
    bool m_hovered = false;
    FQPaletteDisclosureTriangle *m_triangle;
    FQPaletteLabel *m_title;
};

// The bookkeeping of sections and rows on a stack scroll view. Main thread only.
class FQPaletteSectionStack : public QObject
{
    Q_OBJECT

public:
    // A section's key: its path joined with U+001F.
    static QString sectionKey(const QStringList &path);

    FQPaletteSectionStack(FQPaletteStackScrollView *scroll, std::optional<QString> defaultsKey,
        QObject *parent = nullptr);

    FQPaletteCollapsibleSection *addSection(int level, const QStringList &path);
    // `path`: the section the row belongs to; empty for rows outside any section.
    void addRow(QWidget *view, const QStringList &path);
    void setAllExpanded(bool expanded);
    void toggleSection(FQPaletteCollapsibleSection &header);

    // Hidden when the section itself (rows) or any enclosing section is collapsed.
    bool isVisible(const QStringList &path, bool isHeader) const;
    const std::set<QString> &collapsed() const { return m_collapsed; }

    // Called after a toggle or an expand/collapse-all changed what is shown.
    std::function<void()> onSectionsChanged;

private:
    struct Entry {
        QStringList path;
        QPointer<QWidget> view;
        QPointer<FQPaletteCollapsibleSection> header;
    };

    void saveCollapsed() const;
    void updateVisibility();

    QPointer<FQPaletteStackScrollView> m_scroll;
    std::optional<QString> m_defaultsKey;
    std::vector<Entry> m_entries;
    std::set<QString> m_collapsed;
};

} // namespace fq
