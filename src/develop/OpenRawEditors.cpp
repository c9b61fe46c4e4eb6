/*
 * Tracks which images raw editors hold open and which grid refreshes wait for an editor to close.
 * An opened path stays registered until its close; meanwhile a refresh can be recorded for the
 * open image itself or for another image that writes the same sidecar. Closing collects the debts
 * of both kinds and posts their invalidations to the main queue. All calls share one locked
 * registry keyed by standardized path.
 */
#include "develop/OpenRawEditors.h"

#include "develop/DevelopHooks.h"
#include "develop/DevelopLog.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <mutex>

namespace fq::RawEditorOpenFiles {

namespace {

// One lock over both collections, held for one lookup or update only. Sidecar names are worked
// out outside it: they list folders, and the grid takes this lock too.
struct Registry {
    std::mutex lock;
    // A set, so a path opened twice is gone after one close.
    QSet<QString> openPaths;
    QHash<QString, QString> deferred; // standardized path -> image URL
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

QString key(const QString &imageURL)
{
    return path::standardized(imageURL);
}

QString sidecarKey(const QString &imageURL)
{
    return path::standardized(XMPWriter::sidecarURL(imageURL));
}

} // namespace

void open(const QString &imageURL)
{
    Registry &r = registry();
    const std::lock_guard lock(r.lock);
    r.openPaths.insert(key(imageURL));
    // A debt recorded before the editor opened is dropped here without being paid.
    r.deferred.remove(key(imageURL));
}

bool contains(const QString &imageURL)
{
    Registry &r = registry();
    const std::lock_guard lock(r.lock);
    return r.openPaths.contains(key(imageURL));
}

bool isTwinOfOpenEditor(const QString &imageURL)
{
    const QString target = sidecarKey(imageURL);
    QList<QString> open;
    {
        Registry &r = registry();
        const std::lock_guard lock(r.lock);
        open = r.openPaths.values();
    }
    for (const QString &path : open) {
        if (sidecarKey(path) == target)
            return true;
    }
    return false;
}

// Does not test for a shared sidecar; that is left to the caller. The open check and the insert
// share one lock hold, so an image opened meanwhile is refused rather than recorded. Repeated
// deferrals overwrite one entry and cost one refresh.
bool deferRefresh(const QString &imageURL)
{
    const QString path = key(imageURL);
    {
        Registry &r = registry();
        const std::lock_guard lock(r.lock);
        if (r.openPaths.contains(path))
            return false;
        r.deferred.insert(path, imageURL);
    }
    developLog(QStringLiteral("🧾 grid refresh deferred for %1 (twin of an open editor)")
                   .arg(path::lastComponent(imageURL)));
    return true;
}

bool deferOwnRefresh(const QString &imageURL)
{
    const QString path = key(imageURL);
    Registry &r = registry();
    const std::lock_guard lock(r.lock);
    if (!r.openPaths.contains(path))
        return false;
    r.deferred.insert(path, imageURL);
    return true;
}

void dropDeferred(const QString &imageURL)
{
    Registry &r = registry();
    const std::lock_guard lock(r.lock);
    r.deferred.remove(key(imageURL));
}

// Takes the lock twice. The first hold unregisters the path, collects its own debt and copies the
// rest; the sidecar comparison then runs on that copy, unlocked. The second hold looks each twin
// up again, since the copy may be stale by then.
void close(const QString &imageURL)
{
    const QString target = sidecarKey(imageURL);
    const QString path = key(imageURL);
    QStringList owed;
    QHash<QString, QString> snapshot;
    {
        Registry &r = registry();
        const std::lock_guard lock(r.lock);
        r.openPaths.remove(path);
        if (auto it = r.deferred.find(path); it != r.deferred.end()) {
            owed.append(*it);
            r.deferred.erase(it);
        }
        snapshot = r.deferred;
    }
    QStringList twins;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        if (sidecarKey(it.value()) == target)
            twins.append(it.key());
    }
    if (!twins.isEmpty()) {
        Registry &r = registry();
        const std::lock_guard lock(r.lock);
        for (const QString &twin : twins) {
            // Paid once: an entry another close took meanwhile is not paid again.
            if (auto it = r.deferred.find(twin); it != r.deferred.end()) {
                owed.append(*it);
                r.deferred.erase(it);
            }
        }
    }
    if (owed.isEmpty())
        return;
    // The list is captured by value because the block runs after this call's locals are gone, and
    // outside the lock.
    DispatchQueue::main().async([owed] {
        for (const QString &url : owed) {
            developLog(QStringLiteral("🧾 grid refresh redeemed for %1 (editor closed)")
                           .arg(path::lastComponent(url)));
            DevelopCacheHooks::invalidate(
                url, QStringLiteral("RawEditorOpenFiles.closed — debito riscosso"));
        }
    });
}

void resetForTesting()
{
    Registry &r = registry();
    const std::lock_guard lock(r.lock);
    r.openPaths.clear();
    r.deferred.clear();
}

} // namespace fq::RawEditorOpenFiles
