// Which folders the sidebar and the grid mark as shared, or as lying inside a share, from the sync
// store's folder rows: a row of a "shared-" zone is the root of its share when the zone is named
// after it, else a folder inside that share.
#pragma once

#include "librarykit/TWSyncStoreLite.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace fq {

struct FolderShareBadgeTables {
    QSet<QString> sharedPaths; // standardized paths of share roots
    QHash<QString, QString> insideSharePaths; // other folders of a share zone → the root's name
    // Folders the user asked to share whose move has not finished: shown as being shared.
    QSet<QString> underwayPaths;

    bool operator==(const FolderShareBadgeTables &) const = default;
};

// The sets change and are read on the main thread; reload() works on a utility queue.
class FolderShareBadges : public QObject
{
    Q_OBJECT
public:
    // All folder rows of the sync store; nothing when they cannot be read.
    using FolderRowsReader = std::function<std::optional<QList<TWSyncStoreLite::FolderRow>>()>;
    // The folders of the share requests not settled yet.
    using RequestedFoldersReader = std::function<QSet<QUuid>()>;

    static FolderShareBadges &shared();
    FolderShareBadges();

    // The tables for the rows, in the order given. A share whose root row is missing lists its
    // folders under their own names. A requested folder not yet a share's root is under way.
    static FolderShareBadgeTables tablesFor(const QList<TWSyncStoreLite::FolderRow> &rows, const QSet<QUuid> &requested = {});

    void setFolderRowsReader(FolderRowsReader reader);
    void setRequestedFoldersReader(RequestedFoldersReader reader);

    const QSet<QString> &sharedPaths() const { return m_tables.sharedPaths; }
    const QHash<QString, QString> &insideSharePaths() const { return m_tables.insideSharePaths; }
    const QSet<QString> &underwayPaths() const { return m_tables.underwayPaths; }

    // The folder is shared by this user, is being shared, or lies inside a folder that is.
    bool isSharedOrInside(const QString &url) const;
    // The names of the share roots strictly below the folder, in the file manager's order.
    QStringList innerShares(const QString &url) const;

    // Rebuilds both tables from the sync store in the background; badgesChanged follows on the
    // main thread.
    void reload();
    // Main thread: publishes the tables at once.
    void publish(FolderShareBadgeTables tables);
    // Main thread: the folder's share ends (the person stopped it): it and the folders inside it
    // are shown as not shared at once, before the store says so once the tree is home.
    void withdraw(const QString &folderURL);

Q_SIGNALS:
    void badgesChanged();

private:
    DispatchQueue m_queue;
    FolderRowsReader m_reader; // set on the main thread before the first reload
    RequestedFoldersReader m_requestedReader;
    FolderShareBadgeTables m_tables;
};

// Whether this program can share a folder at all: only once the cloud library is available, so
// until then the commands that share stay disabled.
bool canShareFolders();

// Asks whom to invite, shares the folder from its own record zone under a progress sheet, invites
// the person and shows the link to pass on. Main thread. Failures are logged and handed to the
// registered error presenter.
void shareFolderWithProgress(const QString &folderURL);
// Finishes, on the move queue, each share the user asked for that an earlier run of the program
// did not finish (its move cut short), and invites the person it was for; the link or the failure
// is shown as after Share Folder…. A share the library cannot take yet stays asked for. Main thread.
void resumeShareRequests();

// Shows a failed share to the user (title, message as plain text); registered by the interface.
using ShareErrorPresenter = std::function<void(const QString &title, const QString &message)>;
void setShareErrorPresenter(ShareErrorPresenter presenter);

} // namespace fq
