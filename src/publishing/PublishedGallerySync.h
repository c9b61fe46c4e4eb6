// Keeps the list of published web galleries alike on the user's computers: each one is a
// "TWPublishedGallery" record in the library's main zone of the private database. Changes made
// here are pushed; records other computers saved are read at each start and then handed in by
// library sync. It runs only while library sync does: the records name local files.
#pragma once

#include "platform/cloud/CloudDatabase.h"
#include "publishing/PublishedGalleryStore.h"

#include <functional>

namespace fq {

class PublishedGallerySync
{
public:
    struct Environment {
        // The private database of the library container when this program may use it, else nullptr.
        std::function<CloudDatabase *()> privateDatabase;
        std::function<QString()> deviceID; // empty when it cannot be read
        CloudRecordZoneID zoneID;
        std::function<void(const QString &line)> log; // the default is the buffered program log
        // Runs work off the main thread; the default is a worker queue.
        std::function<void(std::function<void()> work)> background;
    };

    PublishedGallerySync(PublishedGalleryStore &store, Environment environment);

    // Once the private database can be had: mirrors the store's later changes and reads what other
    // computers published. Calls while it runs do nothing.
    void start();
    // Nothing more goes to the cloud until the next start; the list stays as it is. Galleries
    // removed while it is not running leave the cloud at the next start, so they do not come back
    // with the others.
    void stop();
    bool isStarted() const { return m_started; }

    // Records and deletions library sync fetched from the private database, of any type.
    void applyRemoteRecords(const QList<CloudRecord> &records);
    void applyRemoteDeletions(const QList<CloudRecordID> &recordIDs);

    static TWPublishedGalleryRecord cloudRecord(const PublishedGalleryEntry &entry, const QString &deviceID);
    static std::optional<PublishedGalleryEntry> entry(const TWPublishedGalleryRecord &record);

private:
    void oweRemovals();
    void mirror(const PublishedGalleryStore::Change &change);
    void pushUpsert(const PublishedGalleryEntry &entry);
    void pushRemoval(const QString &galleryID, PublishedGalleryStore::RemovalReason reason);
    void fetchAll();
    void log(const QString &line) const;
    void background(std::function<void()> work) const;

    PublishedGalleryStore &m_store;
    Environment m_environment;
    bool m_started = false;
    // Removed while stopped, with why; main thread.
    QList<std::pair<QString, PublishedGalleryStore::RemovalReason>> m_owedRemovals;
};

} // namespace fq
