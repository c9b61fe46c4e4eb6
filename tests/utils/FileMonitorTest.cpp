// The file monitor on real temporary folders: new and atomically replaced files are reported on
// the main thread, in-place rewrites and older dates are not, monitors are shared per directory and
// end cleanly.
#include "utils/FileMonitor.h"

#include "LogCapture.h"
#include "platform/inotify/DirectoryWatcher.h"
#include "support/MainQueuePump.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace fq {
namespace {

using namespace std::chrono_literals;

// Sets a file's modification time to `seconds` after the epoch plus `nanoseconds`.
void setModificationTime(const QString &path, qint64 seconds, long nanoseconds = 0)
{
    const timespec times[2] = { { seconds, nanoseconds }, { seconds, nanoseconds } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0)
        << path.toStdString();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

// Writes a temporary beside the target, dates it, and renames it over the target.
void replaceAtomically(
    const QString &path, const QByteArray &content, qint64 mtimeSeconds, long nanoseconds = 0)
{
    const QString temp = path + QStringLiteral(".tmp~");
    writeFile(temp, content);
    setModificationTime(temp, mtimeSeconds, nanoseconds);
    ASSERT_EQ(
        ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()), 0);
}

constexpr qint64 kBase = 1'700'000'000;

class FileMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        monitor->addSubscriber(QStringLiteral("test"), [this](const QString &url) {
            onMainThread = onMainThread
                && QThread::currentThread() == QCoreApplication::instance()->thread();
            reports.append(url);
        });
        QDir(dir.path()).mkdir(QStringLiteral("sentinel"));
        sentinel = dir.filePath(QStringLiteral("sentinel/mark.xmp"));
        ASSERT_TRUE(monitor->startMonitoring(sentinel));
    }

    QString file(const QString &name) const { return dir.filePath(name); }

    // Changes the sentinel folder and waits for its report: by then every event the kernel queued
    // earlier has been handled by its monitor, so the reports up to here are complete.
    void settle()
    {
        const qsizetype before = reports.count(sentinel);
        replaceAtomically(sentinel, "s", kBase + 100000 + ++sentinelRound);
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return reports.count(sentinel) > before; }));
        monitor->drainForTesting();
        test::pumpMainQueueUntil([] { return false; }, 20ms);
        reports.removeAll(sentinel);
    }

    QTemporaryDir dir;
    std::shared_ptr<FileMonitor> monitor = std::make_shared<FileMonitor>();
    QStringList reports;
    // The reports with a repeat of the one before left out: a file a writer creates is reported
    // when it appears, and again when the writer closes it if its date moved on meanwhile.
    QStringList reported() const
    {
        QStringList once;
        for (const QString &url : reports) {
            if (once.isEmpty() || once.last() != url)
                once.append(url);
        }
        return once;
    }
    bool onMainThread = true;
    QString sentinel;
    int sentinelRound = 0;
};

TEST_F(FileMonitorTest, SidecarCreatedAfterWatchIsReportedOnceAsNew)
{
    const QString sidecar = file("IMG_0001.xmp");
    ASSERT_TRUE(monitor->startMonitoring(sidecar));
    const test::LogCapture log;
    writeFile(sidecar, "<x/>");
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !reports.isEmpty(); }));
    settle();
    EXPECT_EQ(reported(), QStringList { sidecar });
    EXPECT_TRUE(onMainThread);
    const QString text = log.text();
    EXPECT_TRUE(text.contains(QStringLiteral("📁 FileMonitor: Directory change detected in ")
        + QFileInfo(dir.path()).fileName()));
    EXPECT_TRUE(text.contains(u"📁   Notifying modification for NEW file: IMG_0001.xmp"))
        << text.toStdString();
}

TEST_F(FileMonitorTest, AtomicReplaceIsReportedAsChanged)
{
    const QString sidecar = file("IMG_0002.xmp");
    writeFile(sidecar, "old");
    setModificationTime(sidecar, kBase);
    ASSERT_TRUE(monitor->startMonitoring(sidecar));

    const test::LogCapture log;
    replaceAtomically(sidecar, "new", kBase + 1, 500'000'000);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !reports.isEmpty(); }));
    settle();
    EXPECT_EQ(reported(), QStringList { sidecar });
    EXPECT_TRUE(onMainThread);
    const QString text = log.text();
    EXPECT_TRUE(text.contains(u"📁   File MODIFIED: IMG_0002.xmp (time diff: 1.500s)"))
        << text.toStdString();
    EXPECT_TRUE(text.contains(u"📁   Notifying modification for CHANGED file: IMG_0002.xmp"));
}

TEST_F(FileMonitorTest, ChangeWithinOneMillisecondStillCounts)
{
    const QString sidecar = file("fast.xmp");
    writeFile(sidecar, "a");
    setModificationTime(sidecar, kBase, 100);
    ASSERT_TRUE(monitor->startMonitoring(sidecar));
    replaceAtomically(sidecar, "b", kBase, 900);
    settle();
    EXPECT_EQ(reported(), QStringList { sidecar });
}

// Another program that saves a sidecar over itself changes none of the folder's entries: its edit
// is still reported once the file is closed.
TEST_F(FileMonitorTest, InPlaceRewriteIsReportedAsChanged)
{
    const QString sidecar = file("inplace.xmp");
    writeFile(sidecar, "one");
    setModificationTime(sidecar, kBase);
    ASSERT_TRUE(monitor->startMonitoring(sidecar));

    QFile f(sidecar);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.write("two, longer");
    f.close();
    settle();
    EXPECT_EQ(reported(), QStringList { sidecar });
}

TEST_F(FileMonitorTest, OlderDatesAreNotReportedUntilTheyPassTheRememberedOne)
{
    const QString sidecar = file("back.xmp");
    writeFile(sidecar, "a");
    setModificationTime(sidecar, kBase);
    ASSERT_TRUE(monitor->startMonitoring(sidecar));

    replaceAtomically(sidecar, "b", kBase - 100);
    settle();
    EXPECT_TRUE(reports.isEmpty());
    replaceAtomically(sidecar, "c", kBase);
    settle();
    EXPECT_TRUE(reports.isEmpty());
    replaceAtomically(sidecar, "d", kBase + 1);
    settle();
    EXPECT_EQ(reported(), QStringList { sidecar });
}

TEST_F(FileMonitorTest, UnrelatedFilesAndOtherFoldersReportNothing)
{
    const QString watched = file("watched.xmp");
    writeFile(watched, "a");
    ASSERT_TRUE(monitor->startMonitoring(watched));
    QDir(dir.path()).mkdir(QStringLiteral("elsewhere"));
    writeFile(file("unrelated.jpg"), "x");
    writeFile(file("elsewhere/watched.xmp"), "y");
    settle();
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(FileMonitorTest, OneMonitorPerDirectoryEndsWithItsLastFile)
{
    const int watchesBefore = DirectoryWatcher::shared().kernelWatchCount();
    QDir(dir.path()).mkdir(QStringLiteral("shoot"));
    const QString a = file("shoot/a.xmp");
    const QString b = file("shoot/b.xmp");
    EXPECT_TRUE(monitor->startMonitoring(a));
    EXPECT_TRUE(monitor->startMonitoring(b));
    EXPECT_EQ(monitor->directoryMonitorCount(), 2); // the sentinel's and this one
    EXPECT_EQ(DirectoryWatcher::shared().kernelWatchCount(), watchesBefore + 1);

    monitor->stopMonitoring(a);
    EXPECT_EQ(monitor->directoryMonitorCount(), 2);
    monitor->stopMonitoring(file("shoot/never-watched.xmp"));
    EXPECT_EQ(monitor->directoryMonitorCount(), 2);
    monitor->stopMonitoring(b);
    EXPECT_EQ(monitor->directoryMonitorCount(), 1);
    EXPECT_EQ(DirectoryWatcher::shared().kernelWatchCount(), watchesBefore);

    // A stopped file is no longer reported.
    writeFile(a, "late");
    settle();
    EXPECT_TRUE(reports.isEmpty());
}

// A sidecar another program saved just before the image was registered again, its change not yet
// handled, is still reported: asking for a watched name again keeps the date it remembers.
TEST_F(FileMonitorTest, StartingAWatchedFileAgainAnswersFalseAndKeepsAChangeNotYetReported)
{
    const QString sidecar = file("again.xmp");
    writeFile(sidecar, "a");
    setModificationTime(sidecar, kBase);
    ASSERT_TRUE(monitor->startMonitoring(sidecar));
    setModificationTime(sidecar, kBase + 10); // no entry change: not seen yet
    EXPECT_FALSE(monitor->startMonitoring(sidecar));
    writeFile(file("other.jpg"), "x"); // an entry change makes the monitor look again
    settle();
    EXPECT_EQ(reported(), QStringList { sidecar });

    // A name watched before its file existed is reported as new once it appears, asked for again
    // or not.
    const QString later = file("later.xmp");
    ASSERT_TRUE(monitor->startMonitoring(later));
    writeFile(later, "b");
    EXPECT_FALSE(monitor->startMonitoring(later));
    settle();
    EXPECT_TRUE(reported().contains(later));
}

TEST_F(FileMonitorTest, MissingDirectoryCannotBeWatched)
{
    EXPECT_FALSE(monitor->startMonitoring(file("no/such/folder/a.xmp")));
    EXPECT_EQ(monitor->directoryMonitorCount(), 1);
}

TEST_F(FileMonitorTest, VanishedDirectoryEndsItsWatchCleanly)
{
    const int watchesBefore = DirectoryWatcher::shared().kernelWatchCount();
    QDir(dir.path()).mkdir(QStringLiteral("card"));
    const QString sidecar = file("card/a.xmp");
    ASSERT_TRUE(monitor->startMonitoring(sidecar));
    ASSERT_EQ(DirectoryWatcher::shared().kernelWatchCount(), watchesBefore + 1);
    ASSERT_TRUE(QDir(file("card")).removeRecursively());
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return monitor->watchingDirectoryCount() == 1; }));
    EXPECT_EQ(DirectoryWatcher::shared().kernelWatchCount(), watchesBefore);
    EXPECT_EQ(monitor->directoryMonitorCount(), 2);

    QDir(dir.path()).mkdir(QStringLiteral("card"));
    writeFile(sidecar, "back");
    settle();
    EXPECT_TRUE(reports.isEmpty()) << reports.join(u',').toStdString();
    monitor->stopMonitoring(sidecar);
    EXPECT_EQ(monitor->directoryMonitorCount(), 1);
}

TEST_F(FileMonitorTest, WatchingAgainAfterTheFolderCameBackStartsANewWatch)
{
    // A disk unmounted and mounted again: its folder's old watch is over, and the callers start
    // watching their files again.
    QDir(dir.path()).mkdir(QStringLiteral("card"));
    const QString first = file("card/a.xmp");
    const QString second = file("card/b.xmp");
    ASSERT_TRUE(monitor->startMonitoring(first));
    ASSERT_TRUE(monitor->startMonitoring(second));
    ASSERT_TRUE(QDir(file("card")).removeRecursively());
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return monitor->watchingDirectoryCount() == 1; }));

    // Asked for while the folder is still away: nothing to watch yet, nothing forgotten.
    EXPECT_FALSE(monitor->startMonitoring(first));
    EXPECT_EQ(monitor->directoryMonitorCount(), 2);

    QDir(dir.path()).mkdir(QStringLiteral("card"));
    EXPECT_TRUE(monitor->startMonitoring(first));
    EXPECT_EQ(monitor->watchingDirectoryCount(), 2);
    EXPECT_EQ(monitor->directoryMonitorCount(), 2);
    // The folder's other watched file is still watched by the new watch.
    replaceAtomically(second, "b", kBase + 1);
    replaceAtomically(first, "a", kBase + 1);
    settle();
    reports.sort();
    EXPECT_EQ(reported(), QStringList({ first, second }));
    monitor->stopMonitoring(first);
    monitor->stopMonitoring(second);
    EXPECT_EQ(monitor->directoryMonitorCount(), 1);
}

TEST_F(FileMonitorTest, OverflowCountsAsAChangeEverywhere)
{
    QDir(dir.path()).mkdir(QStringLiteral("x"));
    QDir(dir.path()).mkdir(QStringLiteral("y"));
    const QString a = file("x/a.xmp");
    const QString b = file("y/b.xmp");
    writeFile(a, "a");
    writeFile(b, "b");
    setModificationTime(a, kBase);
    setModificationTime(b, kBase);
    ASSERT_TRUE(monitor->startMonitoring(a));
    ASSERT_TRUE(monitor->startMonitoring(b));
    // Dates change without entry changes; only the overflow makes the monitors look.
    setModificationTime(a, kBase + 5);
    setModificationTime(b, kBase + 5);
    DirectoryWatcher::shared().simulateOverflowForTesting();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return reports.size() >= 2; }));
    settle();
    reports.sort();
    EXPECT_EQ(reported(), (QStringList { a, b }));
}

TEST_F(FileMonitorTest, StopAllEndsEveryMonitor)
{
    const int watchesBefore = DirectoryWatcher::shared().kernelWatchCount();
    QDir(dir.path()).mkdir(QStringLiteral("z"));
    ASSERT_TRUE(monitor->startMonitoring(file("z/a.xmp")));
    monitor->stopAll();
    EXPECT_EQ(monitor->directoryMonitorCount(), 0);
    EXPECT_EQ(
        DirectoryWatcher::shared().kernelWatchCount(), watchesBefore - 1); // the sentinel's too
}

// Directory keys are not standardized: two spellings of one folder get two monitors, which share
// one kernel watch and both keep working until each is stopped.
TEST_F(FileMonitorTest, TwoSpellingsOfOneFolderShareOneKernelWatch)
{
    const int watchesBefore = DirectoryWatcher::shared().kernelWatchCount();
    QDir(dir.path()).mkdir(QStringLiteral("same"));
    const QString a = file("same/a.xmp");
    const QString b = file("same/./b.xmp");
    ASSERT_TRUE(monitor->startMonitoring(a));
    ASSERT_TRUE(monitor->startMonitoring(b));
    EXPECT_EQ(monitor->directoryMonitorCount(), 3);
    EXPECT_EQ(DirectoryWatcher::shared().kernelWatchCount(), watchesBefore + 1);

    monitor->stopMonitoring(a);
    EXPECT_EQ(DirectoryWatcher::shared().kernelWatchCount(), watchesBefore + 1);
    writeFile(file("same/b.xmp"), "b");
    settle();
    EXPECT_EQ(reported(), QStringList { b });
    monitor->stopMonitoring(b);
    EXPECT_EQ(DirectoryWatcher::shared().kernelWatchCount(), watchesBefore);
}

// Starts and stops from many threads while the folder keeps changing: nothing is lost or freed
// twice (run under the address sanitizer).
TEST_F(FileMonitorTest, StartAndStopFromManyThreadsWhileFilesChange)
{
    QDir(dir.path()).mkdir(QStringLiteral("busy"));
    std::atomic<bool> done { false };
    std::thread writer([&] {
        for (int i = 0; !done; ++i)
            writeFile(file(QStringLiteral("busy/noise%1.jpg").arg(i % 20)), "x");
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                const QString path = file(QStringLiteral("busy/f%1-%2.xmp").arg(t).arg(round % 5));
                monitor->startMonitoring(path);
                if (round % 3 == 0)
                    monitor->stopMonitoring(path);
            }
        });
    }
    for (auto &worker : workers)
        worker.join();
    done = true;
    writer.join();
    monitor->drainForTesting();
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(monitor->directoryMonitorCount(), 2);
    for (int t = 0; t < 6; ++t)
        for (int i = 0; i < 5; ++i)
            monitor->stopMonitoring(file(QStringLiteral("busy/f%1-%2.xmp").arg(t).arg(i)));
    EXPECT_EQ(monitor->directoryMonitorCount(), 1);
}

TEST(FileMonitorSubscribers, ReplacingAnIdKeepsItsPlace)
{
    auto monitor = std::make_shared<FileMonitor>();
    QStringList calls;
    monitor->addSubscriber(
        QStringLiteral("MultiResolutionCache"), [&](const QString &) { calls << "cache"; });
    monitor->addSubscriber(
        QStringLiteral("search-index"), [&](const QString &) { calls << "search-1"; });
    monitor->addSubscriber(
        QStringLiteral("LibrarySync"), [&](const QString &) { calls << "sync"; });
    monitor->addSubscriber(
        QStringLiteral("search-index"), [&](const QString &url) { calls << "search-2:" + url; });
    monitor->notifySubscribers(QStringLiteral("/p/a.xmp"));
    EXPECT_EQ(calls, (QStringList { "cache", "search-2:/p/a.xmp", "sync" }));
}

} // namespace
} // namespace fq
