// The toolbar's sync status item (symbol or spinner, orange dot, title) and its popover with the
// state's explanation, upload progress, account, last sync, errors and actions.
#pragma once

#include "sharing/SharedFolderActivity.h"
#include "sidebar/SyncStatusPresentation.h"

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QToolButton>

#include <functional>

class QLabel;

namespace fq {

// Main thread.
class SyncStatusPopover : public QFrame
{
    Q_OBJECT
public:
    SyncStatusPopover(LibrarySyncManager &manager, SharedFolderActivity &activity, qint64 queuePeak,
        std::function<void()> openSettings, QWidget *parent = nullptr);

    void setAccount(const std::optional<CloudAccountStatus> &account);
    // The texts shown, top to bottom (tests read them).
    QStringList texts() const;

private:
    void rebuild();

    LibrarySyncManager &m_manager;
    SharedFolderActivity &m_activity;
    qint64 m_queuePeak;
    std::function<void()> m_openSettings;
    std::optional<CloudAccountStatus> m_account;
};

// Main thread.
class SyncStatusToolbarItem : public QToolButton
{
    Q_OBJECT
public:
    // The orange dot tells of shared-folder events not yet seen; opening the popover sees them.
    SyncStatusToolbarItem(LibrarySyncManager &manager, SharedFolderActivity &activity,
        std::function<void()> openSettings, QWidget *parent = nullptr);

    void setCompact(bool compact);
    qint64 queuePeak() const { return m_queuePeak; }
    SyncStatusPopover *popover() const { return m_popover; }
    void showPopover();

private:
    void statusChanged();
    void refresh();

    LibrarySyncManager &m_manager;
    SharedFolderActivity &m_activity;
    std::function<void()> m_openSettings;
    SyncStatus m_lastStatus;
    qint64 m_queuePeak = 0;
    bool m_compact = false;
    QPointer<SyncStatusPopover> m_popover;
};

} // namespace fq
