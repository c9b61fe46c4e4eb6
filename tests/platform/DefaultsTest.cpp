/*
 * Checks a settings store kept in an INI file: what it answers for absent, stored and registered
 * keys, what survives the way through the file, and who waits for the disk. The fixture gives each
 * test a path of its own; a test changes a store there and compares it with a second store, a
 * plain QSettings or the raw text. Since setValue does not wait for the file, sync has to come
 * before anything else reads it. The last two tests replace the process-wide shared store and must
 * point it back to the test home before they end.
 */
#include "platform/defaults/Defaults.h"
#include "support/TestEnvironment.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QFile>
#include <QtCore/QElapsedTimer>
#include <QtCore/QLockFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace fq;

namespace {

// Gives each test a path in a new temporary folder. No file is there at first, so a store opened
// on it begins without stored keys.
class DefaultsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath("Fenquill.conf");
    }

    // A second store over the same file: what the next launch reads.
    std::unique_ptr<Defaults> reopened(Defaults &store)
    {
        // Without this the second store could read the file before the latest values are in it.
        store.sync();
        return std::make_unique<Defaults>(m_path);
    }

    // The raw text shows how a key was written, which the store's own getters hide. A file that
    // cannot be opened gives empty bytes.
    QByteArray fileText()
    {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace

TEST_F(DefaultsTest, AbsentKeysAnswerAbsentValues)
{
    Defaults store(m_path);
    EXPECT_FALSE(store.value("missing").isValid());
    EXPECT_FALSE(store.boolValue("missing"));
    EXPECT_EQ(store.integer("missing"), 0);
    EXPECT_EQ(store.real("missing"), 0.0);
    // Null and not just empty: this is how a missing key differs from a stored empty text, which
    // answers an empty string that is not null.
    EXPECT_TRUE(store.string("missing").isNull());
    EXPECT_TRUE(store.stringList("missing").isEmpty());
    EXPECT_TRUE(store.data("missing").isEmpty());
    EXPECT_TRUE(store.dictionary("missing").isEmpty());
    EXPECT_FALSE(store.contains("missing"));
}

// One text can count differently for each getter. "2.75" is the integer 2, cut and not rounded,
// and the real 2.75, yet it is not true, while "-3" is. "1,5" is no number at all and gives 0, not
// 1.
TEST_F(DefaultsTest, ConvertsStoredTextLikeThePreferencesOfTheOldPlatform)
{
    struct Case {
        const char *stored;
        bool asBool;
        qint64 asInteger;
        double asReal;
    } cases[] = {
        { "YES", true, 1, 1.0 },
        { "yes", true, 1, 1.0 },
        { "true", true, 1, 1.0 },
        { "1", true, 1, 1.0 },
        { "7", true, 7, 7.0 },
        { "0", false, 0, 0.0 },
        { "NO", false, 0, 0.0 },
        { "false", false, 0, 0.0 },
        { "", false, 0, 0.0 },
        { "2.75", false, 2, 2.75 },
        { "-3", true, -3, -3.0 },
        { "banana", false, 0, 0.0 },
        { "1,5", false, 0, 0.0 },
    };
    // Written as text directly into the file, as another tool or an older run would leave it.
    {
        // QSettings writes its changes when it is destroyed, so this block has to close before the
        // store below opens the same path.
        QSettings raw(m_path, QSettings::IniFormat);
        for (const Case &c : cases)
            raw.setValue(QStringLiteral("key.%1").arg(QString::fromUtf8(c.stored)),
                QString::fromUtf8(c.stored));
    }
    Defaults store(m_path);
    for (const Case &c : cases) {
        // Built from the text exactly as in the writing loop, so each row has a key of its own;
        // the empty text gives "key.".
        const QString key = QStringLiteral("key.%1").arg(QString::fromUtf8(c.stored));
        EXPECT_EQ(store.boolValue(key), c.asBool) << c.stored;
        EXPECT_EQ(store.integer(key), c.asInteger) << c.stored;
        EXPECT_DOUBLE_EQ(store.real(key), c.asReal) << c.stored;
        // The stored text comes back unchanged, whatever the other getters make of it.
        EXPECT_EQ(store.string(key), QString::fromUtf8(c.stored)) << c.stored;
    }
}

// The values are ones an INI file bends easily: a comma separates list items, a leading @ marks a
// typed value, a list of one looks like plain text, and raw bytes may contain zeros.
TEST_F(DefaultsTest, TypedValuesSurviveTheFile)
{
    Defaults store(m_path);
    const QVariantMap bookmark { { "path", "/media/anna/Disk/Photos" },
        { "bookmark", QByteArray("\x00\x01", 2) } };
    store.setValue("com.fenquill.grid.zoom", 0.5);
    store.setValue("TWLibrarySyncEnabled", true);
    store.setValue("count", 42);
    store.setValue("folders", QStringList { "/a", "/b" });
    store.setValue("single", QStringList { "/only" });
    // The length is needed because the first byte is zero, where a plain C string would end: 0x00,
    // 0xff, a space and "raw" make 6 bytes.
    store.setValue("blob", QByteArray("\x00\xff raw", 6));
    store.setValue("bookmark.photos", bookmark);
    store.setValue("name", QString("Été 2024"));
    store.setValue("comma", QString("Rossi, Mario"));
    // QSettings writes an invalid value in just this way, so a text spelled like it must be marked
    // on writing to come back as text.
    store.setValue("at", QString("@Invalid()"));
    store.setValue("empty", QString(""));
    store.setValue("emptyList", QStringList());
    store.setValue("commaList", QStringList { "a,b", "c" });

    const auto next = reopened(store);
    // The same checks run on the store that wrote and on the one opened afterwards, so a value may
    // not change its answer by passing through the file.
    for (const Defaults *s : { &store, next.get() }) {
        EXPECT_DOUBLE_EQ(s->real("com.fenquill.grid.zoom"), 0.5);
        EXPECT_TRUE(s->boolValue("TWLibrarySyncEnabled"));
        EXPECT_EQ(s->integer("TWLibrarySyncEnabled"), 1);
        EXPECT_EQ(s->integer("count"), 42);
        EXPECT_EQ(s->string("count"), "42");
        EXPECT_EQ(s->stringList("folders"), QStringList({ "/a", "/b" }));
        EXPECT_EQ(s->stringList("single"), QStringList { "/only" });
        EXPECT_EQ(s->data("blob"), QByteArray("\x00\xff raw", 6));
        EXPECT_EQ(s->dictionary("bookmark.photos"), bookmark);
        EXPECT_EQ(s->string("name"), QString("Été 2024"));
        EXPECT_EQ(s->string("comma"), QString("Rossi, Mario"));
        EXPECT_EQ(s->string("at"), QString("@Invalid()"));
        EXPECT_TRUE(s->contains("empty"));
        EXPECT_TRUE(s->string("empty").isEmpty());
        EXPECT_FALSE(s->string("empty").isNull());
        EXPECT_TRUE(s->stringList("emptyList").isEmpty());
        EXPECT_EQ(s->stringList("commaList"), QStringList({ "a,b", "c" }));
    }
}

// Lists of none or one text are told apart from a missing key after a launch: the file writes them
// as "@Invalid()" and as plain text. (The process keeps what it parsed of a file, so the launch
// reads a copy.)
TEST_F(DefaultsTest, StoredListsSurviveALaunchAndAreToldApartFromMissingOnes)
{
    Defaults store(m_path);
    store.setValue("none", QStringList());
    store.setValue("one", QStringList { "lut" });
    store.setValue("two", QStringList { "lut", "crop" });
    store.setValue("mixed", QVariantList { 1, "a" });
    store.sync();
    const QString copy = m_dir.filePath("launch.conf");
    // Copies what is on disk, so the sync above has to be done first.
    ASSERT_TRUE(QFile::copy(m_path, copy));
    const Defaults launched(copy);
    // The cast gives both list entries one type; store is not const and launched is, and the
    // braces could not settle on a common pointer type.
    for (const Defaults *s : { static_cast<const Defaults *>(&store), &launched }) {
        EXPECT_EQ(s->storedStringList("none"), QStringList());
        EXPECT_EQ(s->storedStringList("one"), QStringList { "lut" });
        EXPECT_EQ(s->storedStringList("two"), (QStringList { "lut", "crop" }));
        // No value here, but an empty list for "none"; stringList answers an empty list to both.
        EXPECT_EQ(s->storedStringList("missing"), std::nullopt);
        EXPECT_EQ(s->stringList("one"), QStringList { "lut" });
    }
    // A single element that is not a text rules out the whole list; the "a" does not come back
    // alone.
    EXPECT_EQ(store.storedStringList("mixed"), std::nullopt) << "no list of texts";
    store.setValue("number", 5);
    // A lone text read from the file counts as a list of one, a number held by the store does not.
    EXPECT_EQ(store.storedStringList("number"), std::nullopt);
}

// QSettings takes a slash as a group separator and turns a backslash into a slash, so such keys
// have to be encoded on the way in. "percent%2Fliteral" already looks encoded and still has to
// come back as it was given.
TEST_F(DefaultsTest, KeysWithSlashesAndBackslashesStayWhole)
{
    Defaults store(m_path);
    store.setValue("folder/with/slashes", 1);
    store.setValue("back\\slash", 2);
    store.setValue("percent%2Fliteral", 3);
    store.setValue("folder", 4);

    const auto next = reopened(store);
    EXPECT_EQ(next->integer("folder/with/slashes"), 1);
    EXPECT_EQ(next->integer("back\\slash"), 2);
    EXPECT_EQ(next->integer("percent%2Fliteral"), 3);
    EXPECT_EQ(next->integer("folder"), 4);
    EXPECT_FALSE(next->contains("folder/with"));
    // No INI group was made from the key.
    EXPECT_FALSE(fileText().contains("[folder]"));

    next->remove("folder/with/slashes");
    EXPECT_FALSE(next->contains("folder/with/slashes"));
    // Removing the longer key must not take along the key named like its first part.
    EXPECT_EQ(next->integer("folder"), 4);
}

// Registered values lie beneath the stored ones: zoom answers 3, then 5 while a value is set, then
// 3 again after the removal. contains looks at stored values only.
TEST_F(DefaultsTest, RegisteredDefaultsAnswerButAreNeverWritten)
{
    Defaults store(m_path);
    store.registerDefaults(
        { { "RawPreviewEDR", true }, { "grid.sort.key", "name" }, { "zoom", 3 } });
    EXPECT_TRUE(store.boolValue("RawPreviewEDR"));
    EXPECT_EQ(store.string("grid.sort.key"), "name");
    EXPECT_EQ(store.integer("zoom"), 3);
    EXPECT_FALSE(store.contains("zoom"));

    store.setValue("zoom", 5);
    EXPECT_EQ(store.integer("zoom"), 5);
    store.remove("zoom");
    EXPECT_EQ(store.integer("zoom"), 3);

    const auto next = reopened(store);
    // Registered values belong to the store object, so a newly opened store knows none until they
    // are registered there.
    EXPECT_FALSE(next->value("RawPreviewEDR").isValid());
    EXPECT_FALSE(fileText().contains("RawPreviewEDR"));
}

TEST_F(DefaultsTest, EmitsChangedForSetAndRemove)
{
    Defaults store(m_path);
    QStringList changedKeys;
    // Connected without a receiver object, the lambda runs directly inside the emit, so no event
    // loop has to turn before the list is compared.
    QObject::connect(
        &store, &Defaults::changed, [&](const QString &key) { changedKeys.append(key); });
    store.setValue("a", 1);
    store.setValue("b", QVariant()); // removal of an absent key: nothing changes
    store.remove("a");
    store.remove("a");
    store.setValue("folder/key", "x");
    // Five calls, three signals: setting a, removing it, and setting the key with the slash, which
    // is reported as the caller spelled it.
    EXPECT_EQ(changedKeys, QStringList({ "a", "a", "folder/key" }));
}

// Writing the file waits for its lock and the disk: the writer's thread waits, never the caller's
// nor the main loop; the value reaches the file once the lock is let go.
TEST_F(DefaultsTest, WritesReachTheFileWithoutHoldingTheCaller)
{
    Defaults store(m_path);
    // QSettings guards its writes with a lock file of this name; holding it keeps the writer from
    // the file.
    QLockFile busy(m_path + QStringLiteral(".lock"));
    ASSERT_TRUE(busy.tryLock(0));
    std::thread releaser([&busy] {
        // Twice the bound checked below: a caller that waited for the lock would come out at about
        // 2000 ms, not under 1000.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        busy.unlock();
    });
    QElapsedTimer turn;
    turn.start();
    store.setValue("TWSandboxDataMigrationV1Done", true);
    // The event turns are timed as well, since a write put off to the main loop would stall it
    // here and not in setValue.
    QCoreApplication::processEvents();
    store.requestSync();
    QCoreApplication::processEvents();
    EXPECT_LT(turn.elapsed(), 1000) << "the caller waited for the file";
    EXPECT_TRUE(store.boolValue("TWSandboxDataMigrationV1Done"));
    releaser.join();
    const auto written = [this] {
        // Each call makes a new QSettings to look at the file again. A bool and the text from the
        // file both give "true" through toString.
        return QSettings(m_path, QSettings::IniFormat).value("TWSandboxDataMigrationV1Done").toString() == "true";
    };
    QElapsedTimer wait;
    wait.start();
    // Bounded, so a value that never arrives ends as a failure below.
    while (!written() && wait.elapsed() < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(written());
}

// What another program wrote to the file comes back with the next write, where it did not change
// here since.
TEST_F(DefaultsTest, AnotherProgramsWritesAreReadBack)
{
    Defaults store(m_path);
    store.setValue("mine", 1);
    store.sync();
    // The temporary is destroyed at the end of the statement and writes the file then, between the
    // two syncs of the store.
    QSettings(m_path, QSettings::IniFormat).setValue("theirs", "2");
    store.setValue("mine", 3);
    store.sync();
    EXPECT_EQ(store.integer("theirs"), 2);
    EXPECT_EQ(store.integer("mine"), 3);
}

// Each thread writes only its own key, so the last of its 200 values, 199, is what must remain
// however the threads interleave.
TEST_F(DefaultsTest, ConcurrentWritersAndReaders)
{
    Defaults store(m_path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 200; ++i) {
                store.setValue(QStringLiteral("thread%1").arg(t), i);
                EXPECT_GE(store.integer(QStringLiteral("thread%1").arg(t)), 0);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(store.integer(QStringLiteral("thread%1").arg(t)), 199);
}

TEST_F(DefaultsTest, SharedStoreCanBePointedAtATestFile)
{
    Defaults::setStoreForTesting(m_path);
    Defaults::shared().setValue("com.fenquill.test", "x");
    Defaults::shared().sync();
    EXPECT_EQ(Defaults::shared().fileName(), m_path);
    EXPECT_TRUE(fileText().contains("com.fenquill.test"));
    // Switching to another file must leave nothing of the earlier one behind in the shared store.
    Defaults::setStoreForTesting(m_dir.filePath("other.conf"));
    EXPECT_FALSE(Defaults::shared().contains("com.fenquill.test"));
    // The shared store outlives this test but m_dir does not, so it is pointed back to the test
    // home.
    Defaults::setStoreForTesting(QDir(test::testHomePath()).filePath("defaults.conf"));
}

TEST_F(DefaultsTest, TestStoreWhoseFolderIsGoneIsNotMadeAgain)
{
    QString folder;
    {
        // The inner block lets the folder disappear while the shared store still points into it
        // and holds a value set just before.
        QTemporaryDir scratch;
        folder = scratch.path();
        Defaults::setStoreForTesting(scratch.filePath("defaults.ini"));
        Defaults::shared().setValue("com.fenquill.test.unsaved", 1);
    }
    ASSERT_FALSE(QFileInfo::exists(folder));
    // Replacing the store is the moment at which the old one could still write its value and so
    // make the folder again.
    Defaults::setStoreForTesting(QDir(test::testHomePath()).filePath("defaults.conf"));
    EXPECT_FALSE(QFileInfo::exists(folder));
}
