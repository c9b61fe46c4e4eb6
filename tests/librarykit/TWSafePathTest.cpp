// Texts from cloud records turned into paths: refused components and roots that hold.
#include "librarykit/TWSafePath.h"

#include <gtest/gtest.h>

namespace {

using namespace fq;

TEST(TWSafePath, RefusesComponentsThatNameAnotherPlace)
{
    // The last entry has a NUL in the middle. System calls that take C strings would stop there
    // and see just "a", so the text would name a different file than it shows.
    const QString refused[] = { QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
        QStringLiteral("/etc"), QStringLiteral("a") + QChar(0) + QStringLiteral("b") };
    for (const QString &text : refused)
        EXPECT_FALSE(TWSafePath::component(text)) << text.toStdString();
    // Only the exact components "." and ".." are special; other leading dots are plain names. A
    // backslash is kept too, as it separates nothing here.
    for (const char *text : { "IMG_1.CR3", "...", ".hidden", "a b", "日本.jpg", "a\\b" })
        EXPECT_EQ(TWSafePath::component(QString::fromUtf8(text)), QString::fromUtf8(text));
}

TEST(TWSafePath, JoinedPathsStayBelowTheirRoot)
{
    const QString root = QStringLiteral("/home/u/Shared/Trip");
    struct Case {
        const char *relative;
        std::optional<QString> joined;
    };
    // Empty pieces inside or at the end are skipped, but a leading slash is refused, not trimmed.
    // Dot components are refused without being resolved, and a path with no component left gives
    // no value, never the root itself.
    const Case cases[] = {
        { "Day1/IMG_1.jpg", QStringLiteral("/home/u/Shared/Trip/Day1/IMG_1.jpg") },
        { "Day1//IMG_1.jpg/", QStringLiteral("/home/u/Shared/Trip/Day1/IMG_1.jpg") },
        { "../Other/IMG.jpg", std::nullopt },
        { "Day1/../../x", std::nullopt },
        { "./x", std::nullopt },
        { "/etc/passwd", std::nullopt },
        { "", std::nullopt },
        { "//", std::nullopt },
    };
    for (const Case &c : cases)
        EXPECT_EQ(TWSafePath::join(root, QString::fromUtf8(c.relative)), c.joined) << c.relative;
    // The root's own slash must not be doubled, which would give "//tmp".
    EXPECT_EQ(TWSafePath::join(QStringLiteral("/"), QStringLiteral("tmp")), QStringLiteral("/tmp"));
    EXPECT_FALSE(TWSafePath::join(QString(), QStringLiteral("x")));
}

} // namespace
