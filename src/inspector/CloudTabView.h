// The inspector's "Cloud" tab: library sync's status, the originals other people ask of this
// computer (Approve, Deny, Approve All), the upload queue, the last change set received from the
// library, the selected photo's state in the library and the last sync error.
#pragma once

#include "inspector/CloudTabFormat.h"
#include "inspector/InspectorTab.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtGui/QImage>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QTimer;
class QVBoxLayout;

namespace fq {

// What the library's sync store counts in one aggregate query.
struct CloudSyncCounts {
    qint64 folders = 0;
    qint64 assets = 0;
    qint64 thumbnailsSent = 0; // assets whose thumbnail is uploaded
    qint64 pendingAssets = 0; // assets with something still to upload
};

// What the tab reads of the library's sync store, off the main thread. The defaults answer as a
// library that never synced: the program connects the store when it has one.
class CloudSyncFigures
{
public:
    virtual ~CloudSyncFigures() = default;
    // One aggregate query, never a walk over every row; nothing when the store cannot answer.
    virtual std::optional<CloudSyncCounts> aggregateCounts() { return std::nullopt; }
    // At most `limit` rows with something to send, oldest file first; nothing when the read fails.
    virtual std::optional<QList<CloudPendingRow>> pendingRows(qint64 limit)
    {
        Q_UNUSED(limit);
        return std::nullopt;
    }
    // The image's row in the store; not known when it has none or the store cannot answer.
    virtual CloudPhotoState photoState(const QString &imagePath)
    {
        Q_UNUSED(imagePath);
        return {};
    }
    // The file of a library photo on this computer, by its asset identifier.
    virtual std::optional<QString> assetFilePath(const QString &assetID)
    {
        Q_UNUSED(assetID);
        return std::nullopt;
    }
};

// One pass over the store: the counts, the pending entries (the head first) and the head's file.
struct CloudQueueState {
    std::optional<CloudSyncCounts> counts;
    qint64 pendingCount = 0;
    QList<CloudPendingEntry> pending;
    std::optional<QString> headPath;
};

// One request for an original that waits for the user's decision.
struct OriginalRequestRow {
    QString id; // the request record's name
    QString assetID;
    QString fileName;
    QString requester; // already "un partecipante" when the request names nobody
    QString folderName;
    bool busy = false; // its original is on its way
};

// What library sync measures of its use of the cloud library: the thumbnails by their level files
// here; previews only counted (they are not kept after their upload).
struct CloudStorageFigures {
    qint64 estimatedCloudBytes = 0; // thumbnails in the cloud library now
    qint64 predictedCloudBytes = 0; // the same once the thumbnails waiting are sent
    qint64 uploadedProxies = 0;
    qint64 pendingProxies = 0;
    qint64 unmeasuredTiers = 0; // thumbnail sizes sent whose bytes are known nowhere here
    qint64 measuredHereTiers = 0; // thumbnail sizes sent before their bytes were kept, weighed here
};

struct CloudTabServices {
    std::shared_ptr<CloudSyncFigures> figures;
    // Main thread: library sync's status as published now.
    std::function<CloudSyncStatus()> status;
    // Main thread: computes the storage estimate and answers on the main thread (or never).
    std::function<void(std::function<void(const CloudStorageFigures &)>)> estimateStorage;
    // The smallest cached level of an image; the answer (a null image when none) may come on any thread.
    std::function<void(const QString &imagePath, std::function<void(const QImage &)>)> thumbnail;
    // Main thread: the requests as the inbox holds them now.
    std::function<QList<OriginalRequestRow>()> requests;
    // Main thread: approves exactly these requests, denies one.
    std::function<void(const QStringList &ids)> approve;
    std::function<void(const QString &id)> deny;
};

// Main thread. Loads the queue and the selected photo's state on a utility queue when made, when
// shown again and every 3 s while on screen (the storage estimate every fifth time); the program calls
// refreshRequests when the inbox changes and refreshStatus when library sync's status does.
class CloudTabView : public InspectorTab
{
    Q_OBJECT
public:
    static constexpr int recheckMs = 3000;

    explicit CloudTabView(CloudTabServices services, QWidget *parent = nullptr);
    ~CloudTabView() override;

    // Any thread: the counts in one query, then the pending rows; a failed read leaves its part empty.
    static CloudQueueState collectPendingRows(CloudSyncFigures &figures);

    void setImage(const std::optional<QString> &imageURL) override;
    void refreshRequests();
    void refreshStatus();
    // One recheck: the photo's state and the queue, and every fifth time the storage estimate.
    void recheck();

    QStringList shownRequestIDs() const { return m_shownIDs; }
    QWidget *requestsSection() const { return m_requestsSection; }
    QWidget *uploadSection() const { return m_upload; }
    QWidget *downloadSection() const { return m_download; }
    QWidget *photoSection() const { return m_photo; }
    QWidget *errorsSection() const { return m_errors; }
    QWidget *statusSection() const { return m_status; }
    // Approve All: exactly the requests shown now.
    void approveAll();
    // Whether the 3 s recheck runs: only while the tab is on screen.
    bool isRechecking() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refreshQueue();
    void refreshPhotoState();
    void refreshStorage();
    void applyLoadedState(CloudQueueState state);
    void loadRequestThumbnail(const QString &assetID);
    void showStatus();
    void showUpload();
    void showDownload();
    void showPhoto();
    void showErrors();

    CloudTabServices m_services;
    CloudSyncStatus m_syncStatus;
    QVBoxLayout *m_content = nullptr;
    QWidget *m_off = nullptr;
    QWidget *m_on = nullptr;
    QWidget *m_status = nullptr;
    QWidget *m_requestsSection = nullptr;
    QWidget *m_upload = nullptr;
    QWidget *m_download = nullptr;
    QWidget *m_photo = nullptr;
    QWidget *m_errors = nullptr;
    QStringList m_shownIDs;

    std::optional<QString> m_image;
    std::optional<QString> m_photoStateURL;
    std::optional<CloudPhotoState> m_photoState;
    CloudQueueState m_queue;
    QImage m_headThumb;
    std::optional<CloudStorageFigures> m_storage;
    int m_storageTick = 0;
    QTimer *m_timer = nullptr;
    bool m_hiddenSinceLoad = false;
    QHash<QString, QImage> m_requestThumbs;
    QSet<QString> m_requestThumbsLoading;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The upper-case section title the Cloud and Publish tabs share.
QLabel *inspectorSectionHeader(const QString &title, QWidget *parent);

} // namespace fq
