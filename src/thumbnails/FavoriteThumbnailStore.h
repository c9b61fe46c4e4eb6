// The previews of the sidebar's favourite folders.
#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>

namespace fq {

// Main thread for the calls; the work runs on the store's own queue.
class FavoriteThumbnailStore : public QObject
{
    Q_OBJECT
public:
    static FavoriteThumbnailStore &shared();
    FavoriteThumbnailStore();

    // Loads the persisted previews of the folders in the background and publishes them.
    void loadPersistedPreviews(const QStringList &folderURLs);
    // Schedules the recomputation of each folder's preview; an empty list does nothing.
    void refreshPreviews(const QStringList &folderURLs, bool force);

    DispatchQueue queue() const { return m_queue; }

private:
    DispatchQueue m_queue;
};

} // namespace fq
