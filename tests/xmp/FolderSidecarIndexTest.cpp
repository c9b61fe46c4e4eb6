// The index built from a folder listing answers every image as the disk lookup does.
#include "xmp/FolderSidecarIndex.h"

#include "SidecarTestSupport.h"
#include "support/SidecarNameForms.h"
#include "xmp/XMPSidecarManager.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

using test::SidecarFolder;

std::string textOf(const std::optional<QString> &path)
{
    return path ? path->toStdString() : "<none>";
}

// The folder's entries as a listing meets them: hidden ones left out, links followed for existence.
FolderSidecarIndex indexOf(const QString &folder, FolderSidecarIndex::ExistenceProbe probe = {})
{
    FolderSidecarIndex index(folder, std::move(probe));
    const QDir dir(folder);
    for (const QString &name :
        dir.entryList(QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot))
        index.addEntry(name, QFileInfo::exists(dir.filePath(name)));
    return index;
}

TEST(FolderSidecarIndexTest, AnswersAsTheDiskLookupOverEveryNameForm)
{
    SidecarFolder root;
    XMPSidecarManager manager;
    int found = 0;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        const QString folder = root.file(QStringLiteral("f%1").arg(seed));
        const test::SidecarFormsFolder forms = test::writeSidecarFormsFolder(folder, seed);
        const FolderSidecarIndex index = indexOf(folder);
        for (const QString &image : forms.queries) {
            const std::optional<QString> expected = manager.findSidecar(folder + u'/' + image);
            found += expected.has_value();
            EXPECT_EQ(textOf(index.findSidecar(image)), textOf(expected))
                << "seed " << seed << ": " << image.toStdString();
        }
    }
    EXPECT_GT(found, 200) << "the folders hold sidecars of many kinds";
}

// On a file system that matches names without case, IMG_1.acr is found as IMG_1.ACR; one test of
// the disk decides for the whole folder.
TEST(FolderSidecarIndexTest, AskTheDiskOnceWhetherTheFolderMatchesWithoutCase)
{
    for (const bool withoutCase : { true, false }) {
        int probes = 0;
        FolderSidecarIndex index(QStringLiteral("/card"), [&](const QString &path) {
            ++probes;
            EXPECT_EQ(path, QStringLiteral("/card/IMG_1.acr"));
            return withoutCase;
        });
        for (const char *name : { "IMG_1.CR2", "IMG_1.ACR", "IMG_2.CR2", "IMG_2.ACR", "IMG_3.CR2",
                 "IMG_3.acr", "img_4.xmp" })
            index.addEntry(QLatin1String(name), true);
        const std::optional<QString> expected = withoutCase
            ? std::optional<QString>(QStringLiteral("/card/IMG_1.acr"))
            : std::nullopt;
        EXPECT_EQ(index.findSidecar(QStringLiteral("IMG_1.CR2")), expected);
        EXPECT_EQ(index.findSidecar(QStringLiteral("IMG_2.CR2")).has_value(), withoutCase);
        EXPECT_EQ(
            index.findSidecar(QStringLiteral("IMG_3.CR2")), QStringLiteral("/card/IMG_3.acr"));
        // An "xmp" name in another case is found either way: as the name asked for where the
        // file system matches it, else as the listed variant.
        EXPECT_EQ(index.findSidecar(QStringLiteral("IMG_4.CR2")),
            withoutCase ? QStringLiteral("/card/IMG_4.xmp") : QStringLiteral("/card/img_4.xmp"));
        EXPECT_EQ(probes, 1);
    }
}

TEST(FolderSidecarIndexTest, DanglingLinksAndDirectories)
{
    // A dangling link is no sidecar under its exact name but still a listed variant, as on disk.
    FolderSidecarIndex index(QStringLiteral("/f"), [](const QString &) { return false; });
    index.addEntry(QStringLiteral("A.CR2"), true);
    index.addEntry(QStringLiteral("A.xmp"), false);
    index.addEntry(QStringLiteral("B.CR2"), true);
    index.addEntry(QStringLiteral("B.acr"), false);
    index.addEntry(QStringLiteral("C.acr"), true);
    EXPECT_EQ(index.findSidecar(QStringLiteral("A.CR2")), QStringLiteral("/f/A.xmp"));
    EXPECT_EQ(index.findSidecar(QStringLiteral("B.CR2")), std::nullopt);
    EXPECT_EQ(index.findSidecar(QStringLiteral("C.CR2")), QStringLiteral("/f/C.acr"));
}

} // namespace
} // namespace fq
