// One-time migrations; see Migrations.h.
#include "utils/Migrations.h"

#include "platform/defaults/Defaults.h"
#include "platform/files/FilePath.h"
#include "platform/paths/AppPaths.h"
#include "utils/Log.h"
#include "utils/TWSecurityScope.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>

#include <filesystem>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace fq {
namespace {

// Carries out two one-time copies: preferences from former INI stores into the current defaults,
// and a data folder from the real home into the sandbox's own. Each migration called without
// arguments runs its counterpart on MigrationEnvironment::current(), so the same steps also work
// on an environment put together by the caller. A flag in the defaults makes later runs return
// early, and it is written after the copying, not before. What the destination already has wins,
// and the sources are only read.
constexpr int kMostFailedNamed = 10;
const QString kSkippedName = QStringLiteral("staging");
// Relative to the container's data folder. If it exists, the container is already in use and the
// whole folder copy is skipped.
const QString kUsedContainerMarker = QStringLiteral("sync/library.sqlite");
const QStringList kFormerDomains
    = { QStringLiteral("pellowinapp.fenquill"), QStringLiteral("pellowinapp.fenquill.direct") };

// The preferences store escapes "/", "\" and "%" in keys so that QSettings keeps them whole.
QString storedKeyToKey(const QString &stored)
{
    QString key;
    key.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        // Two characters must follow the percent sign: in "a%2Fb" i is 1 and 3 < 5, so "2F"
        // becomes "/". A shorter tail, another code or a lower-case "%2f" is kept as it stands.
        if (stored.at(i) == u'%' && i + 2 < stored.size()) {
            const QStringView code = QStringView(stored).mid(i + 1, 2);
            if (code == u"2F") {
                key += u'/';
                i += 2;
                continue;
            }
            if (code == u"5C") {
                key += u'\\';
                i += 2;
                continue;
            }
            // Decoding is a single pass, so "%252F" gives "%2F" and not "/": i moves past "%25",
            // and the "2F" after it is plain text.
            if (code == u"25") {
                key += u'%';
                i += 2;
                continue;
            }
        }
        key += stored.at(i);
    }
    return key;
}

QString realHomeFolder()
{
    // Inside a sandbox the process's own home may be redirected; the user database is not.
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return QFile::decodeName(entry->pw_dir);
    // Reached when the user database has no entry for this user or an empty home field.
    return QDir::homePath();
}

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// The entry names of a folder, hidden ones included; nothing when it cannot be listed.
std::optional<QStringList> listNames(const QString &folder)
{
    std::error_code ec;
    std::filesystem::directory_iterator it(fsPath(folder), ec);
    if (ec)
        return std::nullopt;
    QStringList names;
    for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
        if (ec)
            return std::nullopt;
        names.append(QFile::decodeName(QByteArray::fromStdString(it->path().filename().string())));
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if it were
    // done. This check keeps a list cut short from passing as a whole one.
    if (ec)
        return std::nullopt;
    return names;
}

// Looks at the entry itself and not at a link's target, so a dangling link in the destination
// counts as present and is left alone. An entry that cannot be looked up counts as absent.
bool existsAt(const QString &path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(fsPath(path), ec));
}

// Follows links, unlike existsAt: a link to a folder is a folder here.
bool isFolder(const QString &path)
{
    return QFileInfo(path).isDir();
}

// Copies a file, link or folder whole (without "staging" folders at any depth); false on the first
// error.
bool copyItem(const QString &source, const QString &destination)
{
    std::error_code ec;
    const auto from = fsPath(source);
    const auto to = fsPath(destination);
    const auto status = std::filesystem::symlink_status(from, ec);
    if (ec)
        return false;
    // Tested before the folder case, so a link to a folder is copied as a link, with its target
    // text unchanged, and the folder behind it is not entered.
    if (std::filesystem::is_symlink(status)) {
        std::filesystem::copy_symlink(from, to, ec);
        return !ec;
    }
    if (std::filesystem::is_directory(status)) {
        // create_directory also returns false when the folder is already there, so an existing
        // destination is a failure here; copyMissingItems therefore asks existsAt first. Passing
        // the source as second argument gives the new folder its attributes.
        if (!std::filesystem::create_directory(to, from, ec) || ec)
            return false;
        const std::optional<QStringList> names = listNames(source);
        if (!names)
            return false;
        for (const QString &name : *names) {
            if (name == kSkippedName)
                continue;
            // The first failure ends the copy of the whole folder; what was copied before it stays
            // in the destination.
            if (!copyItem(path::appending(source, name), path::appending(destination, name)))
                return false;
        }
        return true;
    }
    // With copy_options::none a file already at the target is an error and is not replaced.
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, ec) && !ec;
}

// Called on each way out of migrateSandboxData once a destination is known, failures included, so
// the next start does not try again.
void setSandboxFlag(Defaults &defaults)
{
    defaults.setValue(QLatin1String(kSandboxDataMigrationFlag), true);
    defaults.requestSync();
}

} // namespace

MigrationEnvironment MigrationEnvironment::current()
{
    MigrationEnvironment env;
    // The desktop file name is this platform's application identifier; QGuiApplication keeps it
    // as a property, readable without the GUI module.
    if (const QCoreApplication *app = QCoreApplication::instance())
        env.bundleIdentifier = app->property("desktopFileName").toString();
    for (const QString &domain : kFormerDomains) {
        // The split is at the first dot: "pellowinapp.fenquill.direct" gives organisation
        // "pellowinapp" and application "fenquill.direct". The QSettings object below serves only
        // to learn which file Qt uses for that pair.
        const qsizetype dot = domain.indexOf(u'.');
        const QSettings former(
            QSettings::IniFormat, QSettings::UserScope, domain.left(dot), domain.mid(dot + 1));
        env.formerDomains.append({ domain, former.fileName() });
    }
    env.defaults = &Defaults::shared();
    env.sandboxed = TWSecurityScope::isSandboxed();
    env.realHome = realHomeFolder();
    env.containerDataFolder = AppPaths::applicationSupport();
    return env;
}

void migrateBundleIdentityPreferences()
{
    migrateBundleIdentityPreferences(MigrationEnvironment::current());
}

void migrateBundleIdentityPreferences(const MigrationEnvironment &env)
{
    // Leaves the flag unset, so a later run under the right identifier can still migrate.
    if (env.bundleIdentifier.isEmpty()
        || env.bundleIdentifier != QLatin1String(kMigrationBundleIdentifier))
        return;
    Defaults &defaults = *env.defaults;
    if (defaults.boolValue(QLatin1String(kBundleIdentityMigrationFlag)))
        return;

    qint64 total = 0;
    QStringList summary;
    // The order matters: a key taken from the first store makes defaults.contains true when the
    // second is read, so the earlier domain wins where both have the key.
    for (const auto &[domain, iniPath] : env.formerDomains) {
        if (!QFileInfo::exists(iniPath))
            continue;
        const QSettings former(iniPath, QSettings::IniFormat);
        if (former.status() != QSettings::NoError)
            continue;
        qint64 count = 0;
        for (const QString &storedKey : former.allKeys()) {
            const QString key = storedKeyToKey(storedKey);
            // The former store's own flag is not a preference and would inflate the count.
            if (key == QLatin1String(kBundleIdentityMigrationFlag))
                continue;
            if (defaults.contains(key))
                continue; // existing values are never overwritten
            // Read under the stored spelling, because this QSettings object knows only the escaped
            // key; the decoded one is for Defaults.
            const QVariant value = former.value(storedKey);
            if (!value.isValid())
                continue;
            defaults.setValue(key, value);
            ++count;
        }
        if (count >= 1) {
            total += count;
            summary.append(domain + QStringLiteral(" (") + QString::number(count) + u')');
        }
    }

    // Set even when no former store was found, so one that turns up later is not read.
    defaults.setValue(QLatin1String(kBundleIdentityMigrationFlag), true);
    defaults.requestSync();

    if (total == 0) {
        logMessage(QStringLiteral("⚙️ Bundle id: nessuna preferenza da migrare (installazione "
                                  "nuova o gia' migrata)"));
        return;
    }
    logMessage(QStringLiteral("⚙️ Bundle id: migrate ") + QString::number(total)
        + QStringLiteral(" preferenze da ") + summary.join(QStringLiteral(", "))
        + QStringLiteral(" → ") + QLatin1String(kMigrationBundleIdentifier));
}

void migrateSandboxData()
{
    migrateSandboxData(MigrationEnvironment::current());
}

void migrateSandboxData(const MigrationEnvironment &env)
{
    // No flag is set here, so the first sandboxed start still migrates.
    if (!env.sandboxed)
        return;
    Defaults &defaults = *env.defaults;
    if (defaults.boolValue(QLatin1String(kSandboxDataMigrationFlag)))
        return;

    // The unsandboxed program keeps its data in the default XDG data folder of the real home.
    const QString source = path::appending(env.realHome, QStringLiteral(".local/share/Fenquill"));
    // Also without the flag: with no folder to write to, the question stays open for the next
    // start.
    if (env.containerDataFolder.isEmpty())
        return;
    const QString destination = env.containerDataFolder;

    if (!isFolder(source)) {
        logMessage(QStringLiteral("📦 Sandbox: niente da migrare (nessuna ") + source + u')');
        setSandboxFlag(defaults);
        return;
    }
    if (existsAt(path::appending(destination, kUsedContainerMarker))) {
        logMessage(QStringLiteral(
            "📦 Sandbox: il container ha gia' sync/library.sqlite — migrazione saltata"));
        setSandboxFlag(defaults);
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(fsPath(destination), ec);
    // create_directories returns false for a folder that already exists, too, so failure is told
    // by ec and not by the result.
    if (ec) {
        logMessage(QStringLiteral("⚠️ Sandbox: container non creabile — ")
            + QString::fromStdString(ec.message()));
        setSandboxFlag(defaults);
        return;
    }

    int copied = 0;
    QStringList failed;
    // The empty relative path marks the top level; deeper calls extend it.
    copyMissingItems(source, destination, QString(), copied, failed);
    if (failed.isEmpty()) {
        logMessage(QStringLiteral("📦 Sandbox: migrati ") + QString::number(copied)
            + QStringLiteral(" elementi da ") + source + QStringLiteral(" → ") + destination);
    } else {
        // The number covers all failures, while the names stop at kMostFailedNamed: with 14
        // failures the line says 14 and lists the first 10.
        logMessage(QStringLiteral("📦 Sandbox: migrati ") + QString::number(copied)
            + QStringLiteral(" elementi; NON copiati ") + QString::number(failed.size())
            + QStringLiteral(": ") + failed.mid(0, kMostFailedNamed).join(QStringLiteral(", ")));
    }
    setSandboxFlag(defaults);
}

void copyMissingItems(const QString &source, const QString &destination,
    const QString &relativePath, int &copied, QStringList &failed)
{
    const std::optional<QStringList> names = listNames(source);
    if (!names) {
        // A folder that cannot be listed counts as one failure. The top folder has no relative
        // path, so its own name stands in.
        failed.append(relativePath.isEmpty() ? path::lastComponent(source) : relativePath);
        return;
    }
    for (const QString &name : *names) {
        if (name == kSkippedName)
            continue;
        const QString sourceItem = path::appending(source, name);
        const QString destinationItem = path::appending(destination, name);
        // "sync" at the top level becomes "sync/library.sqlite" one level down; these paths are
        // what the log names.
        const QString relative = relativePath.isEmpty() ? name : relativePath + u'/' + name;
        // If the destination has "sync" but lacks "covers", "covers" goes over in one copyItem
        // call and adds 1 to copied, while "sync" is entered and adds only the items copied inside
        // it.
        if (existsAt(destinationItem)) {
            if (isFolder(sourceItem))
                copyMissingItems(sourceItem, destinationItem, relative, copied, failed);
            continue; // an existing file is never overwritten, even if it differs
        }
        // A folder that fails halfway adds one path, its own, and not that of the item inside it
        // that failed.
        if (copyItem(sourceItem, destinationItem))
            ++copied;
        else
            failed.append(relative);
    }
}

} // namespace fq
