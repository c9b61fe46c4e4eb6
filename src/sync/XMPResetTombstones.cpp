// The reset tombstones; see XMPResetTombstones.h.
#include "sync/XMPResetTombstones.h"

#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"

#include <QtCore/QDir>
#include <QtCore/QHash>
#include <QtCore/QUrl>
#include <QtCore/QVariantMap>

#include <mutex>

namespace fq {

namespace {

// Keeps the reset dates in one table shared by the whole process and mirrors it to the defaults.
// Each lookup or change turns its url into a key, takes the lock and loads the table if that has
// not happened yet. When a tombstone is added or dropped, the whole table is written back before
// the lock is released.
struct Table {
    std::mutex lock;
    bool loaded = false;
    QHash<QString, QDateTime> entries;
};

Table &table()
{
    static Table shared;
    return shared;
}

QString keyFor(const QString &url)
{
    const QString path = url.startsWith(QStringLiteral("file:")) ? QUrl(url).toLocalFile() : url;
    return QDir::cleanPath(path);
}

// Under the lock. A table with any value that is not a date is not trusted at all.
void load(Table &t)
{
    if (t.loaded)
        return;
    // Set before the read, so that a stored table turned down below stays empty and is not read
    // again on each call.
    t.loaded = true;
    t.entries.clear();
    const QVariantMap stored = Defaults::shared().dictionary(XMPResetTombstones::defaultsKey);
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QDateTime) {
            t.entries.clear();
            return;
        }
        t.entries.insert(it.key(), it.value().toDateTime());
    }
}

void save(const Table &t)
{
    QVariantMap stored;
    for (auto it = t.entries.cbegin(); it != t.entries.cend(); ++it)
        stored.insert(it.key(), it.value());
    Defaults::shared().setValue(XMPResetTombstones::defaultsKey, stored);
}

} // namespace

std::optional<QDateTime> XMPResetTombstones::isTombstoned(const QString &url)
{
    const QString key = keyFor(url);
    Table &t = table();
    std::lock_guard lock(t.lock);
    load(t);
    const auto found = t.entries.constFind(key);
    if (found == t.entries.cend())
        return std::nullopt;
    // At exactly 2592000 seconds the tombstone has expired, which agrees with the `<=` cutoff in
    // add(). A date ahead of the clock gives a negative age and still counts.
    if (found->secsTo(Clock::wallNow()) < lifeSeconds)
        return *found;
    t.entries.remove(key);
    save(t);
    return std::nullopt;
}

void XMPResetTombstones::add(const QString &url)
{
    const QString key = keyFor(url);
    const QDateTime now = Clock::wallNow();
    const QDateTime cutoff = now.addSecs(-lifeSeconds);
    Table &t = table();
    std::lock_guard lock(t.lock);
    load(t);
    t.entries.insert(key, now);
    t.entries.removeIf([&](const auto &entry) { return entry.value() <= cutoff && entry.key() != key; });
    save(t);
}

void XMPResetTombstones::remove(const QString &url)
{
    const QString key = keyFor(url);
    Table &t = table();
    std::lock_guard lock(t.lock);
    load(t);
    // Removing a key that is absent changes nothing, so the defaults are left alone.
    if (t.entries.remove(key))
        save(t);
}

void XMPResetTombstones::resetForTesting()
{
    Table &t = table();
    std::lock_guard lock(t.lock);
    t.loaded = false;
    t.entries.clear();
}

} // namespace fq
