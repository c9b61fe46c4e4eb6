// The values the image level cache hands to and takes from its callers: levels, lanes, errors,
// source identities, validity records, log entries and the inspector's records.
#pragma once

#include "cache/XMPTransformState.h"
#include "platform/Expected.h"

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <ctime>
#include <optional>

namespace fq {

// The four levels, by the pixel size of their long edge.
enum class CacheResolution { Tiny = 256, Small = 512, Medium = 1024, Large = 2048 };

// Where a request comes from: a cell or viewer the user looks at, or work ahead of the user.
enum class CacheLane { Visible, Prefetch };

// The level cache's own errors. Other is a file or encoder error passed through with its text.
enum class CacheError {
    FailedToLoadImage,
    FailedToResizeImage,
    FailedToCreateDestination,
    FailedToWriteCache,
    SourceStillArriving,
    Other,
};

struct CacheFailure {
    CacheError error = CacheError::FailedToLoadImage;
    QString message; // empty for the cache's own errors
    QString domain; // "MultiResolutionCache", "POSIX", … for passed-through errors
    int code = 0;

    // The text the log shows for the error.
    QString localizedDescription() const;
    // Read and decode failures; write failures are not the image's fault.
    bool isDecodeFailure() const
    {
        return error == CacheError::FailedToLoadImage || error == CacheError::FailedToResizeImage;
    }

    static CacheFailure of(CacheError error) { return CacheFailure { error, {}, {}, 0 }; }
    static CacheFailure other(QString domain, int code, QString message)
    {
        return CacheFailure { CacheError::Other, std::move(message), std::move(domain), code };
    }
};

// Success with a level file's path, or a failure.
using LevelResult = Expected<QString, CacheFailure>;
using LevelURLs = QMap<CacheResolution, QString>;

// Seconds since 2001-01-01 00:00:00 UTC, the unit of every date in a validity record.
double referenceSeconds(const timespec &time);
// The current wall-clock time in that unit.
double referenceSecondsNow();
// 1970-based seconds to the record unit.
double referenceSecondsFromUnix(double unixSeconds);

// What a cached level is validated against.
struct CacheSourceIdentity {
    double modificationDate = 0; // reference seconds
    qint64 byteSize = 0;
    friend bool operator==(const CacheSourceIdentity &, const CacheSourceIdentity &) = default;
};

// Key of the memo of files that failed to decode.
struct CacheFailureIdentity {
    QString path;
    double mtime = 0;
    qint64 size = 0;
    friend bool operator==(const CacheFailureIdentity &, const CacheFailureIdentity &) = default;
};
size_t qHash(const CacheFailureIdentity &key, size_t seed = 0);

// The validity record ("metadata<suffix>.json") of one develop variant.
struct CacheMetadata {
    double originalModificationDate = 0;
    double cacheCreationDate = 0;
    XMPTransformState xmpTransform;
    qint64 formatVersion = 4;
    std::optional<qint64> sourceByteSize;
    std::optional<double> modificationDate; // legacy records only

    static constexpr qint64 currentFormatVersion = 4;

    QByteArray encode() const;
    // Fails with "Missing date information" when no date reads, or when the state does not.
    static Expected<CacheMetadata, QString> decode(const QByteArray &bytes);
};

// The published progress record.
struct CacheStatus {
    int queued = 0;
    std::optional<QString> current;
    int completed = 0;
    int failed = 0;
    friend bool operator==(const CacheStatus &, const CacheStatus &) = default;
};

// One level of one image as the cache inspector lists it.
struct CacheEntryInfo {
    CacheResolution resolution = CacheResolution::Tiny;
    bool exists = false; // valid for the image's current develop state
    qint64 bytes = 0;
    std::optional<double> modified; // reference seconds
};

// One entry of the published cache log.
struct CacheLogEntry {
    enum class Kind { Generating, Completed, Failed, Info };
    Kind kind = Kind::Info;
    QString fileName;
    CacheResolution resolution = CacheResolution::Tiny;
    double seconds = 0;
    bool flag = false;
    QString text; // the reason of Failed, the text of Info

    static CacheLogEntry generating(QString name, CacheResolution level)
    {
        return { Kind::Generating, std::move(name), level, 0, false, {} };
    }
    static CacheLogEntry completed(QString name, CacheResolution level, double s, bool flag)
    {
        return { Kind::Completed, std::move(name), level, s, flag, {} };
    }
    static CacheLogEntry failed(QString name, CacheResolution level, QString reason)
    {
        return { Kind::Failed, std::move(name), level, 0, false, std::move(reason) };
    }
    static CacheLogEntry info(QString text)
    {
        return { Kind::Info, {}, CacheResolution::Tiny, 0, false, std::move(text) };
    }
};

} // namespace fq
