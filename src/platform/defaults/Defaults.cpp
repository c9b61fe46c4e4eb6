#include "platform/defaults/Defaults.h"

#include "platform/defaults/VariantNumber.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/text/CLocaleText.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtCore/QThread>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace fq {

namespace {

// QSettings reads "/" and "\" as group separators; "%" is escaped too so the mapping is reversible.
QString escapedKey(const QString &key)
{
    if (!key.contains(u'/') && !key.contains(u'\\') && !key.contains(u'%'))
        return key;
    QString escaped;
    escaped.reserve(key.size() + 8);
    for (const QChar c : key) {
        if (c == u'%')
            escaped += QLatin1String("%25");
        else if (c == u'/')
            escaped += QLatin1String("%2F");
        else if (c == u'\\')
            escaped += QLatin1String("%5C");
        else
            escaped += c;
    }
    return escaped;
}

std::unique_ptr<QSettings> openSettings(const QString &iniPath)
{
    auto settings = std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
    // QSettings syncs itself through events posted to its thread, outside our mutex; a thread-less
    // object gets no events, so every sync goes through Defaults::Store::write().
    settings->moveToThread(nullptr);
    return settings;
}

QHash<QString, QVariant> valuesOf(QSettings &settings)
{
    QHash<QString, QVariant> values;
    for (const QString &key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

// Where the file is written: QSettings locks, writes and flushes it to the disk, and a busy disk
// can hold that for seconds.
const DispatchQueue &writeQueue()
{
    static const DispatchQueue queue = DispatchQueue::serial(QStringLiteral("com.fenquill.defaults"), QoS::Utility);
    return queue;
}

QString defaultStorePath()
{
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString base = QDir::isAbsolutePath(configHome)
        ? configHome
        : path::appending(QDir::homePath(), QStringLiteral(".config"));
    return path::appending(base, QStringLiteral("Fenquill/Fenquill.conf"));
}

bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray;
}

qint64 clampedInteger(double value)
{
    if (std::isnan(value))
        return 0;
    constexpr double limit = 9.2e18;
    return qint64(std::clamp(value, -limit, limit));
}

std::optional<bool> boolFromText(const QString &text)
{
    const QString lowered = text.trimmed().toLower();
    if (lowered == u"yes" || lowered == u"true")
        return true;
    if (lowered == u"no" || lowered == u"false")
        return false;
    return std::nullopt;
}

// A list of texts as the INI file gives it back: a one-element list comes as plain text.
std::optional<QStringList> textList(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() == QMetaType::QString)
        return QStringList { value.toString() };
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList strings;
    for (const QVariant &item : value.toList()) {
        if (item.typeId() != QMetaType::QString)
            return std::nullopt;
        strings.append(item.toString());
    }
    return strings;
}

} // namespace

// The values as this process has them, and the file they go to. `mutex` guards the values, the
// registered defaults and the pending writes, and is never held while the file is read or
// written; `fileMutex` guards `file` and is taken only to write it.
struct Defaults::Store {
    explicit Store(const QString &iniPath)
        : file(openSettings(iniPath))
        , fileName(file->fileName())
        , values(valuesOf(*file))
    { }

    // Writes the pending changes, then reads back what other programs wrote meanwhile; nothing
    // when none are pending.
    void write()
    {
        const std::lock_guard writing(fileMutex);
        writeHeld();
    }
    void writeHeld()
    {
        QList<std::pair<QString, QVariant>> changes;
        {
            const std::lock_guard lock(mutex);
            changes.swap(pending);
            syncScheduled = false;
        }
        if (changes.isEmpty())
            return;
        for (const auto &[key, value] : std::as_const(changes)) {
            if (value.isValid())
                file->setValue(key, value);
            else
                file->remove(key);
        }
        file->sync();
        QHash<QString, QVariant> onDisk = valuesOf(*file);
        const std::lock_guard lock(mutex);
        // Keys changed here while the file was written keep their new values.
        for (const auto &change : std::as_const(pending)) {
            if (values.contains(change.first))
                onDisk.insert(change.first, values.value(change.first));
            else
                onDisk.remove(change.first);
        }
        values = std::move(onDisk);
    }

    std::mutex fileMutex;
    std::unique_ptr<QSettings> file;

    mutable std::mutex mutex;
    QString fileName;
    QHash<QString, QVariant> values; // by escaped key
    QVariantMap registered;
    QList<std::pair<QString, QVariant>> pending; // escaped key and value written (invalid: removed), in order
    bool syncScheduled = false;
};

Defaults::Defaults(const QString &iniPath, QObject *parent)
    : QObject(parent)
    , m_store(std::make_shared<Store>(iniPath))
{ }

Defaults::~Defaults()
{
    m_store->write();
}

Defaults &Defaults::shared()
{
    // Never destroyed: pool workers may still read preferences while static objects are torn
    // down at exit. Pending writes reach the file at exit all the same.
    static Defaults &store = *[] {
        auto *made = new Defaults(defaultStorePath());
        std::atexit([] { shared().sync(); });
        return made;
    }();
    // The queued sync needs an event loop: live on the main thread even when first reached from a
    // background queue (the static is built on the first caller's thread).
    static const bool onMainThread = [] {
        QCoreApplication *app = QCoreApplication::instance();
        if (app && store.thread() != app->thread())
            store.moveToThread(app->thread());
        return true;
    }();
    Q_UNUSED(onMainThread);
    return store;
}

void Defaults::setStoreForTesting(const QString &iniPath)
{
    Store &store = *shared().m_store;
    const std::lock_guard writing(store.fileMutex);
    // A test's store whose folder the test already removed is written back by QSettings all the
    // same, which makes the folder again: take it away once more rather than leave it behind.
    const QFileInfo previous(store.fileName);
    const bool folderRemoved = !previous.absoluteDir().exists();
    store.writeHeld();
    std::unique_ptr<QSettings> file = openSettings(iniPath);
    QHash<QString, QVariant> values = valuesOf(*file);
    {
        const std::lock_guard lock(store.mutex);
        store.fileName = file->fileName();
        store.values = std::move(values);
        store.registered.clear();
    }
    store.file = std::move(file);
    if (folderRemoved) {
        QFile::remove(previous.absoluteFilePath());
        QDir().rmdir(previous.absolutePath());
    }
}

QString Defaults::fileName() const
{
    const std::lock_guard lock(m_store->mutex);
    return m_store->fileName;
}

QVariant Defaults::lockedValue(const QString &key) const
{
    const QVariant stored = m_store->values.value(escapedKey(key));
    if (stored.isValid())
        return stored;
    return m_store->registered.value(key);
}

QVariant Defaults::value(const QString &key) const
{
    const std::lock_guard lock(m_store->mutex);
    return lockedValue(key);
}

bool Defaults::boolValue(const QString &key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    if (isNumericVariant(stored))
        return stored.toDouble() != 0;
    if (!isText(stored))
        return false;
    const QString text = stored.toString();
    if (const auto word = boolFromText(text))
        return *word;
    const auto number = text::parseInteger(text.trimmed());
    return number && *number != 0;
}

qint64 Defaults::integer(const QString &key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool() ? 1 : 0;
    if (stored.typeId() == QMetaType::Double || stored.typeId() == QMetaType::Float)
        return clampedInteger(stored.toDouble());
    if (isNumericVariant(stored))
        return stored.toLongLong();
    if (!isText(stored))
        return 0;
    const QString text = stored.toString().trimmed();
    if (const auto number = text::parseInteger(text))
        return *number;
    if (const auto number = text::parseReal(text))
        return clampedInteger(*number);
    if (const auto word = boolFromText(text))
        return *word ? 1 : 0;
    return 0;
}

double Defaults::real(const QString &key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool() ? 1.0 : 0.0;
    if (isNumericVariant(stored))
        return stored.toDouble();
    if (!isText(stored))
        return 0.0;
    const QString text = stored.toString().trimmed();
    if (const auto number = text::parseReal(text))
        return *number;
    if (const auto word = boolFromText(text))
        return *word ? 1.0 : 0.0;
    return 0.0;
}

QString Defaults::string(const QString &key) const
{
    const QVariant stored = value(key);
    switch (stored.typeId()) {
    case QMetaType::QString:
        return stored.toString();
    case QMetaType::Bool:
        return stored.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
        return text::formatShortest(stored.toDouble());
    default:
        if (isNumericVariant(stored))
            return stored.toString();
        return QString();
    }
}

QStringList Defaults::stringList(const QString &key) const
{
    return textList(value(key)).value_or(QStringList());
}

std::optional<QStringList> Defaults::storedStringList(const QString &key) const
{
    QVariant stored;
    {
        const std::lock_guard lock(m_store->mutex);
        const auto found = m_store->values.constFind(escapedKey(key));
        if (found == m_store->values.cend())
            return textList(m_store->registered.value(key));
        stored = *found;
    }
    // The INI file writes an empty list as "@Invalid()", which reads back as no value at all.
    if (!stored.isValid())
        return QStringList();
    return textList(stored);
}

QByteArray Defaults::data(const QString &key) const
{
    const QVariant stored = value(key);
    return stored.typeId() == QMetaType::QByteArray ? stored.toByteArray() : QByteArray();
}

QVariantMap Defaults::dictionary(const QString &key) const
{
    const QVariant stored = value(key);
    return stored.typeId() == QMetaType::QVariantMap ? stored.toMap() : QVariantMap();
}

bool Defaults::contains(const QString &key) const
{
    const std::lock_guard lock(m_store->mutex);
    return m_store->values.contains(escapedKey(key));
}

void Defaults::setValue(const QString &key, const QVariant &value)
{
    Q_ASSERT_X(!key.isEmpty(), "Defaults::setValue", "empty key");
    if (key.isEmpty())
        return;
    if (!value.isValid()) {
        remove(key);
        return;
    }
    {
        const std::lock_guard lock(m_store->mutex);
        const QString escaped = escapedKey(key);
        m_store->values.insert(escaped, value);
        m_store->pending.append({ escaped, value });
    }
    scheduleSync();
    Q_EMIT changed(key);
}

void Defaults::remove(const QString &key)
{
    // QSettings::remove("") would empty the whole store.
    if (key.isEmpty())
        return;
    {
        const std::lock_guard lock(m_store->mutex);
        const QString escaped = escapedKey(key);
        if (!m_store->values.remove(escaped))
            return;
        m_store->pending.append({ escaped, QVariant() });
    }
    scheduleSync();
    Q_EMIT changed(key);
}

void Defaults::registerDefaults(const QVariantMap &defaults)
{
    const std::lock_guard lock(m_store->mutex);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        m_store->registered.insert(it.key(), it.value());
}

void Defaults::sync()
{
    m_store->write();
}

void Defaults::requestSync()
{
    writeQueue().async([store = m_store] { store->write(); });
}

void Defaults::scheduleSync()
{
    {
        const std::lock_guard lock(m_store->mutex);
        if (m_store->syncScheduled)
            return;
        m_store->syncScheduled = true;
    }
    // The changes of one turn of the main loop go out together.
    QMetaObject::invokeMethod(this, [this] { requestSync(); }, Qt::QueuedConnection);
}

} // namespace fq
