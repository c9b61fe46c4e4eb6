// Where Left and Right take the editor: the raw files the browser shows, else those of the open
// folder, else those on disk, wrapping at both ends.
#include "editor/RawEditNavigation.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

namespace fq {
namespace {

// Building the list and choosing the target are tested apart. The first two tests hand
// rawEditNavigationList an image with its sources, in order of preference: the shown entries, the
// open folder's entries and a function that lists the disk. The last test hands ready-made lists
// to rawEditNavigationTarget, so it needs neither sources nor files.
TEST(RawEditNavigation, TheBrowserListWinsAndKeepsOnlyRawsInItsOrder)
{
    // The third member fails the test when called, so both queries below must be answered from the
    // two lists alone.
    const RawEditNavigationSources sources {
        { "/p/c.NEF", "/p/a.jpg", "/p/b.cr3", "/p/sub", "/p/d.dng" },
        { "/p/a.jpg", "/p/b.cr3", "/p/c.NEF", "/p/d.dng", "/p/e.arw" },
        [](const QString &) -> QStringList { ADD_FAILURE() << "the disk is not listed"; return {}; },
    };
    EXPECT_EQ(rawEditNavigationList("/p/b.cr3", sources), (QStringList { "/p/c.NEF", "/p/b.cr3", "/p/d.dng" }));
    // Filtered out of the grid: all images of the folder.
    EXPECT_EQ(rawEditNavigationList("/p/./e.arw", sources),
        (QStringList { "/p/b.cr3", "/p/c.NEF", "/p/d.dng", "/p/e.arw" }));
}

TEST(RawEditNavigation, OutsideTheBrowserTheFolderOnDiskInTheFileManagersOrder)
{
    QTemporaryDir dir;
    // Case is ignored and digits compare as numbers, giving 1, 9, 10; a plain string sort would
    // put IMG_10 before img_9. The text file, the hidden raw and the JPEG must drop out.
    for (const char *name : { "IMG_10.dng", "img_9.CR2", "notes.txt", ".hidden.dng", "IMG_2.jpg", "IMG_1.nef" }) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A folder whose name ends like a raw file must not be listed.
    QDir(dir.path()).mkdir(QStringLiteral("sub.dng"));
    const QString image = dir.filePath(QStringLiteral("img_9.CR2"));
    // The shown list lacks the image and the other two members are empty, which leaves only the
    // real folder.
    const RawEditNavigationSources sources { { "/elsewhere/x.dng" }, {}, {} };
    const QStringList list = rawEditNavigationList(image, sources);
    EXPECT_EQ(list,
        (QStringList { dir.filePath("IMG_1.nef"), dir.filePath("img_9.CR2"), dir.filePath("IMG_10.dng") }));
    // An unreadable folder: nothing to move to.
    EXPECT_TRUE(rawEditNavigationList(QStringLiteral("/no/such/folder/a.dng"), sources).isEmpty());
}

TEST(RawEditNavigation, TargetsWrapAndStopWhereThereIsNowhereToGo)
{
    const QStringList list { "/p/a.dng", "/p/b.dng", "/p/c.dng" };
    const struct {
        const char *name;
        QStringList list;
        QString image;
        int direction;
        std::optional<QString> target;
    } cases[] = {
        { "next", list, "/p/a.dng", 1, "/p/b.dng" },
        { "previous", list, "/p/b.dng", -1, "/p/a.dng" },
        { "left on the first goes to the last", list, "/p/a.dng", -1, "/p/c.dng" },
        { "right on the last goes to the first", list, "/p/c.dng", 1, "/p/a.dng" },
        { "a large step still moves one", list, "/p/c.dng", 5, "/p/a.dng" },
        { "direction 0", list, "/p/a.dng", 0, std::nullopt },
        { "not in the list", list, "/p/z.dng", 1, std::nullopt },
        { "a single raw", { "/p/a.dng" }, "/p/a.dng", 1, std::nullopt },
        { "the same image twice", { "/p/a.dng", "/p//a.dng" }, "/p/a.dng", 1, std::nullopt },
    };
    // Only the sign of the direction counts: 5 from c.dng wraps to a.dng exactly as 1 would.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rawEditNavigationTarget(c.list, c.image, c.direction), c.target);
    }
}

} // namespace
} // namespace fq
