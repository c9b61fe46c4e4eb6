/*
 * Covers the registry of images open in an editor and the grid refreshes it holds back for their
 * twins, the images that share one sidecar file. Deferring a refresh records a debt for the twin;
 * closing the editor pays it through the cache hook, while opening the twin or dropping the debt
 * cancels it. The tests record hook calls and log lines, and run the main queue after each close
 * before they look at what was refreshed. Registry, hook and sink are global and are reset around
 * each test.
 */
#include "develop/OpenRawEditors.h"
#include "develop/DevelopHooks.h"
#include "develop/DevelopLog.h"
#include "platform/dispatch/DispatchQueue.h"
#include "xmp/XMPSidecarRedirect.h"
#include "xmp/XMPWriter.h"

#include "support/MainQueuePump.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace fq;

namespace {

class OpenRawEditorsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        RawEditorOpenFiles::resetForTesting();
        setDevelopLogSinkForTesting([this](const QString &line) { m_lines.append(line); });
        // Stands in for the cache: a refresh paid on close ends up here as an image path and a
        // reason.
        DevelopCacheHooks::invalidateCache.set([this](const QString &image, const QString &reason) {
            m_refreshed.append(image);
            m_reasons.append(reason);
        });
        // Same base name, different extension: these two are the twins used throughout.
        m_jpg = file(QStringLiteral("A.jpg"));
        m_tif = file(QStringLiteral("A.tif"));
    }
    void TearDown() override
    {
        // The registry is emptied along with the sink and hook, which both capture this fixture
        // and must not outlive it.
        RawEditorOpenFiles::resetForTesting();
        setDevelopLogSinkForTesting({});
        DevelopCacheHooks::invalidateCache.resetForTesting();
    }

    QString file(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    }

    // Lets queued main-queue work run.
    static void drainMainQueue()
    {
        bool done = false;
        // The marker is queued behind work that is already waiting, so once it has run, that
        // earlier work has run too.
        DispatchQueue::main().async([&] { done = true; });
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return done; }));
    }

    QTemporaryDir m_dir;
    QString m_jpg, m_tif;
    QStringList m_lines, m_refreshed, m_reasons;
};

} // namespace

TEST_F(OpenRawEditorsTest, TwinRefreshIsOwedUntilTheEditorCloses)
{
    // Everything below rests on both files mapping to one sidecar, so the test stops here if they
    // do not.
    ASSERT_EQ(XMPWriter::sidecarURL(m_jpg), XMPWriter::sidecarURL(m_tif));
    RawEditorOpenFiles::open(m_tif);
    EXPECT_TRUE(RawEditorOpenFiles::contains(m_tif));
    EXPECT_FALSE(RawEditorOpenFiles::contains(m_jpg));
    EXPECT_TRUE(RawEditorOpenFiles::isTwinOfOpenEditor(m_jpg));
    // The open image also counts as a twin of itself; contains() is what tells the two apart.
    EXPECT_TRUE(RawEditorOpenFiles::isTwinOfOpenEditor(m_tif));

    EXPECT_TRUE(RawEditorOpenFiles::deferRefresh(m_jpg));
    // A repeated deferral is accepted and logged again, but adds no second debt: the close below
    // refreshes A.jpg once.
    EXPECT_TRUE(RawEditorOpenFiles::deferRefresh(m_jpg));
    EXPECT_EQ(
        m_lines
            .filter(QStringLiteral("🧾 grid refresh deferred for A.jpg (twin of an open editor)"))
            .size(),
        2);
    // The open image itself is never deferred.
    EXPECT_FALSE(RawEditorOpenFiles::deferRefresh(m_tif));

    RawEditorOpenFiles::close(m_tif);
    drainMainQueue();
    EXPECT_EQ(m_refreshed, QStringList { m_jpg });
    EXPECT_EQ(
        m_reasons, QStringList { QStringLiteral("RawEditorOpenFiles.closed — debito riscosso") });
    EXPECT_TRUE(
        m_lines.contains(QStringLiteral("🧾 grid refresh redeemed for A.jpg (editor closed)")));
    EXPECT_FALSE(RawEditorOpenFiles::isTwinOfOpenEditor(m_jpg));

    // Nothing left to pay.
    RawEditorOpenFiles::close(m_tif);
    drainMainQueue();
    // The size is still 1 from the first close, so closing an image that is no longer open
    // refreshes nothing.
    EXPECT_EQ(m_refreshed.size(), 1);
}

TEST_F(OpenRawEditorsTest, OpeningTheTwinDropsItsDebt)
{
    RawEditorOpenFiles::open(m_tif);
    RawEditorOpenFiles::deferRefresh(m_jpg);
    // An editor now shows A.jpg itself, so the refresh owed to it is dropped at this point and not
    // merely delayed.
    RawEditorOpenFiles::open(m_jpg);
    RawEditorOpenFiles::close(m_tif); // the other twin is still open: its debt is gone
    drainMainQueue();
    EXPECT_TRUE(m_refreshed.isEmpty());
    RawEditorOpenFiles::close(m_jpg);
    drainMainQueue();
    EXPECT_TRUE(m_refreshed.isEmpty());
}

TEST_F(OpenRawEditorsTest, UnrelatedImagesAreNotTwins)
{
    const QString other = file(QStringLiteral("B.jpg"));
    RawEditorOpenFiles::open(m_tif);
    EXPECT_FALSE(RawEditorOpenFiles::isTwinOfOpenEditor(other));
    RawEditorOpenFiles::deferRefresh(other); // the cache only asks for twins; still owed to B
    // The debt is withdrawn before the editor closes, which leaves the close nothing to pay.
    RawEditorOpenFiles::dropDeferred(other);
    RawEditorOpenFiles::close(m_tif);
    drainMainQueue();
    EXPECT_TRUE(m_refreshed.isEmpty());
}

TEST_F(OpenRawEditorsTest, SidecarNamesAreWorkedOutOutsideTheRegistryLock)
{
    // A sidecar lookup that itself asks the registry (as the grid does while listing) must not
    // find the lock taken. It asks from another thread, so a lock still held here shows up as a
    // timed-out wait instead of hanging the suite.
    int lookups = 0;
    int blocked = 0;
    XMPSidecarRedirect::resolve.set([&](const QString &imagePath) -> std::optional<QString> {
        ++lookups;
        // Shared with the detached thread, which may still be running after the wait has timed
        // out; the promise must live until that thread is done with it.
        auto answered = std::make_shared<std::promise<void>>();
        auto done = answered->get_future();
        std::thread([imagePath, answered] {
            RawEditorOpenFiles::contains(imagePath);
            answered->set_value();
        }).detach();
        if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            ++blocked;
        // No redirect, so the usual sidecar name applies and the two files remain twins.
        return std::nullopt;
    });
    RawEditorOpenFiles::open(m_tif);
    EXPECT_TRUE(RawEditorOpenFiles::isTwinOfOpenEditor(m_jpg));
    RawEditorOpenFiles::deferRefresh(m_jpg);
    RawEditorOpenFiles::close(m_tif);
    drainMainQueue();
    // The hook captures local counters by reference, so it has to go before the function returns.
    XMPSidecarRedirect::resolve.resetForTesting();
    // Guards the next check: with no lookups at all, zero blocked ones would prove nothing.
    EXPECT_GT(lookups, 0);
    EXPECT_EQ(blocked, 0);
    EXPECT_EQ(m_refreshed, QStringList { m_jpg });
}
