// The small capsule in the window's toolbar that tells how thumbnail work goes: a spinner with the
// job in progress and the counts while the level cache works, "Cache OK" while it rests.
#pragma once

#include <QtWidgets/QWidget>

#include <optional>

namespace fq {

// What the pill shows of the level cache's published progress.
struct CacheStatusPillState {
    int queued = 0;
    std::optional<QString> current;
    int completed = 0;
    int failed = 0;

    bool isActive() const { return current.has_value() || queued > 0; }
    // The job in progress, or "…".
    QString currentText() const;
    // "3 queued · 12 done", then " · 1 failed" when something failed.
    QString countsText() const;
    QString toolTip() const;
};

// Main thread. Compact (the spinner or the check mark alone) while its toolbar is narrower than
// 800 points.
class CacheStatusPill : public QWidget
{
    Q_OBJECT
public:
    static constexpr int pillHeight = 22;
    static constexpr int compactBelowWidth = 800;

    explicit CacheStatusPill(QWidget *parent = nullptr);

    void setState(const CacheStatusPillState &state);
    const CacheStatusPillState &state() const { return m_state; }
    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void restartSpinner();

    CacheStatusPillState m_state;
    bool m_compact = false;
    int m_spinnerTimer = 0;
    int m_spinnerStep = 0;
};

} // namespace fq
