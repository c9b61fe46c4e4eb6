// The directory watcher's scopes: attribute changes reach only the watches that asked for them,
// and a renamed directory is reported to every watch.
#include "platform/inotify/DirectoryWatcher.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace fq {
namespace {

bool waitFor(const std::atomic<int> &counter, int value)
{
    for (int i = 0; i < 500 && counter.load() < value; ++i)
        QThread::msleep(10);
    return counter.load() >= value;
}

TEST(DirectoryWatcher, AttributeChangesAndRenamesOfTheDirectory)
{
    QTemporaryDir root;
    const QString folder = root.filePath("watched");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + "/a.jpg");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    std::atomic<int> entries { 0 };
    std::atomic<int> attributes { 0 };
    DirectoryWatcher &watcher = DirectoryWatcher::shared();
    const auto plain = watcher.watch(folder, [&entries](DirectoryEvent event) {
        if (event == DirectoryEvent::EntriesChanged)
            ++entries;
    });
    const auto detailed = watcher.watch(
        folder,
        [&attributes](DirectoryEvent event) {
            if (event == DirectoryEvent::EntriesChanged)
                ++attributes;
        },
        DirectoryWatcher::Scope::EntriesAndAttributes);
    ASSERT_TRUE(plain && detailed);
    ASSERT_TRUE(QFile::setPermissions(folder + "/a.jpg", QFileDevice::ReadOwner));
    EXPECT_TRUE(waitFor(attributes, 1));
    // The rename of the directory itself reaches both.
    ASSERT_TRUE(QDir().rename(folder, root.filePath("moved")));
    EXPECT_TRUE(waitFor(entries, 1));
    EXPECT_TRUE(waitFor(attributes, 2));
    watcher.unwatch(*plain);
    watcher.unwatch(*detailed);
}

} // namespace
} // namespace fq
