// Which folders the sidebar and the grid mark as shared, or as lying inside a share.
#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>

namespace fq {

// The sets change and are read on the main thread; reload() works on a utility queue.
class FolderShareBadges : public QObject
{
    Q_OBJECT
public:
    static FolderShareBadges &shared();
    FolderShareBadges();

    const QSet<QString> &sharedFolderPaths() const { return m_shared; }
    const QSet<QString> &pathsInsideShares() const { return m_inside; }

    // The folder is shared by this user, or lies inside a folder that is.
    bool isSharedOrInside(const QString &url) const;

    // Rebuilds both sets from the sync store in the background.
    void reload();

Q_SIGNALS:
    void badgesChanged();

private:
    DispatchQueue m_queue;
    QSet<QString> m_shared;
    QSet<QString> m_inside;
};

// Whether this program can share a folder at all: only once the cloud library is available, so
// until then the commands that share stay disabled.
bool canShareFolders();

// Asks whom to invite, shares the folder from its own record zone under a progress sheet, invites
// the person and shows the link to pass on. Main thread. Failures are logged and handed to the
// registered error presenter.
void shareFolderWithProgress(const QString &folderURL);

// Shows a failed share to the user (title, message as plain text); registered by the interface.
using ShareErrorPresenter = std::function<void(const QString &title, const QString &message)>;
void setShareErrorPresenter(ShareErrorPresenter presenter);

} // namespace fq
