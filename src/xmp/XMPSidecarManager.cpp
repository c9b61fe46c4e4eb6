/*
 * Answers what XMP an image has by joining its sidecar with the packet embedded in the image. A
 * read goes through a memo shared by the process, keyed by image path and checked against file
 * stamps; on a miss one thread loads while other readers of that image wait. Sidecar files have a
 * second, stamped cache in each manager, with parses shared by the process behind it. A caller
 * that supplies the embedded text bypasses the memo. The memo lock may be taken while the
 * in-flight lock is held, so never take them in the opposite order.
 */
#include "xmp/XMPSidecarManager.h"

#include "platform/files/BoundedFileReader.h"
#include "platform/files/FilePath.h"
#include "xmp/XMPSidecarParses.h"
#include "xmp/XMPSidecarState.h"

#include <QtCore/QFile>
#include <QtCore/QStringDecoder>

#include <algorithm>
#include <vector>

#include <sys/stat.h>

namespace fq {

namespace detail {

// One state for all managers, which is why the memo functions can be static and a change made
// through one instance is seen by the others.
MemoState &memoState()
{
    static MemoState instance;
    return instance;
}

} // namespace detail

namespace {

using detail::MemoEntry;
using detail::MemoState;

struct MemoKeys {
    std::optional<FileStamp> image;
    std::optional<QString> sidecarPath;
    std::optional<FileStamp> sidecar;

    // Absent values compare equal, so an image without a sidecar still hits its entry. Once a
    // sidecar appears, the path differs and the entry no longer counts.
    bool matches(const MemoEntry &entry) const
    {
        return entry.image == image && entry.sidecarPath == sidecarPath && entry.sidecar == sidecar;
    }
};

// Keeps the memoTrimTarget most recently used entries; runs with the memo lock held.
void trimMemo(MemoState &state)
{
    std::vector<std::pair<qint64, QString>> uses;
    uses.reserve(state.memo.size());
    for (auto it = state.memo.cbegin(); it != state.memo.cend(); ++it)
        uses.emplace_back(it->lastUse, it.key());
    std::sort(uses.begin(), uses.end());
    // With a target of 3 and five entries last used at 2, 4, 5, 7 and 9, the excess is 2 and the
    // entries used at 2 and 4 go. The signed type lets a smaller memo give a negative excess and
    // skip the loop.
    const qsizetype excess = qsizetype(uses.size()) - XMPSidecarManager::memoTrimTarget;
    for (qsizetype index = 0; index < excess; ++index)
        state.memo.remove(uses[size_t(index)].second);
}

// A hit answers the memoised value (itself possibly "no XMP").
std::optional<std::optional<XMPMetadata>> lookupMemo(const QString &imagePath, const MemoKeys &keys)
{
    MemoState &state = detail::memoState();
    std::lock_guard guard(state.lock);
    const auto found = state.memo.find(imagePath);
    if (found == state.memo.end() || !keys.matches(*found))
        return std::nullopt;
    // Each hit and each store takes a new clock value under the lock, so last uses are distinct
    // and their order is the order of use.
    found->lastUse = ++state.clock;
    // The outer optional is engaged in both cases; a null value becomes an engaged result holding
    // none, so a remembered "no XMP" is not mistaken for a miss.
    return found->value ? std::optional<XMPMetadata>(*found->value) : std::nullopt;
}

std::optional<QString> readUtf8File(const QString &path)
{
    // Never a FIFO or a device that another program left under a sidecar's name: it would block.
    const std::optional<QByteArray> bytes = readBoundedRegularFile(path);
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Decoding happens in this conversion to QString, so the error state means something only
    // after it. Invalid UTF-8 rejects the whole file rather than passing replacement characters on
    // to the parser.
    QString text = decoder(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<FileStamp> FileStamp::of(const QString &path)
{
    struct stat status {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    // Time in nanoseconds: 12 s and 5 ns give 12,000,000,005. Size and inode also tell apart files
    // with equal times, such as one replaced by a rename.
    return FileStamp { qint64(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
        qint64(status.st_size), quint64(status.st_ino) };
}

XMPSidecarManager::XMPSidecarManager() = default;
XMPSidecarManager::~XMPSidecarManager() = default;

std::optional<XMPMetadata> XMPSidecarManager::parse(const QString &text)
{
    // A parser keeps its state while it runs; one per parse lets the threads sharing this
    // instance parse at the same time.
    XMPParser parser;
    return parser.parse(text);
}

std::optional<XMPMetadata> XMPSidecarManager::readMetadata(
    const QString &imagePath, const std::optional<QString> &embeddedText)
{
    // The memo is keyed by files only, so a result that depends on the caller's text must neither
    // be taken from it nor stored in it.
    if (embeddedText)
        return loadMetadata(imagePath, embeddedText, std::nullopt);

    // The keys are taken before loading. If a file changes during the load, the stored entry
    // carries the old stamp and the next read loads again.
    MemoKeys keys;
    keys.sidecarPath = findSidecar(imagePath);
    keys.image = FileStamp::of(imagePath);
    if (keys.sidecarPath)
        keys.sidecar = FileStamp::of(*keys.sidecarPath);

    if (auto hit = lookupMemo(imagePath, keys))
        return *hit;

    MemoState &state = detail::memoState();
    {
        std::unique_lock inFlight(state.inFlightLock);
        // Only readers of the same path wait here; different images load in parallel.
        state.inFlightChanged.wait(inFlight, [&] { return !state.inFlight.contains(imagePath); });
        // Another reader may have stored this image while we waited; its entry counts only when
        // it was made for the files as we saw them.
        if (auto hit = lookupMemo(imagePath, keys))
            return *hit;
        state.inFlight.insert(imagePath);
    }

    std::optional<XMPMetadata> value = loadMetadata(imagePath, std::nullopt, keys.sidecarPath);

    {
        // The entry is stored before the path leaves the in-flight set, so a woken reader finds it
        // instead of loading again.
        std::lock_guard guard(state.lock);
        state.memo.insert(imagePath,
            MemoEntry { keys.image, keys.sidecarPath, keys.sidecar,
                value ? std::make_shared<const XMPMetadata>(*value) : nullptr, ++state.clock });
        if (state.memo.size() > memoLimit)
            trimMemo(state);
    }
    {
        std::lock_guard inFlight(state.inFlightLock);
        state.inFlight.remove(imagePath);
    }
    state.inFlightChanged.notify_all();
    return value;
}

std::optional<XMPMetadata> XMPSidecarManager::loadMetadata(const QString &imagePath,
    const std::optional<QString> &embeddedText,
    const std::optional<std::optional<QString>> &sidecar)
{
    // The outer optional tells whether the caller has already searched: none means search here,
    // while an engaged value holding none means that no sidecar was found.
    const std::optional<QString> sidecarPath = sidecar ? *sidecar : findSidecar(imagePath);
    std::optional<XMPMetadata> fromSidecar;
    if (sidecarPath)
        fromSidecar = readSidecarFile(*sidecarPath);

    // The embedded packet is read even when there is a sidecar, since the sidecar may lack groups
    // that the packet has. A packet that does not parse counts as absent.
    const std::optional<QString> packet = embeddedText ? embeddedText : readEmbeddedXMP(imagePath);
    std::optional<XMPMetadata> embedded;
    if (packet)
        embedded = parse(*packet);
    if (!embedded)
        return fromSidecar;
    embedded->source = XMPSource::Embedded;
    if (!fromSidecar) {
        // The orientation in a result comes only from a sidecar: here it is cleared, and in the
        // join below the sidecar's value replaces it even when absent.
        embedded->tiffOrientation.reset();
        return embedded;
    }

    // The packet is the base and the sidecar replaces whole groups, not single fields. If the
    // packet has rating 3 and label "Red" and the sidecar's basic record has only rating 5, the
    // result has rating 5 and no label.
    XMPMetadata joined = std::move(*embedded);
    joined.source = XMPSource::Sidecar;
    if (fromSidecar->cameraRawSettings)
        joined.cameraRawSettings = fromSidecar->cameraRawSettings;
    if (fromSidecar->basic)
        joined.basic = fromSidecar->basic;
    joined.tiffOrientation = fromSidecar->tiffOrientation;
    // Keywords are written into the sidecar, so the sidecar's list is the current one.
    if (fromSidecar->dublinCore && fromSidecar->dublinCore->subject
        && !fromSidecar->dublinCore->subject->isEmpty()) {
        // The packet may have no Dublin Core record to take the keywords. Only the subject is
        // replaced; its other fields stay as embedded.
        if (!joined.dublinCore)
            joined.dublinCore = DublinCoreMetadata {};
        joined.dublinCore->subject = fromSidecar->dublinCore->subject;
    }
    // The library identity is written into sidecars only; the embedded one is a fall-back.
    if (fromSidecar->twAssetID)
        joined.twAssetID = fromSidecar->twAssetID;
    return joined;
}

std::optional<XMPMetadata> XMPSidecarManager::readSidecarFile(const QString &sidecarPath)
{
    const std::optional<FileStamp> stamp = FileStamp::of(sidecarPath);
    if (stamp) {
        // The lock covers only the lookup; reading and parsing run without it, so a slow file does
        // not hold up other threads' hits.
        std::lock_guard guard(m_lock);
        const auto found = m_sidecarCache.constFind(sidecarPath);
        if (found != m_sidecarCache.constEnd() && found->stamp == *stamp)
            return found->value;
    }
    // An unreadable or malformed file is not entered in this cache, so the next call tries it
    // again.
    const std::optional<QString> text = readUtf8File(sidecarPath);
    if (!text)
        return std::nullopt;
    // The text as another reader of the process, or the writer that put it there, parsed it.
    std::optional<detail::SidecarParse> parsed = detail::SidecarParses::parse(sidecarPath, *text);
    if (!parsed)
        return std::nullopt;
    std::optional<XMPMetadata> value = std::move(parsed->value);
    // The shared parse knows only the text, so the source is set here from the file name; other
    // extensions leave it as it was.
    const QString extension = path::extension(sidecarPath).toLower();
    if (extension == QLatin1String("xmp"))
        value->source = XMPSource::Sidecar;
    else if (extension == QLatin1String("acr"))
        value->source = XMPSource::AcrSidecar;
    // The stamp taken before the read: a file changed meanwhile reads again next time.
    if (stamp) {
        std::lock_guard guard(m_lock);
        m_sidecarCache.insert(sidecarPath, CachedParse { *stamp, *value });
    }
    return value;
}

void XMPSidecarManager::clearCache()
{
    std::lock_guard guard(m_lock);
    m_sidecarCache.clear();
}

void XMPSidecarManager::invalidateCache(const QString &sidecarPath)
{
    std::lock_guard guard(m_lock);
    m_sidecarCache.remove(sidecarPath);
}

// Strictly later: equal times, an invalid date or a file without a modification time all answer
// false.
bool XMPSidecarManager::isModified(const QString &path, const QDateTime &date) const
{
    const std::optional<QDateTime> modified = modificationDate(path);
    return modified && date.isValid() && *modified > date;
}

// Also drops the listing of the image's folder, which could otherwise miss a sidecar just created
// or removed there.
void XMPSidecarManager::invalidateMemo(const QString &imagePath)
{
    MemoState &state = detail::memoState();
    std::lock_guard guard(state.lock);
    state.memo.remove(imagePath);
    state.folderSidecarListings.remove(path::deletingLastComponent(imagePath));
}

namespace detail {

// Unlike invalidateMemo, keeps the folder's sidecar listing.
void forgetImageMemo(const QString &imagePath)
{
    MemoState &state = memoState();
    std::lock_guard guard(state.lock);
    state.memo.remove(imagePath);
}

} // namespace detail

// The shared parses are cleared after the memo lock is released. The caches inside manager
// instances stay, and their stamps decide whether they still count.
void XMPSidecarManager::invalidateAllMemos()
{
    {
        MemoState &state = detail::memoState();
        std::lock_guard guard(state.lock);
        state.memo.clear();
        state.folderSidecarListings.clear();
    }
    detail::SidecarParses::shared().clear();
}

std::optional<QDateTime> XMPSidecarManager::modificationDate(const QString &path)
{
    return path::modificationDate(path);
}

qsizetype XMPSidecarManager::memoCountForTesting()
{
    MemoState &state = detail::memoState();
    std::lock_guard guard(state.lock);
    return state.memo.size();
}

} // namespace fq
