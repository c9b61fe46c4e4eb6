// Compares one browsed folder with what the sync store knows of it and says what must be written:
// the folder's row, a row for every file that is new, changed, renamed or moved, and the stored
// photos whose files are gone. Files keep their asset across renames and moves, found again by
// the sidecar's tw:AssetID or by the content fingerprint. The scanner writes nothing.
#pragma once

#include "platform/Expected.h"
#include "platform/dispatch/DispatchQueue.h"
#include "sync/ScanDelta.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace fq {

class SyncStore;
class XMPSidecarManager;

class LibraryScanner : public std::enable_shared_from_this<LibraryScanner>
{
public:
    // What a sidecar says that sync cares about.
    struct SidecarState {
        QString digest;
        std::optional<QDateTime> xmpModifiedAt;
        std::optional<QUuid> assetID;
        bool operator==(const SidecarState &) const = default;
    };

    // Set from any thread; a scan looks before each file.
    class Cancellation
    {
    public:
        void cancel();
        bool isCancelled() const;

    private:
        mutable std::mutex m_lock;
        bool m_cancelled = false;
    };

    struct ScanError {
        bool cancelled = false;
        QString message; // "LibraryScanner: scansione annullata" or the store's error

        static ScanError cancellation();
        QString description() const { return message; }
    };
    using ScanResult = Expected<ScanDelta, ScanError>;
    using Completion = std::function<void(ScanResult)>;

    struct FileStamp {
        qint64 size = 0;
        QDateTime modified; // whole milliseconds, as the store keeps it
        qint64 modifiedNs = 0; // as the disk keeps it
    };

    static constexpr qsizetype digestCacheLimit = 20000;

    static std::shared_ptr<LibraryScanner> shared();
    static std::shared_ptr<LibraryScanner> make(SyncStore &store);

    // Queues the scan on the scanner's queue and calls `completion` there exactly once, unless the
    // scanner is gone before the work runs. Only the files' paths are used; which files take part
    // is the browser's listing.
    void scan(const QString &folderURL, const QStringList &fileURLs, bool recursive,
        std::shared_ptr<Cancellation> cancellation, Completion completion);
    // The same, on the calling thread.
    ScanResult scanFolder(const QString &folderURL, const QStringList &fileURLs, bool recursive,
        const Cancellation *cancellation);

    static std::optional<FileStamp> fileStamp(const QString &path);
    // TWFingerprint of the size and the first 131072 bytes; nothing when the file cannot be read.
    static std::optional<QString> fingerprint(const QString &path, qint64 size);
    // The path of `url` below `base` ("2024/a.jpg"), symbolic links resolved; nothing when it does
    // not lie strictly inside.
    static std::optional<QString> relativePath(const QString &url, const QString &base);
    // False for a folder on a disk that is not mounted, or that is missing or not a folder.
    static bool isRootReachable(const QString &path);
    // The same path always gives the same folder UUID (a name-based UUID over "tw.folder:" + path).
    static QUuid folderID(const QString &path);

    std::optional<QString> sidecarURL(const QString &imagePath) const;
    std::optional<SidecarState> sidecarState(const QString &sidecarPath);
    static bool applySidecarState(const std::optional<SidecarState> &state, TWSyncStoreLite::AssetRow &row);
    bool markMissingThumbTiers(const QString &imagePath, TWSyncStoreLite::AssetRow &row) const;
    static bool oldLocationHoldsFile(const TWSyncStoreLite::AssetRow &candidate,
        const QString &relativePath, const QString &folderPath);

    // The thumbnail sizes the level cache holds for a file (ThumbTier bits); none by default.
    void setCachedTierMask(std::function<qint64(const QString &imagePath)> provider);
    // Pending bits a changed file needs: record, thumbnails, and the proxy while proxies are sent.
    qint64 uploadBits() const;
    void setUploadBitsForTesting(std::optional<qint64> bits) { m_uploadBitsOverride = bits; }
    qsizetype digestCacheCountForTesting();
    void fillDigestCacheForTesting(qsizetype count);

    DispatchQueue queue() const { return m_queue; }

private:
    explicit LibraryScanner(SyncStore &store);

    struct ScanContext;
    Expected<std::optional<ScanEntry>, ScanError> scanFile(const QString &fileURL, const QString &relative,
        const FileStamp &stamp, ScanContext &context);
    ScanEntry takeOver(const TWSyncStoreLite::AssetRow &found, const QString &fileURL, const QString &relative,
        const FileStamp &stamp, const std::optional<SidecarState> &state,
        const std::optional<QString> &sidecar, const QString &tag, ScanContext &context) const;
    bool takeNewContent(const std::optional<QString> &print, const QString &storedPrint,
        TWSyncStoreLite::AssetRow &row) const;
    TWSyncStoreLite::FolderRow rootOf(const QString &folderURL, const QString &resolved,
        const std::optional<TWSyncStoreLite::FolderRow> &stored) const;
    void collectDeletions(const QList<TWSyncStoreLite::AssetRow> &known, const ScanContext &context,
        const QString &folderPath, ScanDelta &delta) const;

    SyncStore &m_store;
    DispatchQueue m_queue;
    std::unique_ptr<XMPSidecarManager> m_sidecars;
    std::mutex m_digestCacheLock;
    struct CachedDigest {
        QDateTime modified;
        SidecarState state;
    };
    QHash<QString, CachedDigest> m_digestCache;
    std::function<qint64(const QString &)> m_cachedTierMask;
    std::optional<qint64> m_uploadBitsOverride;
};

} // namespace fq
