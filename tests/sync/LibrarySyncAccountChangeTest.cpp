// The sync core following a change of account while its send road keeps working: the engines of
// the new account start from the emptied store, never from the state the old account left there.
#include "sync/LibrarySyncCore.h"

#include "platform/cloud/ReopenableCloudContainer.h"
#include "platform/defaults/Defaults.h"
#include "sync/SyncStore.h"
#include "sync/SyncTestSupport.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

using namespace fq;

// A pump in the moment between the old engines' stop and the emptied store (a photo's preparation
// ending, a save's result) asks for engines; made then, they would carry the old account's state,
// find the new account on their first fetch and empty the new library's state once more.
TEST(LibrarySyncAccountChangeTest, EnginesAskedForDuringTheChangeNeverFindTheOldAccount)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Defaults::setStoreForTesting(dir.filePath(QStringLiteral("defaults.ini")));
    Defaults::shared().setValue(QStringLiteral("TWLibrarySyncEnabled"), true);
    SyncStore store(dir.filePath(QStringLiteral("sync/library.sqlite")));

    // Signed in as dora, then as erin.
    const QStringList users { QStringLiteral("_dora"), QStringLiteral("_erin") };
    std::atomic<int> opened { 0 };
    ReopenableCloudContainer container([&] {
        const QString user = users.value(std::min<int>(opened++, users.size() - 1));
        return test::openEmbeddedLibrary(dir.filePath(QStringLiteral("cloud-") + user), user);
    });
    ASSERT_EQ(container.currentUser().userRecordName, users[0]);
    const auto core = LibrarySyncCore::make(store, LibraryScanner::make(store), [&container] { return &container; },
        /*automaticEngines=*/false);
    int resets = 0;
    core->onLocalStateReset = [&] { ++resets; };

    // Dora's engines have run: the store keeps their state, written for her.
    core->engine().start();
    core->engine().fetchChanges();
    ASSERT_TRUE(store.engineState().has_value());

    LibrarySyncCore::setLibraryContainerReopener([&] {
        container.reopen();
        core->queue().sync([&] { core->pump(); });
        // The engines that pump asked for, if any, are made within a moment.
        const QDeadlineTimer moment(1000);
        while (!core->engine().engine(CloudDatabase::Scope::Private) && !moment.hasExpired())
            QThread::msleep(10);
    });
    std::promise<void> followed;
    core->followAccountChange([&] { followed.set_value(); });
    ASSERT_EQ(followed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    LibrarySyncCore::setLibraryContainerReopener({});
    ASSERT_EQ(container.currentUser().userRecordName, users[1]);
    const auto device = store.deviceUUID();
    ASSERT_TRUE(device.has_value());

    // As the manager does once the change is followed: the engines start and fetch.
    core->engine().start();
    core->engine().fetchChanges();
    core->queue().sync([] {});
    EXPECT_EQ(resets, 0) << "the engines found another account's state";
    const auto after = store.deviceUUID();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, *device) << "the new library's state was emptied again";

    core->stop();
    core->queue().sync([] {});
    Defaults::shared().remove(QStringLiteral("TWLibrarySyncEnabled"));
}

} // namespace
