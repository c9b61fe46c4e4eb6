// Keeps the list of published web galleries alike on the user's computers: each one is a
// "TWPublishedGallery" record in the library's main zone of the private database. Changes made
// here are pushed; records other computers saved are read at each start and then handed in by
// library sync. It runs only while library sync does: the records name local files. What changes
// while it does not run is owed, across launches, and goes up when it starts.
#pragma once

#include "platform/cloud/CloudDatabase.h"
#include "publishing/PublishedGalleryStore.h"

#include <QtCore/QMap>
#include <QtCore/QSet>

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
        // Where the changes owed to the cloud are kept between launches; only in memory when empty.
        QString owedFile;
    };

    PublishedGallerySync(PublishedGalleryStore &store, Environment environment);

    // Once the private database can be had: sends what is owed, mirrors the store's later changes
    // and reads what other computers published. Calls while it runs do nothing.
    void start();
    // Nothing more goes to the cloud until the next start; the list stays as it is. Galleries
    // published or removed meanwhile are owed: at the next start they go up or leave the cloud,
    // so a withdrawn one does not come back with the others.
    void stop();
    bool isStarted() const { return m_started; }

    // Records and deletions library sync fetched from the private database, of any type.
    void applyRemoteRecords(const QList<CloudRecord> &records);
    void applyRemoteDeletions(const QList<CloudRecordID> &recordIDs);

    static TWPublishedGalleryRecord cloudRecord(const PublishedGalleryEntry &entry, const QString &deviceID);
    static std::optional<PublishedGalleryEntry> entry(const TWPublishedGalleryRecord &record);

private:
    // A gallery upserted while stopped owes no reason; a removed one owes why it was removed.
    using Owed = QMap<QString, std::optional<PublishedGalleryStore::RemovalReason>>;

    void oweChanges();
    void owe(const PublishedGalleryStore::Change &change);
    void loadOwed();
    void saveOwed() const;
    void settle(const Owed &sent);
    void mirror(const PublishedGalleryStore::Change &change);
    // Whether the cloud holds what was asked (a removal of what is not there counts).
    bool pushUpsert(const PublishedGalleryEntry &entry);
    bool pushRemoval(const QString &galleryID, PublishedGalleryStore::RemovalReason reason);
    void fetchAll(const QSet<QString> &stillOwed);
    void log(const QString &line) const;
    void background(std::function<void()> work) const;

    PublishedGalleryStore &m_store;
    Environment m_environment;
    bool m_started = false;
    // Changed while stopped, by gallery id; main thread.
    Owed m_owed;
};

} // namespace fq
