// The two one-time migrations run at start-up before any window: the preferences of the
// application's former identifiers, then the data folder into a sandbox's own data folder.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace fq {

class Defaults;

// Where the migrations read and write. The former identifiers' preferences are the INI stores an
// earlier build kept under its own organisation and application name ("pellowinapp.fenquill" is
// organisation "pellowinapp", application "fenquill").
struct MigrationEnvironment {
    // The running application's identifier (its desktop file name); empty when unknown.
    QString bundleIdentifier;
    // Former preference domains in processing order, each with its store's file.
    QList<std::pair<QString, QString>> formerDomains;
    Defaults *defaults = nullptr;
    bool sandboxed = false;
    // The user's real home folder, outside any sandbox.
    QString realHome;
    // The data folder the sandboxed process writes ("…/Fenquill"); empty when there is none.
    QString containerDataFolder;

    // The running process's environment.
    static MigrationEnvironment current();
};

inline constexpr auto kBundleIdentityMigrationFlag = "TWBundleIdentityMigrationV1Done";
inline constexpr auto kSandboxDataMigrationFlag = "TWSandboxDataMigrationV1Done";
inline constexpr auto kMigrationBundleIdentifier = "com.qenta.k2vq9p.vorlaine";

// Copies the former domains' preferences the current store lacks; runs once (flag), and only under
// the one identifier it belongs to. Logs its outcome.
void migrateBundleIdentityPreferences();
void migrateBundleIdentityPreferences(const MigrationEnvironment &env);

// Copies the unsandboxed data folder into the sandbox's own the first time the process runs
// sandboxed, never overwriting and never touching the source. Logs its outcome.
void migrateSandboxData();
void migrateSandboxData(const MigrationEnvironment &env);

// Copies what the destination lacks from the source, merging existing folders and never replacing
// a file; "staging" is skipped at any depth. Counts copied items (a folder copied whole is one)
// and collects the relative paths that failed.
void copyMissingItems(const QString &source, const QString &destination,
    const QString &relativePath, int &copied, QStringList &failed);

} // namespace fq
