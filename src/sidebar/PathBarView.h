// The path bar under the grid: one clickable crumb per folder from the top of the disk down to the
// shown item, each with its icon, full path as tooltip and a menu to reveal it or copy its path.
#pragma once

#include "sidebar/PathCrumbs.h"

#include <QtGui/QIcon>
#include <QtWidgets/QWidget>

#include <mutex>

class QHBoxLayout;
class QScrollArea;

namespace fq {

// Icons by path, emptied whole when it passes 512 entries. Any thread.
class PathBarIconCache
{
public:
    static PathBarIconCache &shared();
    QIcon icon(const QString &path);
    qsizetype size() const;

private:
    mutable std::mutex m_lock;
    QHash<QString, QIcon> m_icons; // guarded by m_lock
};

// Main thread.
class PathBarView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int barHeight = 26;

    explicit PathBarView(QWidget *parent = nullptr);

    void setURL(const std::optional<QString> &url);
    const QList<PathCrumb> &crumbs() const { return m_crumbs; }
    // The crumb buttons, in order (tests click them).
    QList<QWidget *> crumbWidgets() const;

Q_SIGNALS:
    // A folder crumb was clicked.
    void navigate(const QString &folderURL);

private:
    void rebuild();
    void showCrumbMenu(const PathCrumb &crumb, const QPoint &globalPos);

    std::optional<QString> m_url;
    QList<PathCrumb> m_crumbs;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_row = nullptr;
    QHBoxLayout *m_rowLayout = nullptr;
};

} // namespace fq
