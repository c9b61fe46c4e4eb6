// The previews of the sidebar's favourite folders: a composite of the newest images, the number
// of images in the folder tree and their bytes, persisted for the next launch and for sync.
#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/notifications/NotificationCenter.h"
#include "thumbnails/ThumbnailLevelSource.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QRect>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtGui/QImage>

#include <memory>
#include <optional>

namespace fq {

class ThumbnailScheduler;

// Main thread for the calls and for `previews`; scans, entries and tile collection run on the
// serial queue "com.fenquill.favoriteThumbs"; persisting runs on a global utility queue. Folders
// are keyed by their standardized path. Forced refreshes of one folder that arrive while one is
// still waiting to run are folded into it (the scan that runs sees every change before it).
class FavoriteThumbnailStore : public QObject
{
    Q_OBJECT
public:
    struct FavoritePreview {
        QImage image;
        qint64 photoCount = 0;
        qint64 totalBytes = 0;
    };
    struct Scan {
        QList<QPair<QString, QDateTime>> sources; // newest first, at most 4
        qint64 count = 0;
        qint64 bytes = 0;
    };
    static constexpr int Side = 256;

    static FavoriteThumbnailStore &shared();
    // `scheduler` (not owned, may be null) receives the pre-warm requests.
    FavoriteThumbnailStore(std::shared_ptr<ThumbnailLevelSource> levels, const QString &directory,
        ThumbnailScheduler *scheduler, QObject *parent = nullptr);
    ~FavoriteThumbnailStore() override;

    void setLevelSource(std::shared_ptr<ThumbnailLevelSource> levels);

    void refreshPreview(const QString &folder, bool force);
    void refreshPreviews(const QStringList &folderURLs, bool force);
    void removePreview(const QString &folder);
    void loadPersistedPreviews(const QStringList &folderURLs);

    const QHash<QString, FavoritePreview> &previews() const { return m_previews; }
    QImage previewImage(const QString &folder) const;
    std::optional<qint64> photoCount(const QString &folder) const;
    std::optional<qint64> totalBytes(const QString &folder) const;

    // The base of the folder's files, without extension.
    QString diskURL(const QString &folder) const;
    // (count, bytes) from the folder's JSON file; bytes -1 when missing or not a number.
    std::optional<QPair<qint64, qint64>> loadPersistedCounts(const QString &folder) const;

    static QString folderKey(const QString &folder);
    static quint64 previewPathHash(const QByteArray &bytes);
    // Tile rectangles of a 256 × 256 composite by tile count, top-left origin.
    static QList<QRect> favoriteCompositeLayouts(int count);
    static QImage composeTiles(const QList<QImage> &tiles);
    static Scan scanFolder(const QString &folder, int limit);

    DispatchQueue queue() const { return m_queue; }
    // Scans run so far (tests count them).
    int scanCount() const;

Q_SIGNALS:
    void previewsChanged();

private:
    struct Entry {
        QStringList sources;
        QList<QDateTime> sourceDates;
        std::optional<QDateTime> folderDate;
        QDateTime lastScan;
        bool hasImage = false;
        qint64 photoCount = 0;
        qint64 totalBytes = 0;
        QImage image;
    };

    void recompute(const QString &key, bool force, const QString &folder);
    void finishComposite(const QString &key, const Scan &scan, const std::optional<QDateTime> &folderDate,
        const QList<QImage> &tiles);
    void publishPreview(const QString &key, const QImage &image, qint64 count, qint64 bytes);
    void persistPreview(const QImage &image, const QString &key, qint64 count, qint64 bytes) const;
    std::shared_ptr<ThumbnailLevelSource> levels() const;

    QHash<QString, FavoritePreview> m_previews;
    QHash<QString, Entry> m_entries;   // queue only
    QSet<QString> m_inFlight;          // queue only
    DispatchQueue m_queue;
    QString m_directory;
    ThumbnailScheduler *m_scheduler = nullptr;
    mutable QMutex m_mutex;            // forced refreshes waiting to run, the level source, counts
    QSet<QString> m_pendingForced;
    std::shared_ptr<ThumbnailLevelSource> m_levels;
    int m_scans = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QList<NotificationCenter::ObserverToken> m_observers;
};

} // namespace fq
