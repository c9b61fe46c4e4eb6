// Folder tree paths: components, membership by whole components (NFC against NFD, no case
// folding, one root name at a time) and tree order.
#include "librarykit/TWFolderTree.h"

#include <gtest/gtest.h>

namespace {

using namespace fq;

// Declared only in this test, so isInside() and sorted() must be templates that accept a caller's
// own row type through its rootName and displayPath. Both members are QStrings filled by position,
// so swapping them in a literal would still compile.
struct Row {
    QString rootName;
    QString displayPath;
};

QStringList components(const char *path)
{
    return TWFolderTree::pathComponents(QString::fromUtf8(path));
}

TEST(TWFolderTree, PathComponents)
{
    // Splitting at the slashes gives "", "Photos", "", "2024" and ""; the empty pieces are
    // dropped, so leading, doubled and trailing slashes make no component.
    EXPECT_EQ(components("/Photos//2024/"), (QStringList { QStringLiteral("Photos"), QStringLiteral("2024") }));
    EXPECT_EQ(components(""), QStringList());
    EXPECT_EQ(components("/"), QStringList());
}

TEST(TWFolderTree, MembershipComparesWholeCanonicalComponents)
{
    const QString composed = QStringLiteral("Caf\u00e9");
    const QString decomposed = QStringLiteral("Cafe\u0301");
    // QString compares code units: the composed text has four, the decomposed one five. If the two
    // were equal here, the NFC and NFD cases below would prove nothing.
    ASSERT_NE(composed, decomposed);
    struct Case {
        const char *name;
        QStringList child;
        QStringList ancestor;
        bool strict;
        bool sameOrInside;
    };
    // A plain text prefix test would put "Photos/2024" inside "Photos/20"; comparing whole
    // components sets "2024" against "20" and refuses. An empty ancestor holds nothing, yet two
    // empty paths still count as the same place.
    const Case cases[] = {
        { "below", components("Photos/2024/Trip"), components("Photos/2024"), true, true },
        { "text prefix only", components("Photos/2024"), components("Photos/20"), false, false },
        { "case differs", components("photos/2024"), components("Photos"), false, false },
        { "equal", components("Photos"), components("Photos"), false, true },
        { "empty ancestor", components("Photos"), {}, false, false },
        { "both empty", {}, {}, false, true },
        { "NFD below NFC", { decomposed, QStringLiteral("2024") }, { composed }, true, true },
        { "NFC equals NFD", { composed }, { decomposed }, false, true },
        { "above", components("Photos"), components("Photos/2024"), false, false },
    };
    for (const Case &c : cases) {
        // The two answers differ just for equal paths: "equal", "both empty" and "NFC equals NFD"
        // are the same place but not strict descendants.
        EXPECT_EQ(TWFolderTree::isStrictDescendant(c.child, c.ancestor), c.strict) << c.name;
        EXPECT_EQ(TWFolderTree::isSameOrInside(c.child, c.ancestor), c.sameOrInside) << c.name;
    }
    EXPECT_EQ(TWFolderTree::relativeComponents(components("x/y/z"), components("x")),
        (QStringList { QStringLiteral("y"), QStringLiteral("z") }));
    // The same path gives a present but empty list, while a path that is not below the ancestor
    // gives no value at all. Callers have to keep the two apart.
    EXPECT_EQ(TWFolderTree::relativeComponents(components("x"), components("x")), QStringList());
    EXPECT_FALSE(TWFolderTree::relativeComponents(components("x"), components("x/y")));
}

TEST(TWFolderTree, RowsBelongToOneRootNameOnly)
{
    // The last argument of isInside() decides whether the root row itself counts as inside. It
    // never bridges two root names: "Photos" on "Other" stays outside even with true.
    const Row root { QStringLiteral("Disk"), QStringLiteral("Photos") };
    EXPECT_TRUE(TWFolderTree::isInside(Row { QStringLiteral("Disk"), QStringLiteral("Photos/a") }, root, false));
    EXPECT_FALSE(TWFolderTree::isInside(Row { QStringLiteral("Other"), QStringLiteral("Photos/a") }, root, true));
    EXPECT_FALSE(TWFolderTree::isInside(Row { QStringLiteral("Other"), QStringLiteral("Photos") }, root, true));
    EXPECT_FALSE(TWFolderTree::isInside(root, root, false));
    EXPECT_TRUE(TWFolderTree::isInside(root, root, true));
    const Row bare { QStringLiteral("Disk"), QStringLiteral("/") };
    EXPECT_FALSE(TWFolderTree::isInside(root, bare, true)) << "a root without components holds nothing";
    // A null path and "/" both have no components, so this row is inside as the root itself and
    // not as something below it.
    EXPECT_TRUE(TWFolderTree::isInside(Row { QStringLiteral("Disk"), QString() }, bare, true));
}

TEST(TWFolderTree, TreeOrderIsDepthThenScalarOrderStably)
{
    const QList<Row> rows {
        { QStringLiteral("1"), QStringLiteral("a/b") },
        { QStringLiteral("1"), QStringLiteral("a") },
        { QStringLiteral("1"), QStringLiteral("b") },
        { QStringLiteral("1"), QStringLiteral("a/c") },
        { QStringLiteral("2"), QStringLiteral("a") },
        { QStringLiteral("1"), QStringLiteral("\U0001F600") },
        { QStringLiteral("1"), QStringLiteral("\uFF21") },
        { QStringLiteral("1"), QStringLiteral("Cafe\u0301") },
        { QStringLiteral("1"), QStringLiteral("Cafe") },
    };
    QStringList order;
    for (const Row &row : TWFolderTree::sorted(rows))
        order.append(row.displayPath + u'@' + row.rootName);
    // Depth goes first, so "b" precedes "a/b". Within a depth the order is by code point: U+FF21
    // comes before U+1F600, although by UTF-16 units the emoji's surrogate 0xD83D would sort
    // first. The two "a" rows keep their input order, and the decomposed name comes back as it was
    // spelled.
    EXPECT_EQ(order,
        (QStringList { QStringLiteral("Cafe@1"), QStringLiteral("Cafe\u0301@1"), QStringLiteral("a@1"),
            QStringLiteral("a@2"), QStringLiteral("b@1"), QStringLiteral("\uFF21@1"), QStringLiteral("\U0001F600@1"),
            QStringLiteral("a/b@1"), QStringLiteral("a/c@1") }));
}

} // namespace
