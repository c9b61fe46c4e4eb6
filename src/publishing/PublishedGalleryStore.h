// The list of published galleries, newest first, kept in "published-galleries.json" in the
// program's data folder: what the publish windows, the inspector's Publish tab and the grid's
// online badges read. A file that cannot be read is set aside as ".bad" and the list starts
// empty. Main thread; the file is written in order on its own queue.
#pragma once

#include "publishing/PublishTypes.h"

#include <QtCore/QList>
#include <QtCore/QObject>

#include <functional>

namespace fq {

class PublishedGalleryStore : public QObject
{
    Q_OBJECT
public:
    enum class RemovalReason { unpublishedFromList, unpublishedByToggle, forgottenLocally, republishedAsShare };
    static QString rawValue(RemovalReason reason);

    struct Change {
        std::optional<PublishedGalleryEntry> upserted;
        QString removedID;
        std::optional<RemovalReason> reason;
    };

    struct PhotoIdentity {
        QString path;
        std::optional<QString> assetID;
        QString name;
        bool operator==(const PhotoIdentity &) const = default;
    };

    static inline const QString fileName = QStringLiteral("published-galleries.json");

    // Loads the file at once; an empty path keeps the list in memory only.
    explicit PublishedGalleryStore(const QString &filePath);
    ~PublishedGalleryStore() override;
    static PublishedGalleryStore &shared();

    const QList<PublishedGalleryEntry> &entries() const { return m_entries; }
    void setEntries(QList<PublishedGalleryEntry> entries);
    const PublishedGalleryEntry *entry(const QString &id) const;

    std::function<void(const Change &change)> cloudMirror;

    void upsert(const PublishedGalleryEntry &entry);
    // Replaces the entry with the same id where it stands; false (and nothing changes) when the
    // gallery is no longer listed.
    bool replaceInPlace(const PublishedGalleryEntry &entry);
    void remove(const QString &id, RemovalReason reason);
    void mergeFromCloud(const QList<PublishedGalleryEntry> &incoming);
    void removeFromCloud(const QStringList &ids);

    TWPublishedGalleryRecord::Match webPublishedIdentities() const;
    QList<PublishedGalleryEntry> webGalleriesContainingAny(const QList<PhotoIdentity> &photos) const;
    std::optional<PublishedGalleryEntry> webGalleryContainingAll(const QList<PhotoIdentity> &photos) const;
    std::optional<QUrl> singlePhotoWebLink(const PhotoIdentity &photo) const;

    void save();
    // Waits for the queued writes of every list (at quit).
    static void flush();
    const QString &filePath() const { return m_filePath; }

    static QByteArray encode(const QList<PublishedGalleryEntry> &entries);
    static std::optional<QList<PublishedGalleryEntry>> decode(const QByteArray &bytes, QString *error = nullptr);

Q_SIGNALS:
    void entriesChanged();

private:
    void load();

    QString m_filePath;
    QList<PublishedGalleryEntry> m_entries;
};

} // namespace fq
