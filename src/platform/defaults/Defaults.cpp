#include "platform/defaults/Defaults.h"

#include "platform/defaults/VariantNumber.h"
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
    // object gets no events, so every sync goes through Defaults::sync().
    settings->moveToThread(nullptr);
    return settings;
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

Defaults::Defaults(const QString &iniPath, QObject *parent)
    : QObject(parent)
    , m_settings(openSettings(iniPath))
{ }

Defaults::~Defaults()
{
    const std::lock_guard lock(m_mutex);
    m_settings->sync();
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
    Defaults &store = shared();
    const std::lock_guard lock(store.m_mutex);
    // A test's store whose folder the test already removed is written back by QSettings all the
    // same, which makes the folder again: take it away once more rather than leave it behind.
    const QFileInfo previous(store.m_settings->fileName());
    const bool folderRemoved = !previous.absoluteDir().exists();
    store.m_settings = openSettings(iniPath);
    if (folderRemoved) {
        QFile::remove(previous.absoluteFilePath());
        QDir().rmdir(previous.absolutePath());
    }
    store.m_registered.clear();
}

QString Defaults::fileName() const
{
    const std::lock_guard lock(m_mutex);
    return m_settings->fileName();
}

QVariant Defaults::lockedValue(const QString &key) const
{
    const QVariant stored = m_settings->value(escapedKey(key));
    if (stored.isValid())
        return stored;
    return m_registered.value(key);
}

QVariant Defaults::value(const QString &key) const
{
    const std::lock_guard lock(m_mutex);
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
        const std::lock_guard lock(m_mutex);
        const QString escaped = escapedKey(key);
        if (!m_settings->contains(escaped))
            return textList(m_registered.value(key));
        stored = m_settings->value(escaped);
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
    const std::lock_guard lock(m_mutex);
    return m_settings->contains(escapedKey(key));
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
        const std::lock_guard lock(m_mutex);
        m_settings->setValue(escapedKey(key), value);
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
        const std::lock_guard lock(m_mutex);
        const QString escaped = escapedKey(key);
        if (!m_settings->contains(escaped))
            return;
        m_settings->remove(escaped);
    }
    scheduleSync();
    Q_EMIT changed(key);
}

void Defaults::registerDefaults(const QVariantMap &defaults)
{
    const std::lock_guard lock(m_mutex);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        m_registered.insert(it.key(), it.value());
}

void Defaults::sync()
{
    const std::lock_guard lock(m_mutex);
    m_syncScheduled = false;
    m_settings->sync();
}

void Defaults::scheduleSync()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_syncScheduled)
            return;
        m_syncScheduled = true;
    }
    QMetaObject::invokeMethod(this, &Defaults::sync, Qt::QueuedConnection);
}

} // namespace fq
