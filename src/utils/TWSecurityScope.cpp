// Bookmarks, counted access and the sandbox test; see TWSecurityScope.h.
#include "utils/TWSecurityScope.h"

#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/hooks/HookRegistry.h"
#include "platform/volumes/Volumes.h"
#include "utils/Log.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QVariantMap>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

namespace fq {
namespace {

// Remembers files and folders as bookmarks, counts the users of each path and asks for access
// again when it is needed. storeBookmark writes a map to Defaults; resolveBookmark reads it back,
// compares the recorded identity with what is at the path now, starts access and renews a stale
// record. Calls to startAccessing and stopAccessing have to be paired, since the platform's stop
// waits for the count to reach zero. m_lock guards the counts and the platform functions,
// m_promptLock the set of requested paths; no method holds both at once.
const hookRegistry::Listed listedAccessPrompt { "TWSecurityScope::accessPromptHandler",
    TWSecurityScope::accessPromptHandler };

// These two are the keys of the map kept in Defaults. The bookmark value is itself JSON with a
// "path" field of its own, so the path is stored twice.
const QString kPathKey = QStringLiteral("path");
const QString kBookmarkKey = QStringLiteral("bookmark");

// Our bookmark: the path with the identity of what it named when stored.
struct BookmarkRecord {
    // Kept as the caller spelled it, neither standardized nor resolved.
    QString path;
    quint64 device = 0;
    quint64 inode = 0;
};

// Device and inode are written as decimal strings, because a JSON number read as a double is exact
// only up to 2^53: 9007199254740993 would come back as 9007199254740992.
QByteArray encodeBookmark(const BookmarkRecord &record)
{
    QJsonObject o;
    o.insert(QStringLiteral("path"), record.path);
    o.insert(QStringLiteral("device"), QString::number(record.device));
    o.insert(QStringLiteral("inode"), QString::number(record.inode));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<BookmarkRecord> decodeBookmark(const QByteArray &data)
{
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    // A missing field reads as an empty string, which fails the conversion, so a record lacking
    // its device or inode is rejected and not taken as 0.
    bool deviceOk = false;
    bool inodeOk = false;
    BookmarkRecord r;
    r.path = o.value(QStringLiteral("path")).toString();
    r.device = o.value(QStringLiteral("device")).toString().toULongLong(&deviceOk);
    r.inode = o.value(QStringLiteral("inode")).toString().toULongLong(&inodeOk);
    if (r.path.isEmpty() || !deviceOk || !inodeOk)
        return std::nullopt;
    return r;
}

// An inode number is unique only within its device, so both are needed to tell whether a path
// still names the same thing.
struct Identity {
    quint64 device = 0;
    quint64 inode = 0;
};

// The identity of what the path names now, or the reason there is none.
std::optional<Identity> identityOf(const QString &path, QString *error = nullptr)
{
    struct stat st {
    };
    // stat follows links, so the identity is that of the target: pointing a link elsewhere makes a
    // bookmark stale.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    return Identity { quint64(st.st_dev), quint64(st.st_ino) };
}

// Different spellings of a path, and links to it, give the same key and so share one count.
QString entryKey(const QString &url)
{
    return path::resolvingSymlinks(path::standardized(url));
}

} // namespace

bool TWSecurityScope::isSandboxed()
{
    // Worked out once per process; a change to the environment after the first call has no effect.
    static const bool sandboxed = [] {
        if (qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID"))
            return true;
        if (QDir::homePath().contains(QLatin1String("/Library/Containers/")))
            return true;
        return QFileInfo::exists(QStringLiteral("/.flatpak-info"))
            || qEnvironmentVariableIsSet("FLATPAK_ID");
    }();
    return sandboxed;
}

TWSecurityScope &TWSecurityScope::shared()
{
    // Never deleted, so it can still be used while static objects are being destroyed at exit.
    static TWSecurityScope *instance = new TWSecurityScope;
    return *instance;
}

// By default each access is granted and ending it does nothing, so only the counting has an
// effect.
TWSecurityScope::TWSecurityScope()
    : m_platform { [](const QString &) { return true; }, [](const QString &) {} }
{ }

void TWSecurityScope::storeBookmark(const QString &url, const QString &key)
{
    // The path goes in first and is stored even when no identity can be read; resolveBookmark then
    // falls back to it. The entry replaces whatever the key held.
    QVariantMap entry { { kPathKey, url } };
    QString error;
    if (const auto identity = identityOf(url, &error)) {
        entry.insert(kBookmarkKey, encodeBookmark({ url, identity->device, identity->inode }));
    } else {
        BufferedLogger::shared().log(QStringLiteral("⚠️ bookmark non creato per ") + url
            + QStringLiteral(" — ") + error);
    }
    Defaults::shared().setValue(key, entry);
}

std::optional<TWSecurityScope::StoredBookmark> TWSecurityScope::storedBookmark(const QString &key)
{
    const QVariant stored = Defaults::shared().value(key);
    if (stored.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = stored.toMap();
        const QVariant path = map.value(kPathKey);
        if (path.typeId() != QMetaType::QString)
            return std::nullopt;
        StoredBookmark result { path.toString(), std::nullopt };
        const QVariant bookmark = map.value(kBookmarkKey);
        if (bookmark.typeId() == QMetaType::QByteArray)
            result.bookmark = bookmark.toByteArray();
        return result;
    }
    // A plain string under the key is accepted as a path without a bookmark; an empty one counts
    // as nothing stored.
    if (stored.typeId() == QMetaType::QString && !stored.toString().isEmpty())
        return StoredBookmark { stored.toString(), std::nullopt };
    return std::nullopt;
}

std::optional<QByteArray> TWSecurityScope::makeBookmark(const QString &url)
{
    const std::optional<Identity> identity = identityOf(url);
    if (!identity)
        return std::nullopt;
    return encodeBookmark({ url, identity->device, identity->inode });
}

// Gives the path and whether it is stale, and unlike resolveBookmark starts no access and stores
// nothing. If the record has inode 100 and a new file with inode 200 has taken its place, the path
// is still returned, marked stale.
std::optional<TWSecurityScope::ResolvedBookmark> TWSecurityScope::resolveBookmarkData(
    const QByteArray &data)
{
    const std::optional<BookmarkRecord> record = decodeBookmark(data);
    const std::optional<Identity> now = record ? identityOf(record->path) : std::nullopt;
    if (!record || !now)
        return std::nullopt;
    return ResolvedBookmark { record->path,
        now->device != record->device || now->inode != record->inode };
}

// Does not look at the file system, so it also works for a path that is gone or not mounted.
std::optional<QString> TWSecurityScope::bookmarkPath(const QByteArray &data)
{
    const std::optional<BookmarkRecord> record = decodeBookmark(data);
    if (!record)
        return std::nullopt;
    return record->path;
}

// Resolving a bookmark adds one to the path's access count, to be taken off with stopAccessing.
// When the result is only the stored path, with no usable bookmark, no access is started.
std::optional<QString> TWSecurityScope::resolveBookmark(const QString &key)
{
    const std::optional<StoredBookmark> stored = storedBookmark(key);
    if (!stored)
        return std::nullopt;
    if (stored->bookmark) {
        const std::optional<BookmarkRecord> record = decodeBookmark(*stored->bookmark);
        const std::optional<Identity> now = record ? identityOf(record->path) : std::nullopt;
        if (record && now) {
            const bool stale = now->device != record->device || now->inode != record->inode;
            shared().startAccessing(record->path);
            // Records the identity found now, so the next resolve is no longer stale. Access is
            // started before this, as storing reads the path's identity again.
            if (stale)
                storeBookmark(record->path, key);
            return record->path;
        }
        BufferedLogger::shared().log(QStringLiteral("⚠️ bookmark non risolto per ")
            + stored->path + QStringLiteral(" — si ripiega sul percorso"));
    }
    return stored->path;
}

std::optional<QString> TWSecurityScope::requestAccess(
    const QString &url, const std::optional<QString> &key)
{
    TWSecurityScope &self = shared();
    {
        // Noted before the thread check, so promptedPaths also has requests that were turned down
        // off the main thread. The lock is released before the prompt, which may stay open for
        // long.
        std::lock_guard guard(self.m_promptLock);
        self.m_promptedPaths.insert(path::standardized(url));
    }
    if (!isMainThread()) {
        BufferedLogger::shared().log(
            QStringLiteral("🔒 permesso non chiesto fuori dal main thread: ") + url);
        return std::nullopt;
    }
    AccessPrompt prompt;
    prompt.directory = url;
    prompt.message = QStringLiteral("Fenquill needs your permission to open “")
        + path::lastComponent(url) + QStringLiteral("” again. ")
        + QStringLiteral("Choose it (or the folder that contains it) to grant access.");
    prompt.prompt = QStringLiteral("Grant Access");
    // With no handler set, the request ends like one the user declined.
    const auto *handler = accessPromptHandler.get();
    const std::optional<QString> chosen = handler ? (*handler)(prompt) : std::nullopt;
    if (!chosen || chosen->isEmpty()) {
        BufferedLogger::shared().log(QStringLiteral("🔒 permesso NON concesso per ") + url);
        return std::nullopt;
    }
    self.startAccessing(*chosen);
    // The bookmark is for what the user chose, which may be a containing folder and not the
    // requested path; the caller gets that choice back as well.
    if (key)
        storeBookmark(*chosen, *key);
    BufferedLogger::shared().log(QStringLiteral("🔒 permesso concesso: ") + *chosen);
    return chosen;
}

bool TWSecurityScope::canRead(const QString &url)
{
    const QFileInfo info(url);
    if (!info.exists())
        return false;
    // For a folder the answer comes from really opening it, not from its permission bits.
    if (info.isDir()) {
        DIR *dir = ::opendir(QFile::encodeName(url).constData());
        if (!dir)
            return false;
        ::closedir(dir);
        return true;
    }
    return info.isReadable();
}

QSet<QString> TWSecurityScope::promptedPaths()
{
    TWSecurityScope &self = shared();
    std::lock_guard guard(self.m_promptLock);
    return self.m_promptedPaths;
}

// Returns true even when the platform refuses. The refusal is kept in the entry's granted field,
// so the matching stopAccessing knows there is nothing to end.
bool TWSecurityScope::startAccessing(const QString &url)
{
    const QString key = entryKey(url);
    std::lock_guard guard(m_lock);
    if (auto it = m_entries.find(key); it != m_entries.end()) {
        ++it->count;
        return true;
    }
    // Called with m_lock held, so two threads cannot both find the path unused and start it twice.
    const bool granted = m_platform.start(url);
    m_entries.insert(key, Entry { 1, granted, url });
    return true;
}

void TWSecurityScope::stopAccessing(const QString &url)
{
    const QString key = entryKey(url);
    Entry ended;
    std::function<void(const QString &)> stop;
    {
        std::lock_guard guard(m_lock);
        auto it = m_entries.find(key);
        if (it == m_entries.end())
            return;
        // After two starts the first stop brings the count to 1 and returns here; the second
        // brings it to 0 and goes on to end the access.
        if (--it->count >= 1)
            return;
        // The entry and the stop function are copied under the lock, and stop is called after it
        // is released. It gets the URL of the first start, which may be spelled differently from
        // this call's.
        ended = *it;
        m_entries.erase(it);
        stop = m_platform.stop;
    }
    if (ended.granted)
        stop(ended.url);
}

std::optional<TWSecurityScope::Entry> TWSecurityScope::entryForTesting(const QString &url) const
{
    std::lock_guard guard(m_lock);
    const auto it = m_entries.constFind(entryKey(url));
    if (it == m_entries.constEnd())
        return std::nullopt;
    return *it;
}

void TWSecurityScope::setPlatformAccessForTesting(PlatformAccess access)
{
    std::lock_guard guard(m_lock);
    // Entries already counted stay, and their access will end through the new stop function.
    m_platform = std::move(access);
}

void TWSecurityScope::resetForTesting()
{
    {
        std::lock_guard guard(m_lock);
        // Entries are dropped without calling the platform's stop, so a stopAccessing that comes
        // later finds nothing and returns.
        m_entries.clear();
        m_platform = { [](const QString &) { return true; }, [](const QString &) {} };
    }
    std::lock_guard guard(m_promptLock);
    m_promptedPaths.clear();
    accessPromptHandler.resetForTesting();
}

bool isVolumeRootPath(const QString &path)
{
    return volumes::isVolumeRootPath(path);
}

std::optional<QString> volumeMountPath(const QString &url)
{
    return volumes::volumeMountPath(url);
}

} // namespace fq
