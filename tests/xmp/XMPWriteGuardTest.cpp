/*
 * Checks which paths count as lying inside a read-only root, and which error a write to such a
 * path gets. The roots are static state shared by the whole process, so each test sets its own
 * list before asking, and the fixture empties it afterwards. One query answers yes or no, the
 * other returns an optional error that is empty when the write may go ahead.
 */
#include "xmp/XMPWriteGuard.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

class XMPWriteGuardTest : public ::testing::Test
{
protected:
    void TearDown() override { XMPWriteGuard::setReadOnlyRoots({}); }
};

TEST_F(XMPWriteGuardTest, PathsInsideARootAreReadOnly)
{
    XMPWriteGuard::setReadOnlyRoots({ QStringLiteral("/Users/u/Shared/Trip") });
    // Whole path components are compared: Trip2 begins with the same letters as the root but is
    // another folder. Dots are resolved first, so Other/../Trip/a.jpg counts as Trip/a.jpg.
    struct Case {
        const char *path;
        bool readOnly;
    } cases[] = {
        { "/Users/u/Shared/Trip/a.jpg", true },
        { "/Users/u/Shared/Trip/day1/b.nef", true },
        { "/Users/u/Shared/Trip", true },
        { "/Users/u/Shared/Trip2/a.jpg", false },
        { "/Users/u/Shared/Tri.jpg", false },
        { "/Users/u/Shared/trip/a.jpg", false }, // case-sensitive
        { "/Users/u/Shared/Other/../Trip/a.jpg", true },
        { "/Users/u/Shared/Trip/./day1/../a.jpg", true },
    };
    for (const Case &c : cases)
        EXPECT_EQ(XMPWriteGuard::isReadOnly(QString::fromUtf8(c.path)), c.readOnly) << c.path;
}

TEST_F(XMPWriteGuardTest, TrailingSlashAndCanonicalEquivalence)
{
    // A root registered with a trailing "/" and with a decomposed accent (e + combining acute).
    XMPWriteGuard::setReadOnlyRoots({ QString::fromUtf8("/data/Vacanze e\u0301te/"), QString() });
    // Two strings went in and one root is left, as the empty one is dropped.
    EXPECT_EQ(XMPWriteGuard::readOnlyRoots().size(), 1);
    EXPECT_TRUE(XMPWriteGuard::isReadOnly(QString::fromUtf8("/data/Vacanze \u00e9te/a.jpg")));
    EXPECT_TRUE(XMPWriteGuard::isReadOnly(QString::fromUtf8("/data/Vacanze e\u0301te/a.jpg")));
    EXPECT_FALSE(XMPWriteGuard::isReadOnly(QString::fromUtf8("/data/Vacanze \u00e9tes/a.jpg")));
}

TEST_F(XMPWriteGuardTest, EmptyListMakesEverythingWritable)
{
    XMPWriteGuard::setReadOnlyRoots({ QStringLiteral("/shares/ro") });
    // A value here is the error, so has_value() means refused.
    EXPECT_TRUE(XMPWriteGuard::ensureWritable(QStringLiteral("/shares/ro/a.jpg")).has_value());
    XMPWriteGuard::setReadOnlyRoots({});
    EXPECT_FALSE(XMPWriteGuard::isReadOnly(QStringLiteral("/shares/ro/a.jpg")));
    EXPECT_FALSE(XMPWriteGuard::ensureWritable(QStringLiteral("/shares/ro/a.jpg")).has_value());
}

TEST_F(XMPWriteGuardTest, ErrorNamesTheFile)
{
    XMPWriteGuard::setReadOnlyRoots({ QStringLiteral("/shares/ro") });
    const auto error = XMPWriteGuard::ensureWritable(QStringLiteral("/shares/ro/sub/a.jpg"));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->fileName, QStringLiteral("a.jpg"));
    EXPECT_EQ(error->errorDescription(),
        QString::fromUtf8("\u201ca.jpg\u201d is in a folder shared with you as read-only. Ask the "
                          "owner for editing access."));
}

} // namespace
} // namespace fq
