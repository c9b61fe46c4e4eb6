// The one-time migrations: their flags, which preferences they carry over, and which files the
// data migration copies.
#include "utils/Migrations.h"

#include "LogCapture.h"
#include "platform/defaults/Defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace fq {
namespace {

// Parent folders are created first because QFile::open does not make them. ASSERT_TRUE needs a
// void function and returns only from this helper, so a failed open marks the test failed while
// the calling test carries on.
void writeMigrationFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

// An unopenable file yields the text "<missing>" instead of empty bytes, so a comparison can tell
// a file that was not copied from one copied empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Each test gets its own temporary directory holding the current preferences, two former domains,
// a home and a container. The home, the container and the former files do not exist until a test
// writes them, so an untouched fixture is a fresh installation.
class MigrationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        current = std::make_unique<Defaults>(dir.filePath("current.conf"));
        env.bundleIdentifier = QLatin1String(kMigrationBundleIdentifier);
        // The order counts: when both domains hold a key, the value of the first one listed is
        // kept.
        env.formerDomains
            = { { QStringLiteral("pellowinapp.fenquill"), dir.filePath("former1.conf") },
                  { QStringLiteral("pellowinapp.fenquill.direct"), dir.filePath("former2.conf") } };
        env.defaults = current.get();
        // Sandboxed is the default here because an unsandboxed run leaves the data migration
        // undone.
        env.sandboxed = true;
        env.realHome = dir.filePath("home");
        env.containerDataFolder = dir.filePath("container/data/Fenquill");
    }

    // Index 0 or 1 follows the order of formerDomains in SetUp. The values are synced to the file
    // before returning, since the migration is given only the path and not this store.
    void writeFormer(int index, const QVariantMap &values)
    {
        Defaults former(env.formerDomains.at(index).second);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            former.setValue(it.key(), it.value());
        former.sync();
    }

    // The path is spelled out instead of being taken from the environment, so the tests pin where
    // under realHome the migration looks. Without an argument the result has no trailing slash, as
    // the log messages print it.
    QString source(const QString &relative = {}) const
    {
        const QString root = dir.filePath("home/.local/share/Fenquill");
        return relative.isEmpty() ? root : root + u'/' + relative;
    }
    QString destination(const QString &relative = {}) const
    {
        return relative.isEmpty() ? env.containerDataFolder
                                  : env.containerDataFolder + u'/' + relative;
    }

    // Members are destroyed in reverse order: env with its raw pointer first, then the store, then
    // the directory holding the store's file.
    QTemporaryDir dir;
    std::unique_ptr<Defaults> current;
    MigrationEnvironment env;
};

TEST_F(MigrationsTest, FreshInstallationSetsTheFlagAndSaysSo)
{
    // The capture has to exist before the migration runs, because it returns only text logged
    // after its construction.
    const test::LogCapture log;
    migrateBundleIdentityPreferences(env);
    EXPECT_TRUE(current->boolValue(QLatin1String(kBundleIdentityMigrationFlag)));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "⚙️ Bundle id: nessuna preferenza da migrare (installazione nuova o gia' migrata)")));
}

// Both an empty and a foreign identifier must leave the flag unset, even with a former preference
// waiting to be carried over.
TEST_F(MigrationsTest, OtherIdentifiersMigrateNothingAndSetNoFlag)
{
    writeFormer(0, { { "com.fenquill.grid.zoom", 3 } });
    for (const QString &id : { QString(), QStringLiteral("org.example.other") }) {
        env.bundleIdentifier = id;
        migrateBundleIdentityPreferences(env);
        // contains() is stricter than boolValue(): a flag stored as false would fail here too.
        EXPECT_FALSE(current->contains(QLatin1String(kBundleIdentityMigrationFlag)));
        EXPECT_FALSE(current->contains(QStringLiteral("com.fenquill.grid.zoom")));
    }
}

TEST_F(MigrationsTest, PreferencesFromBothFormerDomains)
{
    current->setValue(QStringLiteral("kept"), QStringLiteral("current"));
    // Of these four keys two are carried over. "kept" already has a current value, and the
    // migration's own flag is not taken from a former domain, where it is false.
    writeFormer(0,
        { { "kept", "former" }, { "both", "from-first" },
            { "com.fenquill.path/with/slashes", "slashed" },
            { QLatin1String(kBundleIdentityMigrationFlag), false } });
    writeFormer(1, { { "both", "from-second" }, { "only-second", 7 } });
    const test::LogCapture log;
    migrateBundleIdentityPreferences(env);

    EXPECT_EQ(current->string(QStringLiteral("kept")), u"current");
    EXPECT_EQ(current->string(QStringLiteral("both")), u"from-first");
    EXPECT_EQ(current->string(QStringLiteral("com.fenquill.path/with/slashes")), u"slashed");
    EXPECT_EQ(current->integer(QStringLiteral("only-second")), 7);
    EXPECT_TRUE(current->boolValue(QLatin1String(kBundleIdentityMigrationFlag)));
    // The first domain gives "both" and the key with slashes, 2 in all. The second gives only
    // "only-second", because "both" is already filled, so the total is 2 + 1 = 3.
    EXPECT_TRUE(log.contains(
        QStringLiteral("⚙️ Bundle id: migrate 3 preferenze da pellowinapp.fenquill (2), "
                       "pellowinapp.fenquill.direct (1) → com.qenta.k2vq9p.vorlaine")))
        << log.text().toStdString();

    // Once done, never again.
    writeFormer(1, { { "later", 1 } });
    migrateBundleIdentityPreferences(env);
    EXPECT_FALSE(current->contains(QStringLiteral("later")));
}

TEST_F(MigrationsTest, UnsandboxedRunLeavesTheDataMigrationForLater)
{
    writeMigrationFile(source("sync/library.sqlite"), "db");
    env.sandboxed = false;
    migrateSandboxData(env);
    // An unset flag is what lets the sandboxed run below still do the copy.
    EXPECT_FALSE(current->contains(QLatin1String(kSandboxDataMigrationFlag)));
    EXPECT_FALSE(QFileInfo::exists(destination()));

    env.sandboxed = true;
    migrateSandboxData(env);
    EXPECT_TRUE(current->boolValue(QLatin1String(kSandboxDataMigrationFlag)));
    EXPECT_EQ(readFile(destination("sync/library.sqlite")), "db");
}

TEST_F(MigrationsTest, NothingToMigrate)
{
    const test::LogCapture log;
    migrateSandboxData(env);
    EXPECT_TRUE(current->boolValue(QLatin1String(kSandboxDataMigrationFlag)));
    EXPECT_TRUE(
        log.contains(QStringLiteral("📦 Sandbox: niente da migrare (nessuna ") + source() + u')'));
}

TEST_F(MigrationsTest, UsedContainerIsLeftAlone)
{
    // This preset has no counterpart in the container and would be copied if the migration went
    // item by item. Its absence afterwards shows that an existing sync/library.sqlite stops the
    // whole migration.
    writeMigrationFile(source("presets/a.json"), "a");
    writeMigrationFile(destination("sync/library.sqlite"), "in use");
    const test::LogCapture log;
    migrateSandboxData(env);
    EXPECT_TRUE(current->boolValue(QLatin1String(kSandboxDataMigrationFlag)));
    EXPECT_FALSE(QFileInfo::exists(destination("presets")));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "📦 Sandbox: il container ha gia' sync/library.sqlite — migrazione saltata")));
}

TEST_F(MigrationsTest, CopiesOnlyWhatIsMissingAndNeverStaging)
{
    // Only the -wal file is present, and the container has no sync/library.sqlite, so the
    // migration is not skipped as it is for a used container.
    writeMigrationFile(source("sync/library.sqlite-wal"), "wal");
    writeMigrationFile(source("sync/staging/thumb.heic"), "staged");
    writeMigrationFile(source("presets/mine.json"), "source preset");
    writeMigrationFile(source("presets/new.json"), "new preset");
    writeMigrationFile(source("luts/film/staging/x.cube"), "deep staging");
    writeMigrationFile(source("luts/film/a.cube"), "lut");
    writeMigrationFile(source(".hidden"), "hidden");
    writeMigrationFile(source("staging/top.bin"), "top staging");
    // Since presets already exists in the container, its contents are compared one by one:
    // mine.json stays as it is and new.json is added and counted by itself.
    writeMigrationFile(destination("presets/mine.json"), "container preset");

    const test::LogCapture log;
    migrateSandboxData(env);

    EXPECT_EQ(readFile(destination("presets/mine.json")), "container preset"); // never overwritten
    EXPECT_EQ(readFile(destination("presets/new.json")), "new preset");
    EXPECT_EQ(readFile(destination("sync/library.sqlite-wal")), "wal");
    EXPECT_EQ(readFile(destination("luts/film/a.cube")), "lut");
    EXPECT_EQ(readFile(destination(".hidden")), "hidden");
    EXPECT_FALSE(QFileInfo::exists(destination("sync/staging")));
    // The exclusion goes by folder name at every depth tried here: at the top, inside sync, and
    // two levels down in luts/film.
    EXPECT_FALSE(QFileInfo::exists(destination("luts/film/staging")));
    EXPECT_FALSE(QFileInfo::exists(destination("staging")));
    // The source is only read.
    EXPECT_EQ(readFile(source("sync/staging/thumb.heic")), "staged");
    // Copied: presets/new.json, sync, luts, .hidden (a folder copied whole counts once).
    EXPECT_TRUE(log.contains(QStringLiteral("📦 Sandbox: migrati 4 elementi da ") + source()
        + QStringLiteral(" → ") + destination()))
        << log.text().toStdString();
    EXPECT_TRUE(current->boolValue(QLatin1String(kSandboxDataMigrationFlag)));
}

TEST_F(MigrationsTest, FailedItemsAreCountedAndTheFirstTenNamed)
{
    // Named pipes cannot be copied as files, whoever runs the test.
    QDir().mkpath(source());
    for (int i = 0; i < 12; ++i) {
        // Padding to two digits gives pipe00 to pipe11. The names contain neither ": " nor ", ",
        // which the parsing of the log line below relies on.
        const QString name = QStringLiteral("pipe%1").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_EQ(::mkfifo(QFile::encodeName(source(name)).constData(), 0600), 0);
    }
    writeMigrationFile(source("fine.txt"), "ok");
    const test::LogCapture log;
    migrateSandboxData(env);
    const QString text = log.text();
    const qsizetype at
        = text.indexOf(QStringLiteral("📦 Sandbox: migrati 1 elementi; NON copiati 12: "));
    ASSERT_GE(at, 0) << text.toStdString();
    const QString line = text.mid(at).section(u'\n', 0, 0);
    // The message has ": " after "Sandbox" and again after the count, so field -1 is the list of
    // names. Ten of the twelve failures are expected in it, while the count still says 12; which
    // ten is left open.
    const QStringList named = line.section(QStringLiteral(": "), -1).split(QStringLiteral(", "));
    EXPECT_EQ(named.size(), 10);
    EXPECT_TRUE(named.first().startsWith(u"pipe"));
    EXPECT_TRUE(current->boolValue(QLatin1String(kSandboxDataMigrationFlag)));
}

TEST_F(MigrationsTest, ContainerThatCannotBeCreatedStillSetsTheFlag)
{
    writeMigrationFile(source("a.txt"), "a");
    // A regular file stands where container/data/Fenquill needs a parent folder, so creating the
    // path fails even for root.
    writeMigrationFile(dir.filePath("container"), "a file where a folder should be");
    const test::LogCapture log;
    migrateSandboxData(env);
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ Sandbox: container non creabile — ")));
    EXPECT_TRUE(current->boolValue(QLatin1String(kSandboxDataMigrationFlag)));
}

TEST(CopyMissingItems, UnlistableSourceIsNamedByItsLastComponent)
{
    int copied = 0;
    QStringList failed;
    // The counters are passed in and updated by the call, so they start at zero and empty. With
    // the empty third argument there is no relative name to report, and the source's last
    // component is used.
    copyMissingItems(QStringLiteral("/no/such/Fenquill"), QStringLiteral("/tmp/unused"), QString(),
        copied, failed);
    EXPECT_EQ(copied, 0);
    EXPECT_EQ(failed, QStringList { QStringLiteral("Fenquill") });
}

} // namespace
} // namespace fq

namespace fq {
namespace {

TEST(MigrationEnvironment, CurrentProcess)
{
    const QString saved = QGuiApplication::desktopFileName();
    QGuiApplication::setDesktopFileName(QLatin1String(kMigrationBundleIdentifier));
    const MigrationEnvironment env = MigrationEnvironment::current();
    // The process-wide name is put back before the first check, so a failing ASSERT cannot leave
    // it changed for later tests.
    QGuiApplication::setDesktopFileName(saved);

    EXPECT_EQ(env.bundleIdentifier, QLatin1String(kMigrationBundleIdentifier));
    ASSERT_EQ(env.formerDomains.size(), 2);
    EXPECT_EQ(env.formerDomains[0].first, u"pellowinapp.fenquill");
    // Only the ending is compared, since the configuration root depends on the user. The domain is
    // split at its first dot: pellowinapp.fenquill.direct becomes pellowinapp/fenquill.direct.ini.
    EXPECT_TRUE(env.formerDomains[0].second.endsWith(u"/pellowinapp/fenquill.ini"))
        << env.formerDomains[0].second.toStdString();
    EXPECT_EQ(env.formerDomains[1].first, u"pellowinapp.fenquill.direct");
    EXPECT_TRUE(env.formerDomains[1].second.endsWith(u"/pellowinapp/fenquill.direct.ini"));
    EXPECT_EQ(env.defaults, &Defaults::shared());
    EXPECT_TRUE(env.containerDataFolder.endsWith(u"/Fenquill"));
    EXPECT_FALSE(env.realHome.isEmpty());
}

} // namespace
} // namespace fq
