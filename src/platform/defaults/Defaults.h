// The user's preferences: one INI store per process behind typed reads with the conversions the
// program relies on, registered fall-back values and a change signal for settings panes.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtCore/QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

class QSettings;

namespace fq {

// Thread-safe: every call may come from any thread (one mutex, never held while emitting).
//
// Keys keep their spelling ("com.fenquill.grid.zoom", "TWLibrarySyncEnabled"); "/" and "\" inside
// a key are escaped in the file, so a key is never split into INI groups.
//
// Reads answer the stored value, else the registered default, else the type's absent value (false,
// 0, 0.0, a null string, empty list, byte array or map). Registered defaults live in memory only
// and are never written to the file.
//
// The INI file keeps text only, so a stored value comes back as text after a restart: the typed
// reads convert ("12" is 12 for integer(), "YES", "true" and non-zero integers are true for
// boolValue()). Reads and writes are served from memory. The changes of one turn of the main event
// loop reach the file after it, written on the serial queue "com.fenquill.defaults", never on the
// main thread (writing waits for the file's lock and the disk, which a busy disk makes long); on
// sync(); and when the store is destroyed (the shared store, never destroyed, at process exit).
// What other programs wrote to the file meanwhile is read back with each write, except the keys
// changed here since.
//
// changed(key) is emitted on the thread that made the change, after the change is visible to
// reads; connect with the default connection type to receive it on the receiver's thread.
class Defaults : public QObject
{
    Q_OBJECT

public:
    // Opens (or creates on first write) the INI file at the path.
    explicit Defaults(const QString &iniPath, QObject *parent = nullptr);
    ~Defaults() override;

    // The process-wide store: $XDG_CONFIG_HOME/Fenquill/Fenquill.conf (~/.config/... by default).
    static Defaults &shared();
    // Points the shared store at another file and forgets its registered defaults.
    static void setStoreForTesting(const QString &iniPath);

    QString fileName() const;

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant value(const QString &key) const;
    bool boolValue(const QString &key) const;
    qint64 integer(const QString &key) const;
    double real(const QString &key) const;
    QString string(const QString &key) const;
    // A list of texts; a value of another kind reads as an empty list.
    QStringList stringList(const QString &key) const;
    // The same, told apart from a missing key or a value that is no list of texts (both none);
    // a list stored empty, or with one text, reads back as such after a restart.
    std::optional<QStringList> storedStringList(const QString &key) const;
    QByteArray data(const QString &key) const;
    QVariantMap dictionary(const QString &key) const;

    // Whether the file holds a value for the key (registered defaults do not count).
    bool contains(const QString &key) const;

    // An invalid QVariant removes the key.
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);

    // Adds to (and for the same keys replaces) the registered defaults.
    void registerDefaults(const QVariantMap &defaults);

    // Writes pending changes to the file now, on the calling thread (at exit, at termination).
    void sync();
    // Asks for pending changes to reach the file at once, on the store's queue.
    void requestSync();

Q_SIGNALS:
    void changed(const QString &key);

private:
    struct Store;

    void scheduleSync();
    QVariant lockedValue(const QString &key) const;

    std::shared_ptr<Store> m_store;
};

} // namespace fq
