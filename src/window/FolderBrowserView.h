// The main window's sidebar: "Add Folder…", the scrolling favourites and sharing sections with
// the sidebar's key view behind them, the cache progress strip, and below a draggable divider the
// filter panel. Tracks drags out of the grid so the favourites show their drop hint.
#pragma once

#include "window/FavoritesList.h"

#include "platform/notifications/NotificationCenter.h"

#include <QtWidgets/QWidget>

class QLabel;
class QTimer;

namespace fq {

class Defaults;
class SharingSections;
class SidebarSplitView;

// The one-line cache status at the foot of the favourites pane; hidden while idle.
class CacheProgressStrip : public QWidget
{
    Q_OBJECT
public:
    struct Counts
    {
        qint64 queued = 0;
        qint64 generating = 0;
        QString current;
        qint64 walkRemaining = 0;
        qint64 deferred = 0;
    };
    explicit CacheProgressStrip(std::function<Counts()> source, QWidget *parent = nullptr);

    // One poll (the timer calls it every 0.8 s).
    void refresh();
    QString text() const { return m_text; }
    bool hasSource() const { return bool(m_source); }

private:
    std::function<Counts()> m_source;
    QString m_text;
    QLabel *m_label = nullptr;
    QTimer *m_timer = nullptr;
};

// Main thread.
class FolderBrowserView : public QWidget
{
    Q_OBJECT
public:
    FolderBrowserView(FavoritesHooks favorites, SharingSections *sharing, QWidget *keyView,
        std::function<CacheProgressStrip::Counts()> cacheCounts, QWidget *filterPanel,
        Defaults &defaults, QWidget *parent = nullptr);
    ~FolderBrowserView() override;

    FavoritesList *favorites() const { return m_favorites; }
    SharingSections *sharing() const { return m_sharing; }
    SidebarSplitView *split() const { return m_split; }
    CacheProgressStrip *cacheStrip() const { return m_strip; }
    // "Add Folder…": the folder chooser, then each chosen folder becomes a favourite.
    void addFolders();
    // The width a window without a remembered one gives the sidebar: room for the section names
    // and a row's badge, between the limits a drag may reach.
    QSize sizeHint() const override;

private:
    FavoritesHooks m_hooks;
    FavoritesList *m_favorites = nullptr;
    SharingSections *m_sharing = nullptr;
    SidebarSplitView *m_split = nullptr;
    CacheProgressStrip *m_strip = nullptr;
    QList<NotificationCenter::ObserverToken> m_tokens;
};

} // namespace fq
