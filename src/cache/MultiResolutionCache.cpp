// The image level cache: the service, its files, records and validity; see MultiResolutionCache.h.
// Requests and the work queue live in CacheQueue.cpp, generation in CacheGeneration.cpp, changes
// in CacheChanges.cpp, renders in CacheRenders.cpp.
#include "cache/MultiResolutionCache.h"

#include "cache/CacheHooks.h"
#include "cache/ImageIODecoder.h"
#include "develop/DevelopHooks.h"
#include "develop/DevelopSettings.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FilePath.h"
#include "platform/files/PrivateFiles.h"
#include "platform/hooks/HookRegistry.h"
#include "platform/paths/AppPaths.h"
#include "platform/threads/AvailableCores.h"
#include "utils/BufferedLogger.h"
#include "utils/FileMonitor.h"
#include "xmp/RawExtensions.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtCore/QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace fq {

namespace {

// A constant at namespace scope, so it is constructed during static initialisation rather than on
// first use of the cache.
const hookRegistry::Listed listedRepublish { "CacheNeighbourHooks::scheduleRepublish",
    CacheNeighbourHooks::scheduleRepublish };

} // namespace

// ---- Free functions

QString cacheFolderName(const QString &imagePath)
{
    // The hash covers the spelling of the path, not the file it leads to: "/a/b.jpg" and
    // "/a/./b.jpg" get two folders, so both sides of a lookup must pass the same form.
    return QString::fromLatin1(
        QCryptographicHash::hash(imagePath.toUtf8(), QCryptographicHash::Sha256).toHex());
}

int maxConcurrentCacheJobs(int activeCores)
{
    // The upper bound is applied last: 1 core gives max(0, 2) = 2 jobs, 8 cores give 7, and 16
    // cores give min(15, 10) = 10.
    return std::min(std::max(activeCores - 1, 2), 10);
}

int maxConcurrentCacheJobs()
{
    // Computed on the first call and kept for the life of the process; a later change in the
    // number of available cores is not seen.
    static const int value = maxConcurrentCacheJobs(threads::availableCores());
    return value;
}

namespace {

// value may be used only while stale is false, and both are read and written under lock. It starts
// stale, so the first cacheMinBytes call reads the defaults.
struct MinBytesMemo {
    std::mutex lock;
    qint64 value = 0;
    bool stale = true;
};

MinBytesMemo &minBytesMemo()
{
    static MinBytesMemo memo;
    return memo;
}

void markMinBytesStale()
{
    MinBytesMemo &memo = minBytesMemo();
    const std::lock_guard lock(memo.lock);
    memo.stale = true;
}

} // namespace

qint64 cacheMinBytes()
{
    // Any change of the defaults makes the next call read the threshold again.
    static const bool observing = [] {
        // The static initialiser makes this connection once, however many threads call. The slot
        // has no context object, so it runs on whichever thread changes the defaults, which is why
        // it only marks the memo under its lock.
        QObject::connect(&Defaults::shared(), &Defaults::changed,
            [](const QString &) { markMinBytesStale(); });
        return true;
    }();
    (void)observing;
    MinBytesMemo &memo = minBytesMemo();
    {
        const std::lock_guard lock(memo.lock);
        if (!memo.stale)
            return memo.value;
    }
    static const QString key = QStringLiteral("TWCacheMinBytes");
    qint64 value = 204800;
    Defaults &defaults = Defaults::shared();
    // Negative settings become 0, the value shouldBypassCache takes as "never bypass"; 0 itself is
    // therefore a meaningful setting, distinct from an unset key, which keeps 204800.
    if (defaults.contains(key))
        value = std::max<qint64>(defaults.integer(key), 0);
    const std::lock_guard lock(memo.lock);
    memo.value = value;
    memo.stale = false;
    return value;
}

const QSet<QString> &vectorDocumentExtensions()
{
    // Allocated once and never freed, so the reference handed out stays valid even for code that
    // runs while statics are destroyed at exit.
    static const QSet<QString> &set = *new QSet<QString> { QStringLiteral("svg"), QStringLiteral("pdf"),
        QStringLiteral("ai"), QStringLiteral("eps") };
    return set;
}

const QSet<QString> &pdfRenderableExtensions()
{
    static const QSet<QString> &set = *new QSet<QString> { QStringLiteral("pdf"), QStringLiteral("ai"),
        QStringLiteral("eps") };
    return set;
}

QStringList pixelSizeLabels(const QList<CacheResolution> &levels)
{
    QStringList labels;
    for (const CacheResolution level : levels)
        labels.append(QString::number(static_cast<int>(level)));
    return labels;
}

QString callerSummary(const QString &line)
{
    const QStringList pieces = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        // For "2 app 0x1f3c main + 40" the piece after the address is "main". Empty pieces were
        // skipped in the split, so runs of padding spaces do not shift the index.
        if (pieces[i].startsWith(QLatin1String("0x"))) {
            if (i + 1 < pieces.size())
                return pieces[i + 1].left(80);
            // Nothing follows the address, so there is no symbol to take; the search ends here and
            // the tail of the line is used instead.
            break;
        }
    }
    return line.right(40);
}

std::mutex &ThumbnailSchedulerGate::gateLock()
{
    static std::mutex mutex;
    return mutex;
}

double &ThumbnailSchedulerGate::interactionUntil()
{
    static double value = 0;
    return value;
}

double &ThumbnailSchedulerGate::editorBusyUntil()
{
    static double value = 0;
    return value;
}

void ThumbnailSchedulerGate::extendInteraction(double seconds)
{
    // A request of 0.1 s holds for 0.25 s and one of 10 s for 3 s, so a single call can neither
    // vanish nor hold the scheduler back for long.
    const double deadline = referenceSecondsNow() + std::clamp(seconds, 0.25, 3.0);
    const std::lock_guard lock(gateLock());
    // Deadlines only move forward: a short extension arriving during a longer one must not cut it
    // off.
    if (interactionUntil() < deadline)
        interactionUntil() = deadline;
}

void ThumbnailSchedulerGate::raiseEditorBusy(double seconds)
{
    // Unlike extendInteraction, the duration is taken as given, so the caller is responsible for
    // keeping it reasonable.
    const double deadline = referenceSecondsNow() + seconds;
    const std::lock_guard lock(gateLock());
    if (editorBusyUntil() < deadline)
        editorBusyUntil() = deadline;
}

// ---- The service

std::optional<CacheResolution> MultiResolutionCache::resolutionForPixelSize(int pixels)
{
    // Exact sizes only, with no rounding to the nearest level: 300 or 0 answers none. The cases
    // must stay in step with the values of the enumeration, which pixelSize casts straight to int.
    switch (pixels) {
    case 256:
        return Resolution::Tiny;
    case 512:
        return Resolution::Small;
    case 1024:
        return Resolution::Medium;
    case 2048:
        return Resolution::Large;
    default:
        return std::nullopt;
    }
}

const QList<CacheResolution> &MultiResolutionCache::allResolutions()
{
    // Smallest to largest; bestCachedLevelURL walks this list backwards to find the largest level
    // first, so the order matters.
    static const QList<Resolution> all { Resolution::Tiny, Resolution::Small, Resolution::Medium,
        Resolution::Large };
    return all;
}

MultiResolutionCache::MultiResolutionCache(const QString &cacheDirectory)
    : m_cacheDirectory(cacheDirectory)
    , m_processingQueue(DispatchQueue::concurrent(
          QStringLiteral("com.fenquill.cache.processing"), QoS::Utility))
    , m_backgroundQueue(DispatchQueue::concurrent(
          QStringLiteral("com.fenquill.cache.processing"), QoS::Background))
{
    // The folder is made here so that it is in place before the first level or record is written.
    privatefiles::makeFolder(m_cacheDirectory);
}

MultiResolutionCache::~MultiResolutionCache() = default;

std::shared_ptr<MultiResolutionCache> MultiResolutionCache::create(
    const QString &cacheDirectory, bool subscribeToMonitor)
{
    // The constructor is private, which rules out std::make_shared. Ownership by a shared_ptr is
    // required, because weak_from_this yields an empty pointer without it.
    std::shared_ptr<MultiResolutionCache> cache(new MultiResolutionCache(cacheDirectory));
    // Must come after the shared_ptr exists: called from the constructor, subscribe would capture
    // an empty weak pointer and each change would be ignored.
    if (subscribeToMonitor)
        cache->subscribe();
    return cache;
}

void MultiResolutionCache::subscribe()
{
    // The subscriber holds only a weak pointer, so the subscription does not keep the cache alive,
    // and a change reported after its destruction does nothing. While a change is handled, the
    // locked pointer keeps the cache in existence.
    std::weak_ptr<MultiResolutionCache> weak = weak_from_this();
    FileMonitor::shared().addSubscriber(
        QStringLiteral("MultiResolutionCache"), [weak](const QString &changed) {
            if (const auto self = weak.lock())
                self->handleFileChange(changed);
        });
}

MultiResolutionCache &MultiResolutionCache::shared()
{
    // The initialiser runs once even when several threads call together, and the others wait for
    // it. Everything below is therefore registered before any caller receives the shared cache.
    static const std::shared_ptr<MultiResolutionCache> cache = [] {
        auto made = create(AppPaths::caches(), /*subscribeToMonitor=*/true);
        hookRegistry::addHook("MultiResolutionCache::sourceIdentityProvider", made->sourceIdentityProvider);
        hookRegistry::addHook("MultiResolutionCache::xmpTransformProvider", made->xmpTransformProvider);
        hookRegistry::addHook(
            "MultiResolutionCache::cacheSuffixOverrideProvider", made->cacheSuffixOverrideProvider);
        // The develop settings sit below the cache and reach it through these slots.
        std::weak_ptr<MultiResolutionCache> weak = made;
        // An empty reason is passed on as none, not as an empty string, so the receiver can tell
        // that no caller was given.
        DevelopCacheHooks::invalidateCache.set([weak](const QString &path, const QString &reason) {
            if (const auto self = weak.lock())
                self->invalidateCache(path, /*developChange=*/true, /*fromMonitor=*/false,
                    reason.isEmpty() ? std::nullopt : std::optional<QString>(reason));
        });
        DevelopCacheHooks::renderDevelopThumbnail.set(
            [weak](const QString &path, const RawDevelopClipboard::Payload &payload, int side) {
                const auto self = weak.lock();
                return self ? self->renderDevelopThumbnail(path, payload, side) : QImage();
            });
        return made;
    }();
    return *cache;
}

// ---- Names

QString MultiResolutionCache::levelSuffix(const QString &imagePath, const XMPTransformState &state) const
{
    // The name is settled in three steps: an acceptable answer from the hook, else the tag of a
    // non-neutral state, else no suffix. A refused answer is logged and the computed suffix is
    // used.
    if (const auto *hook = cacheSuffixOverrideProvider.get()) {
        if (std::optional<QString> answer = (*hook)(imagePath)) {
            // The answer becomes part of file names: only "" or "_x" and eight hex digits.
            static const QRegularExpression &allowed = *new QRegularExpression(QStringLiteral("^(_x[0-9a-f]{8})?$"));
            // An empty answer is accepted too and selects the plain names such as "256.heic", even
            // when the state is not neutral.
            if (allowed.match(*answer).hasMatch())
                return *answer;
            BufferedLogger::shared().log(
                QStringLiteral("⚠️ CACHE: suffisso rifiutato per %1").arg(path::lastComponent(imagePath)));
        }
    }
    if (state.isNonNeutral())
        return QStringLiteral("_x") + xmpTransformTag(state);
    return {};
}

// The tag is the first 4 bytes of a SHA-256 as eight hex digits, so it fits the pattern
// levelSuffix allows. Equal states must give equal JSON, or levels already written would no longer
// be found.
QString MultiResolutionCache::xmpTransformTag(const XMPTransformState &state)
{
    const std::optional<QByteArray> text = json::write(state.toJSON());
    if (!text)
        return QStringLiteral("00000000");
    // This text is part of the key: changing it gives every non-neutral state whose JSON can be
    // written a new file name, so its old levels are no longer looked up. Neutral levels carry no
    // tag and are unaffected.
    QByteArray bytes = *text + QByteArrayLiteral("tw-develop-4");
    // A second text for denoised states alone, so that their levels can be renewed without
    // touching those of other variants.
    if (state.denoise == true)
        bytes += QByteArrayLiteral("apple-neutral-2");
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).left(4).toHex());
}

QString MultiResolutionCache::imageFolder(const QString &imagePath) const
{
    return m_cacheDirectory + QLatin1Char('/') + cacheFolderName(imagePath);
}

QString MultiResolutionCache::levelFileURL(
    const QString &imagePath, Resolution level, const XMPTransformState &state) const
{
    return imageFolder(imagePath) + QLatin1Char('/') + QString::number(pixelSize(level))
        + levelSuffix(imagePath, state) + QStringLiteral(".heic");
}

// Ignores both the develop state and the suffix hook, so the path can differ from the one
// levelFileURL gives for the same image.
QString MultiResolutionCache::neutralLevelURL(const QString &imagePath, Resolution level) const
{
    return imageFolder(imagePath) + QLatin1Char('/') + QString::number(pixelSize(level))
        + QStringLiteral(".heic");
}

// ---- Identity and state

std::optional<CacheSourceIdentity> MultiResolutionCache::sourceIdentity(const QString &imagePath) const
{
    if (const auto *hook = sourceIdentityProvider.get()) {
        if (std::optional<SourceIdentity> answer = (*hook)(imagePath))
            return answer;
    }
    struct stat info {};
    // stat follows links, so the date and size are those of the target. A source that cannot be
    // read has no identity, and isCacheValid then rejects its levels.
    if (::stat(QFile::encodeName(imagePath).constData(), &info) != 0)
        return std::nullopt;
    return SourceIdentity { referenceSeconds(info.st_mtim), static_cast<qint64>(info.st_size) };
}

XMPTransformState MultiResolutionCache::xmpTransform(const QString &imagePath) const
{
    if (const auto *hook = xmpTransformProvider.get()) {
        if (std::optional<XMPTransformState> answer = (*hook)(imagePath))
            return *answer;
    }
    XMPSidecarManager reader;
    const std::optional<XMPMetadata> metadata = reader.readMetadata(imagePath);
    // An image without readable metadata counts as undeveloped and uses the names without a
    // suffix.
    if (!metadata)
        return XMPTransformState::neutral;
    return XMPTransformState::makeFromXMP(metadata->cameraRawSettings, metadata->tiffOrientation);
}

// ---- Records and validity

std::optional<CacheMetadata> MultiResolutionCache::readRecord(const QString &recordPath) const
{
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A record is a few hundred bytes; a huge file there is not one of ours.
    const QByteArray bytes = file.read(1 << 20);
    auto decoded = CacheMetadata::decode(bytes);
    // A damaged record is treated like a missing one: isCacheValid answers false and
    // cachedVariants leaves it out.
    if (!decoded)
        return std::nullopt;
    return std::move(decoded).value();
}

Expected<void, CacheFailure> MultiResolutionCache::writeRecord(const QString &imagePath,
    const QString &suffix, const XMPTransformState &state,
    const std::optional<SourceIdentity> &identity, double creationDate) const
{
    CacheMetadata record;
    // Without an identity the creation date stands in for the source's date and the size stays
    // unset. Such a record passes isCacheValid only when the suffix hook answers, since the
    // ordinary test demands a size.
    record.originalModificationDate = identity ? identity->modificationDate : creationDate;
    record.cacheCreationDate = creationDate;
    record.xmpTransform = state;
    record.formatVersion = CacheMetadata::currentFormatVersion;
    if (identity)
        record.sourceByteSize = identity->byteSize;
    // One record serves all levels that share the suffix: "256_x1a2b3c4d.heic" and
    // "2048_x1a2b3c4d.heic" both rely on "metadata_x1a2b3c4d.json".
    const QString path
        = imageFolder(imagePath) + QStringLiteral("/metadata") + suffix + QStringLiteral(".json");
    const auto written = AtomicFile::write(path, record.encode());
    if (!written)
        return makeUnexpected(CacheFailure::other(
            QStringLiteral("NSCocoaErrorDomain"), written.error().errorNumber, written.error().message));
    return {};
}

bool MultiResolutionCache::isCacheValid(
    const QString &imagePath, Resolution level, const XMPTransformState &state) const
{
    const QString folder = imageFolder(imagePath);
    const QString suffix = levelSuffix(imagePath, state);
    const QString levelPath
        = folder + QLatin1Char('/') + QString::number(pixelSize(level)) + suffix + QStringLiteral(".heic");
    const QString recordPath = folder + QStringLiteral("/metadata") + suffix + QStringLiteral(".json");
    // Both files are needed: a level without its record cannot be checked, and a record exists
    // once for all sizes, so it does not prove that this one was written.
    if (!QFile::exists(levelPath) || !QFile::exists(recordPath))
        return false;
    const std::optional<SourceIdentity> identity = sourceIdentity(imagePath);
    if (!identity)
        return false;
    const std::optional<CacheMetadata> record = readRecord(recordPath);
    if (!record)
        return false;
    if (const auto *hook = cacheSuffixOverrideProvider.get()) {
        // With a suffix from the hook, only the record's format version is compared, not its date,
        // size or state. The source must still exist, as its identity was asked for above.
        if ((*hook)(imagePath))
            return record->formatVersion == CacheMetadata::currentFormatVersion;
    }
    // A source dated in the future (camera clock, FAT time skew) still validates against the
    // date and size it was cached with.
    const bool fresh = record->cacheCreationDate >= identity->modificationDate
        || record->originalModificationDate == identity->modificationDate;
    // A source dated 900, cached at 700, is fresh through its recorded date although 700 < 900. If
    // a file dated 500 then replaces it, the creation test passes (700 >= 500), and it is the byte
    // size that exposes the swap. A record without a size fails.
    return fresh && record->xmpTransform == state
        && record->formatVersion == CacheMetadata::currentFormatVersion
        && record->sourceByteSize && *record->sourceByteSize == identity->byteSize;
}

void MultiResolutionCache::verifyWrittenEntry(
    const QString &imagePath, Resolution level, const XMPTransformState &written) const
{
    // Reads the state afresh, as the next request will, instead of trusting the one written. The
    // check only logs a mismatch; it neither removes nor rewrites the entry.
    const XMPTransformState wanted = xmpTransform(imagePath);
    if (isCacheValid(imagePath, level, wanted))
        return;
    BufferedLogger::shared().log(QStringLiteral("‼️ [REFRESH] entry appena scritta NON valida: ")
        + path::lastComponent(imagePath) + QStringLiteral(" @") + QString::number(pixelSize(level))
        + QStringLiteral("px — scritta con _x") + xmpTransformTag(written)
        + QStringLiteral(", la verifica chiede _x") + xmpTransformTag(wanted)
        + (written == wanted ? QStringLiteral(" (stessa chiave: freschezza o versione)")
                             : QStringLiteral(" (CHIAVI DIVERSE)")));
}

QList<std::pair<QString, XMPTransformState>> MultiResolutionCache::cachedVariants(
    const QString &imagePath) const
{
    const QDir folder(imageFolder(imagePath));
    const QStringList names = folder.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    QList<std::pair<double, std::pair<QString, XMPTransformState>>> found;
    for (const QString &name : names) {
        if (!name.startsWith(QLatin1String("metadata")) || path::extension(name) != QLatin1String("json"))
            continue;
        const std::optional<CacheMetadata> record = readRecord(folder.filePath(name));
        if (!record)
            continue;
        // Drops the 8 letters of "metadata": "metadata_x1a2b3c4d.json" leaves "_x1a2b3c4d", and
        // "metadata.json" leaves the empty suffix of the plain names.
        const QString suffix = path::deletingExtension(name).mid(8);
        found.append({ record->cacheCreationDate, { suffix, record->xmpTransform } });
    }
    // Newest first. Records with the same creation date keep the name order of the listing, so the
    // result does not vary between calls.
    std::stable_sort(found.begin(), found.end(),
        [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<std::pair<QString, XMPTransformState>> variants;
    for (const auto &entry : found)
        variants.append(entry.second);
    return variants;
}

bool MultiResolutionCache::isKnownUndecodable(const QString &imagePath) const
{
    // Asked before the lock is taken, so that neither the hook nor a slow disk holds up other
    // users of the failure tables.
    const std::optional<SourceIdentity> identity = sourceIdentity(imagePath);
    if (!identity)
        return false;
    const FailureIdentity key { imagePath, identity->modificationDate, identity->byteSize };
    const std::lock_guard lock(m_failureLock);
    // The key holds the date and size, so an edited file starts again from 0, the value of a
    // missing entry. A total of 2 still allows another attempt; 3 does not.
    return m_failureAttempts.value(key) > 2;
}

void MultiResolutionCache::forgetFailures(const QString &imagePath)
{
    const std::lock_guard lock(m_failureLock);
    // Matches on the path alone, so entries for earlier dates and sizes of the same file go as
    // well.
    m_failureAttempts.removeIf([&imagePath](const auto &it) { return it.key().path == imagePath; });
    m_failureAnnounced.removeIf([&imagePath](const FailureIdentity &key) { return key.path == imagePath; });
}

int MultiResolutionCache::failureWeightForTesting(const QString &imagePath) const
{
    const std::optional<SourceIdentity> identity = sourceIdentity(imagePath);
    if (!identity)
        return 0;
    const std::lock_guard lock(m_failureLock);
    return m_failureAttempts.value(FailureIdentity { imagePath, identity->modificationDate, identity->byteSize });
}

bool MultiResolutionCache::shouldBypassCache(const QString &imagePath, std::optional<qint64> fileSize) const
{
    const qint64 threshold = cacheMinBytes();
    // Checked first, so that with bypassing switched off no file or sidecar is touched.
    if (threshold == 0)
        return false;
    const QString ext = path::extension(imagePath).toLower();
    // These kinds go through the cache at any size: a 50 KB svg is not bypassed.
    if (rawExtensions().contains(ext) || unsupportedRawExtensions().contains(ext)
        || vectorDocumentExtensions().contains(ext))
        return false;
    // A caller that already knows the size saves a file access here.
    std::optional<qint64> size = fileSize;
    if (!size)
        size = path::fileSize(imagePath);
    if (!size)
        return false;
    // The sidecar is read last, being the costliest test. A 100,000-byte JPEG without edits
    // bypasses the default threshold; with edits it needs a developed level and does not. Exactly
    // 204,800 bytes is not below the threshold, and an empty file is not bypassed either.
    if (*size > 0 && *size < threshold)
        return xmpTransform(imagePath) == XMPTransformState::neutral;
    return false;
}

bool MultiResolutionCache::isHeavyJob(const QString &imagePath, const XMPTransformState &state)
{
    const QString ext = path::extension(imagePath).toLower();
    // Tested before the raw extensions and the develop state, so this kind is never counted as
    // heavy, whatever its settings.
    if (ext == QLatin1String("x3f"))
        return false;
    if (rawExtensions().contains(ext))
        return true;
    if (vectorDocumentExtensions().contains(ext))
        return false;
    return state.needsDevelop();
}

// ---- Direct answers

LevelURLs MultiResolutionCache::validLevelURLs(
    const QString &imagePath, const QList<Resolution> &levels) const
{
    // Read once for the whole call, so all levels are judged against the same sidecar contents.
    // Levels that are not valid are simply absent from the result.
    const XMPTransformState state = xmpTransform(imagePath);
    LevelURLs result;
    for (const Resolution level : levels) {
        if (isCacheValid(imagePath, level, state))
            result.insert(level, levelFileURL(imagePath, level, state));
    }
    return result;
}

std::optional<QString> MultiResolutionCache::bestCachedLevelURL(const QString &imagePath) const
{
    const QString record = imageFolder(imagePath) + QStringLiteral("/metadata.json");
    for (auto it = allResolutions().crbegin(); it != allResolutions().crend(); ++it) {
        const QString level = neutralLevelURL(imagePath, *it);
        // Tests existence only, not freshness: the level may be older than the source or lack its
        // current edits. Callers that need a current level use validLevelURLs.
        if (QFile::exists(level) && QFile::exists(record))
            return level;
    }
    return std::nullopt;
}

QList<CacheEntryInfo> MultiResolutionCache::cacheEntries(const QString &imagePath) const
{
    const XMPTransformState state = xmpTransform(imagePath);
    QList<CacheEntryInfo> entries;
    for (const Resolution level : allResolutions()) {
        CacheEntryInfo info;
        info.resolution = level;
        const QString file = levelFileURL(imagePath, level, state);
        struct stat st {};
        if (::stat(QFile::encodeName(file).constData(), &st) == 0) {
            info.bytes = st.st_size;
            info.modified = referenceSeconds(st.st_mtim);
        }
        // exists means valid, not merely present: an outdated file is listed with its bytes and
        // date but with exists false. Each level gets an entry, even when it has no file.
        info.exists = isCacheValid(imagePath, level, state);
        entries.append(info);
    }
    return entries;
}

namespace {

bool isDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The bytes of every file below the open folder `folder` (taken over and closed). Names are read
// and measured relative to their folder's descriptor, so a cache of 400,000 files costs one stat
// each and no path of Qt strings. Links to files count their target's size; links to folders are
// not followed; what cannot be opened or measured is skipped.
qint64 cacheFolderBytes(int folder)
{
    DIR *listing = ::fdopendir(folder);
    // On failure the descriptor still belongs to this function and must be closed here; on success
    // the listing owns it and closedir releases it.
    if (!listing) {
        ::close(folder);
        return 0;
    }
    qint64 total = 0;
    while (const dirent *entry = ::readdir(listing)) {
        if (isDotOrDotDot(entry->d_name))
            continue;
        struct stat info {};
        // Some file systems do not report the entry type, so it is then looked up without
        // following links, which keeps a link to a folder from being taken for a folder.
        if (entry->d_type == DT_DIR
            || (entry->d_type == DT_UNKNOWN && ::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISDIR(info.st_mode))) {
            // O_NOFOLLOW makes the open fail if the entry has meanwhile become a link, so the walk
            // cannot leave the cache folder or run in a circle.
            const int child = ::openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                total += cacheFolderBytes(child);
            continue;
        }
        // Here links are followed, so a link to a folder shows up as a folder and is left out of
        // the sum.
        if (::fstatat(folder, entry->d_name, &info, 0) == 0 && !S_ISDIR(info.st_mode))
            total += info.st_size;
    }
    ::closedir(listing);
    return total;
}

} // namespace

int MultiResolutionCache::cachedImageFolders() const
{
    DIR *listing = ::opendir(QFile::encodeName(m_cacheDirectory).constData());
    if (!listing)
        return 0;
    int count = 0;
    // Each entry except "." and ".." counts, without a check that it is a folder, which spares a
    // stat for every image.
    while (const dirent *entry = ::readdir(listing))
        count += isDotOrDotDot(entry->d_name) ? 0 : 1;
    ::closedir(listing);
    return count;
}

qint64 MultiResolutionCache::totalCacheBytes() const
{
    const int folder = ::open(QFile::encodeName(m_cacheDirectory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // cacheFolderBytes takes over the descriptor, so it must not be closed here.
    return folder < 0 ? 0 : cacheFolderBytes(folder);
}

void MultiResolutionCache::setTestSeams(TestSeams seams)
{
    // No lock is taken, so the seams have to be set before the cache is given any work.
    m_seams = std::move(seams);
}

} // namespace fq
