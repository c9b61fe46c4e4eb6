// The shared-folder block of the sync status popover: the feed's four newest events and how many
// more there are. The presentation is a pure function; the widget renders it.
#pragma once

#include "sharing/SharedFolderActivity.h"
#include "sidebar/SyncStatusPresentation.h"

#include <QtWidgets/QWidget>

namespace fq {

struct ActivityRow {
    QString symbol;
    ChromeTint tint = ChromeTint::Orange;
    QString title;
    QString detail;
    QString time;
    // The "Show" button's file; none, no button.
    std::optional<QString> revealURL;
};

struct ActivitySectionPresentation {
    QList<ActivityRow> rows;
    // "and N more in this session" when the feed holds five or more events.
    QString moreLine;

    bool isEmpty() const { return rows.isEmpty(); }
    static constexpr qsizetype shownEvents = 4;

    static ActivitySectionPresentation of(
        const QList<SharedFolderActivity::Event> &events, const QDateTime &now);
};

// Main thread. Empty (no divider either) while the feed is empty, so the popover places it
// unconditionally; re-renders when the feed changes.
class SharedFolderActivitySection : public QWidget
{
    Q_OBJECT
public:
    explicit SharedFolderActivitySection(SharedFolderActivity &activity, QWidget *parent = nullptr);

private:
    void rebuild();

    SharedFolderActivity &m_activity;
};

} // namespace fq
