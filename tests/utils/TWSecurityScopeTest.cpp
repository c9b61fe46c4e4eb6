// Counted access per path, stored bookmarks (our own records with device and inode), the request
// for access, and readability.
#include "utils/TWSecurityScope.h"

#include "LogCapture.h"
#include "platform/defaults/Defaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

namespace fq {
namespace {

// The scope under test is one shared object, so it is reset before and after each test. The
// platform's start and stop calls are replaced by two functions that record their URLs in starts
// and stops. Comparing those lists with an entry's count shows which calls were merely counted and
// which reached the platform.
class TWSecurityScopeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        scope.resetForTesting();
        scope.setPlatformAccessForTesting({
            [this](const QString &url) {
                starts << url;
                // The member is read at each call, so a test can refuse access by clearing it
                // after SetUp.
                return grant;
            },
            [this](const QString &url) { stops << url; },
        });
        // The key lives in the shared preferences, so a value left by an interrupted run is
        // removed before the test as well as after it.
        Defaults::shared().remove(key);
    }
    void TearDown() override
    {
        scope.resetForTesting();
        Defaults::shared().remove(key);
    }

    // Missing parents are created too, and an existing folder is no error, so "a/c" and "a/b" can
    // be made in either order.
    QString folder(const QString &name) const
    {
        QDir(dir.path()).mkpath(name);
        return dir.filePath(name);
    }

    TWSecurityScope &scope = TWSecurityScope::shared();
    QTemporaryDir dir;
    QStringList starts;
    QStringList stops;
    bool grant = true;
    const QString key = QStringLiteral("com.fenquill.test.bookmark");
};

// The count goes 1, 2, 1, and then the entry is gone. The platform sees only the first start and
// the last stop.
TEST_F(TWSecurityScopeTest, NestedStartsKeepAccessUntilTheLastStop)
{
    const QString photos = folder("Photos");
    EXPECT_TRUE(scope.startAccessing(photos));
    EXPECT_TRUE(scope.startAccessing(photos));
    EXPECT_EQ(scope.entryForTesting(photos)->count, 2);
    scope.stopAccessing(photos);
    EXPECT_EQ(scope.entryForTesting(photos)->count, 1);
    EXPECT_TRUE(stops.isEmpty());
    scope.stopAccessing(photos);
    EXPECT_FALSE(scope.entryForTesting(photos));
    EXPECT_EQ(starts, QStringList { photos });
    EXPECT_EQ(stops, QStringList { photos });
    // A stop without a start is ignored.
    scope.stopAccessing(photos);
    EXPECT_EQ(stops.size(), 1);
}

TEST_F(TWSecurityScopeTest, DifferentSpellingsOfOnePathMeetInOneEntry)
{
    const QString c = folder("a/c");
    // The folder b has to exist for "a/b/../c" to be a valid path on disk.
    folder("a/b");
    const QString dotted = dir.filePath("a/b/../c");
    const QString linked = dir.filePath("link-to-c");
    ASSERT_TRUE(QFile::link(c, linked));

    scope.startAccessing(dotted);
    scope.startAccessing(linked);
    EXPECT_EQ(scope.entryForTesting(c)->count, 2);
    scope.stopAccessing(c);
    // A trailing slash must also lead to the same entry. Otherwise this stop would be ignored and
    // the count would remain 1.
    scope.stopAccessing(c + QStringLiteral("/"));
    EXPECT_FALSE(scope.entryForTesting(c));
    // The final stop goes to the URL the first start was given.
    EXPECT_EQ(stops, QStringList { dotted });
}

TEST_F(TWSecurityScopeTest, RefusedAccessIsCountedButNotStopped)
{
    grant = false;
    const QString photos = folder("Refused");
    // The return value is true even when the platform refuses; the refusal shows only in the
    // entry's granted member.
    EXPECT_TRUE(scope.startAccessing(photos));
    EXPECT_FALSE(scope.entryForTesting(photos)->granted);
    scope.startAccessing(photos);
    scope.stopAccessing(photos);
    scope.stopAccessing(photos);
    // The second start raises the count without asking the platform again. As nothing was granted,
    // the last stop has nothing to release and the stop function is not called.
    EXPECT_EQ(starts.size(), 1);
    EXPECT_TRUE(stops.isEmpty());
}

TEST_F(TWSecurityScopeTest, StoredBookmarkForms)
{
    const struct {
        const char *name;
        QVariant stored;
        // No value means storedBookmark() returns nothing at all, which is the case whenever no
        // non-empty text path can be read.
        std::optional<QString> path;
        bool hasBookmark;
    } cases[] = {
        { "nothing", QVariant(), std::nullopt, false },
        { "empty text", QString(), std::nullopt, false },
        { "bare path", QStringLiteral("/data/Photos"), QStringLiteral("/data/Photos"), false },
        { "map with path", QVariantMap { { "path", QStringLiteral("/p") } }, QStringLiteral("/p"),
            false },
        { "map with bookmark",
            QVariantMap { { "path", QStringLiteral("/p") }, { "bookmark", QByteArray("x") } },
            QStringLiteral("/p"), true },
        { "bookmark not data",
            QVariantMap { { "path", QStringLiteral("/p") }, { "bookmark", QStringLiteral("x") } },
            QStringLiteral("/p"), false },
        { "path not text", QVariantMap { { "path", 5 } }, std::nullopt, false },
        { "map without path", QVariantMap { { "bookmark", QByteArray("x") } }, std::nullopt,
            false },
        { "other type", 42, std::nullopt, false },
    };
    for (const auto &c : cases) {
        Defaults::shared().setValue(key, c.stored);
        const auto stored = TWSecurityScope::storedBookmark(key);
        EXPECT_EQ(stored ? std::optional<QString>(stored->path) : std::nullopt, c.path) << c.name;
        // For an empty result the && stops before the bookmark is read and gives false, which is
        // what the rows without a path expect.
        EXPECT_EQ(stored && stored->bookmark.has_value(), c.hasBookmark) << c.name;
    }
}

TEST_F(TWSecurityScopeTest, BookmarkOfAFolderResolvesWithAccess)
{
    const QString photos = folder("Trip");
    TWSecurityScope::storeBookmark(photos, key);
    const auto stored = TWSecurityScope::storedBookmark(key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->path, photos);
    ASSERT_TRUE(stored->bookmark);

    EXPECT_EQ(TWSecurityScope::resolveBookmark(key), photos);
    // Resolving also starts access, so the caller holds one count that needs a matching stop.
    EXPECT_EQ(scope.entryForTesting(photos)->count, 1);
    EXPECT_EQ(
        TWSecurityScope::storedBookmark(key)->bookmark, stored->bookmark); // not stale: unchanged
}

TEST_F(TWSecurityScopeTest, StaleBookmarkIsRewritten)
{
    const QString photos = folder("Card");
    TWSecurityScope::storeBookmark(photos, key);
    const QByteArray before = *TWSecurityScope::storedBookmark(key)->bookmark;
    // The folder is replaced by another one under the same path.
    ASSERT_TRUE(QDir(dir.path()).rename(QStringLiteral("Card"), QStringLiteral("Card-old")));
    folder("Card");

    EXPECT_EQ(TWSecurityScope::resolveBookmark(key), photos);
    EXPECT_EQ(scope.entryForTesting(photos)->count, 1);
    const auto after = TWSecurityScope::storedBookmark(key);
    ASSERT_TRUE(after && after->bookmark);
    EXPECT_NE(*after->bookmark, before);
    EXPECT_EQ(after->path, photos);
}

// Three records are tried in turn: a bookmark whose folder is gone, bytes that are no bookmark,
// and a bare path. Each gives back its path, and starts stays empty throughout. Only a missing key
// gives no value.
TEST_F(TWSecurityScopeTest, UnresolvableBookmarkFallsBackToThePathWithoutAccess)
{
    const QString gone = folder("Gone");
    TWSecurityScope::storeBookmark(gone, key);
    ASSERT_TRUE(QDir(gone).removeRecursively());
    const test::LogCapture log;
    EXPECT_EQ(TWSecurityScope::resolveBookmark(key), gone);
    EXPECT_FALSE(scope.entryForTesting(gone));
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ bookmark non risolto per ") + gone
        + QStringLiteral(" — si ripiega sul percorso")));

    Defaults::shared().setValue(
        key, QVariantMap { { "path", gone }, { "bookmark", QByteArray("not a bookmark") } });
    EXPECT_EQ(TWSecurityScope::resolveBookmark(key), gone);

    Defaults::shared().setValue(key, QStringLiteral("/bare/path"));
    EXPECT_EQ(TWSecurityScope::resolveBookmark(key), QStringLiteral("/bare/path"));
    EXPECT_TRUE(starts.isEmpty());

    Defaults::shared().remove(key);
    EXPECT_EQ(TWSecurityScope::resolveBookmark(key), std::nullopt);
}

TEST_F(TWSecurityScopeTest, BookmarkOfAMissingPathKeepsThePathOnly)
{
    const QString missing = dir.filePath("missing");
    const test::LogCapture log;
    TWSecurityScope::storeBookmark(missing, key);
    const auto stored = TWSecurityScope::storedBookmark(key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->path, missing);
    // There is no device and inode to record for a path that does not exist, so the path is stored
    // alone and the failure is logged.
    EXPECT_FALSE(stored->bookmark);
    EXPECT_TRUE(log.contains(
        QStringLiteral("⚠️ bookmark non creato per ") + missing + QStringLiteral(" — ")));
}

TEST_F(TWSecurityScopeTest, StoredBookmarkSurvivesARestartOfTheStore)
{
    const QString photos = folder("Kept");
    const QString ini = dir.filePath("restart.conf");
    {
        Defaults store(ini);
        store.setValue(
            key, QVariantMap { { "path", photos }, { "bookmark", QByteArray("\x01\x02 bytes") } });
        store.sync();
    }
    Defaults reopened(ini);
    const QVariantMap map = reopened.dictionary(key);
    EXPECT_EQ(map.value("path").toString(), photos);
    // The type matters as much as the content: storedBookmark() ignores a bookmark that comes back
    // as text.
    EXPECT_EQ(map.value("bookmark").typeId(), QMetaType::QByteArray);
}

TEST_F(TWSecurityScopeTest, RequestAccessOffTheMainThreadAsksNothing)
{
    int prompts = 0;
    TWSecurityScope::accessPromptHandler.set([&](const TWSecurityScope::AccessPrompt &) {
        ++prompts;
        return std::optional<QString>(QStringLiteral("/x"));
    });
    const QString asked = dir.filePath("Offline/../Offline");
    const test::LogCapture log;
    // The starting value makes the check below prove that the call really returned nothing.
    std::optional<QString> answer = QStringLiteral("unset");
    // join() makes it safe to read the answer and the prompt count afterwards, since the other
    // thread has finished.
    std::thread([&] { answer = TWSecurityScope::requestAccess(asked, key); }).join();
    EXPECT_FALSE(answer);
    EXPECT_EQ(prompts, 0);
    // The remembered path is the cleaned one, "Offline" for "Offline/../Offline", while the log
    // keeps the spelling that was asked for. The folder is never created here.
    EXPECT_TRUE(TWSecurityScope::promptedPaths().contains(dir.filePath("Offline")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("🔒 permesso non chiesto fuori dal main thread: ") + asked));
}

TEST_F(TWSecurityScopeTest, RequestAccessOnTheMainThread)
{
    const QString asked = folder("Shoot/Day1");
    // The answer is the parent of the requested folder. The returned path, the access count and
    // the stored bookmark must all follow this choice and not the folder asked for.
    const QString chosen = folder("Shoot");
    std::optional<TWSecurityScope::AccessPrompt> seen;
    TWSecurityScope::accessPromptHandler.set([&](const TWSecurityScope::AccessPrompt &prompt) {
        seen = prompt;
        return std::optional<QString>(chosen);
    });
    const test::LogCapture log;
    EXPECT_EQ(TWSecurityScope::requestAccess(asked, key), chosen);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->directory, asked);
    EXPECT_EQ(seen->message,
        QStringLiteral("Fenquill needs your permission to open “Day1” again. Choose it (or the "
                       "folder that contains it) to grant access."));
    EXPECT_EQ(seen->prompt, QStringLiteral("Grant Access"));
    EXPECT_EQ(scope.entryForTesting(chosen)->count, 1);
    EXPECT_EQ(TWSecurityScope::storedBookmark(key)->path, chosen);
    EXPECT_TRUE(log.contains(QStringLiteral("🔒 permesso concesso: ") + chosen));

    TWSecurityScope::accessPromptHandler.set(
        [](const TWSecurityScope::AccessPrompt &) { return std::nullopt; });
    EXPECT_FALSE(TWSecurityScope::requestAccess(asked));
    EXPECT_TRUE(log.contains(QStringLiteral("🔒 permesso NON concesso per ") + asked));
}

TEST_F(TWSecurityScopeTest, CanRead)
{
    EXPECT_FALSE(TWSecurityScope::canRead(dir.filePath("nothing")));
    EXPECT_TRUE(TWSecurityScope::canRead(folder("Readable")));
    const QString file = dir.filePath("a.jpg");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(TWSecurityScope::canRead(file));
    if (::geteuid() != 0) { // permissions do not bind root
        const QString locked = folder("Locked");
        QFile::setPermissions(locked, QFileDevice::WriteOwner);
        EXPECT_FALSE(TWSecurityScope::canRead(locked));
        // The file needs no restoring for cleanup, as removing it depends on the permissions of
        // its parent folder.
        QFile::setPermissions(file, QFileDevice::WriteOwner);
        EXPECT_FALSE(TWSecurityScope::canRead(file));
        // Full owner permissions are given back so that the temporary directory can list and
        // remove this folder.
        QFile::setPermissions(
            locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

TEST(VolumeFunctions, RootsAndMountPaths)
{
    EXPECT_TRUE(isVolumeRootPath(QStringLiteral("/")));
    EXPECT_FALSE(isVolumeRootPath(QStringLiteral("/definitely/not/here")));
    // The mount path is the first three components of a path under /media, here user and disk
    // name. A path under /home has none.
    EXPECT_EQ(volumeMountPath(QStringLiteral("/media/anna/Disk/Photos/a.jpg")),
        QStringLiteral("/media/anna/Disk"));
    EXPECT_EQ(volumeMountPath(QStringLiteral("/home/anna/Photos")), std::nullopt);
}

} // namespace
} // namespace fq
