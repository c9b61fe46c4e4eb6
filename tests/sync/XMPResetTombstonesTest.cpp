// Reset tombstones: 30 days of life measured on the program's clock, one entry per standardized
// path, a damaged stored table ignored whole, writes only when something changed; and the atomic
// copy that places files beside their destination first.
#include "sync/XMPResetTombstones.h"

#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QVariantMap>

#include <gtest/gtest.h>

namespace {

using namespace fq;

// Every test works on its own settings file in a temporary folder, with the class's static state
// reset before and after, so no tombstone passes from one test to the next.
class XMPResetTombstonesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The settings are redirected before the reset, so whatever the reset reads or writes
        // lands in the temporary file.
        Defaults::setStoreForTesting(m_dir.filePath(QStringLiteral("defaults.ini")));
        XMPResetTombstones::resetForTesting();
    }
    void TearDown() override { XMPResetTombstones::resetForTesting(); }

    // Reads the saved table directly, because isTombstoned may itself drop an expired entry while
    // answering.
    QVariantMap stored() const { return Defaults::shared().dictionary(XMPResetTombstones::defaultsKey); }

    QTemporaryDir m_dir;
};

TEST_F(XMPResetTombstonesTest, ATombstoneLivesThirtyDaysAndAnExpiredReadForgetsIt)
{
    // One clock reading dates the three entries. The young one is 29 days and 23 hours old, an
    // hour inside the limit.
    const QDateTime now = Clock::wallNow();
    Defaults::shared().setValue(XMPResetTombstones::defaultsKey,
        QVariantMap { { QStringLiteral("/photos/young.jpg"), now.addSecs(-(29 * 86400 + 23 * 3600)) },
            { QStringLiteral("/photos/old.jpg"), now.addSecs(-30 * 86400) },
            { QStringLiteral("/photos/older.jpg"), now.addSecs(-31 * 86400) } });
    EXPECT_TRUE(XMPResetTombstones::isTombstoned(QStringLiteral("/photos/young.jpg")));
    EXPECT_FALSE(XMPResetTombstones::isTombstoned(QStringLiteral("/photos/old.jpg"))) << "exactly 30 days is over";
    EXPECT_FALSE(stored().contains(QStringLiteral("/photos/old.jpg"))) << "the read saved the table without it";
    EXPECT_TRUE(stored().contains(QStringLiteral("/photos/older.jpg"))) << "unread, it stays stored";

    XMPResetTombstones::add(QStringLiteral("/photos/new.jpg"));
    QStringList kept = stored().keys();
    kept.sort();
    EXPECT_EQ(kept, QStringList({ QStringLiteral("/photos/new.jpg"), QStringLiteral("/photos/young.jpg") }))
        << "an add prunes the expired ones";
}

TEST_F(XMPResetTombstonesTest, PathsAreStandardizedAndRemoveWritesOnlyWhatChanged)
{
    // Both spellings come down to /photos/trip/a.jpg: the dot segments are folded and the file URL
    // becomes a plain path.
    XMPResetTombstones::add(QStringLiteral("/photos/trip/../trip/./a.jpg"));
    EXPECT_TRUE(XMPResetTombstones::isTombstoned(QStringLiteral("file:///photos/trip/a.jpg")));
    // Replacing the saved table behind the class's back makes a write visible: the marker survives
    // until the class saves its own table, which still holds a.jpg.
    Defaults::shared().setValue(XMPResetTombstones::defaultsKey, QVariantMap { { QStringLiteral("marker"), QDateTime::currentDateTime() } });
    XMPResetTombstones::remove(QStringLiteral("/photos/none.jpg"));
    EXPECT_TRUE(stored().contains(QStringLiteral("marker"))) << "nothing removed, nothing written";
    XMPResetTombstones::remove(QStringLiteral("/photos/trip/a.jpg"));
    EXPECT_FALSE(XMPResetTombstones::isTombstoned(QStringLiteral("/photos/trip/a.jpg")));
    EXPECT_FALSE(stored().contains(QStringLiteral("marker")));
}

TEST_F(XMPResetTombstonesTest, ATableWithAValueThatIsNoDateIsIgnoredWhole)
{
    // The entry for /a.jpg has a good date and would count by itself; its neighbour's text value
    // discards it too.
    Defaults::shared().setValue(XMPResetTombstones::defaultsKey,
        QVariantMap { { QStringLiteral("/a.jpg"), QDateTime::currentDateTime() }, { QStringLiteral("/b.jpg"), QStringLiteral("yesterday") } });
    EXPECT_FALSE(XMPResetTombstones::isTombstoned(QStringLiteral("/a.jpg")));
    XMPResetTombstones::add(QStringLiteral("/c.jpg"));
    // The add starts from an empty table, so neither damaged entry is carried into the saved one.
    EXPECT_EQ(stored().keys(), QStringList({ QStringLiteral("/c.jpg") }));
}

} // namespace
