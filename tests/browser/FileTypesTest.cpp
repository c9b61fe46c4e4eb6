// Which files are images, the names of file types, and the identity of grid entries.
#include "browser/FileTypes.h"
#include "browser/ImageFile.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

// Checks how a file is judged by its name alone, and how entries of the grid are identified. No
// file is created, so the answers for the paths under /x rest on the extension. The table of names
// runs through the form that takes a list of types and through the cached form, so the two must
// agree.
TEST(FileTypes, ImagesAreRawFilesOrConformToTheListedTypes)
{
    struct Case {
        const char *name;
        bool image;
    };
    // CR3, X3F and JPG in upper case show that the case of the extension does not matter.
    const Case cases[] = { { "a.CR3", true }, { "a.dng", true }, { "a.X3F", true },
        { "a.pdf", true }, { "a.svg", true }, { "a.ai", true }, { "a.eps", true },
        { "a.psd", true }, { "a.heic", true }, { "a.tif", true }, { "a.JPG", true },
        { "a.webp", true }, { "a.txt", false }, { "a.xmp", false }, { "noextension", false },
        { "a.mov", false } };
    for (const Case &c : cases) {
        const QString url = QStringLiteral("/x/") + QLatin1String(c.name);
        EXPECT_EQ(isImageFileURL(url, imageTypeIdentifiers()), c.image) << c.name;
        EXPECT_EQ(isImageFileURLCached(url), c.image) << c.name;
    }
    // Only the JPEG type asked for: PNG is no image then, raw files still are.
    EXPECT_FALSE(isImageFileURL("/x/a.png", { "public.jpeg" }));
    EXPECT_TRUE(isImageFileURL("/x/a.nef", { "public.jpeg" }));
    EXPECT_TRUE(typeConforms("public.heic", "public.heif"));
}

TEST(FileTypes, DisplayNames)
{
    // Several extensions can share one name, as heif does with "HEIC image". Raw extensions give
    // their own in upper case, so nef becomes "NEF image", and an empty one gives "Other".
    const std::pair<const char *, const char *> cases[] = { { "jpeg", "JPEG image" },
        { "JPG", "JPEG image" }, { "tif", "TIFF image" }, { "heif", "HEIC image" },
        { "png", "PNG image" }, { "nef", "NEF image" }, { "cr3", "CR3 image" }, { "", "Other" } };
    for (const auto &[extension, name] : cases)
        EXPECT_EQ(fileTypeName(QLatin1String(extension)), QLatin1String(name)) << extension;
}

TEST(ImageFile, IdentityAndPixelSize)
{
    const ImageFile a = ImageFile::make("/x/y.jpg", QUuid::createUuid(),
        QDateTime::fromSecsSinceEpoch(1), 10);
    const ImageFile b = ImageFile::make("/x/y.jpg", QUuid::createUuid(),
        QDateTime::fromSecsSinceEpoch(2), std::nullopt);
    // The UUID, date and size all differ, so the id depends on the path and stays the same across
    // scans.
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(BrowserItem::image(a).id(), "image-/x/y.jpg");
    EXPECT_EQ(BrowserItem::folder("/x").id(), "folder-/x");
    EXPECT_EQ(a.name(), "y.jpg");
    EXPECT_EQ(a.pixelSize(), std::nullopt);
    ImageFile sized = a;
    sized.cachedSize = QSizeF(30, 20);
    EXPECT_EQ(sized.pixelSize(), QSizeF(30, 20));
    XMPMetadata metadata;
    const ImageFile boxed = ImageFile::make("/x/z.jpg", {}, {}, {}, true, metadata);
    ASSERT_TRUE(boxed.xmpBox);
    const ImageFile copy = boxed;
    // A copy shares the boxed metadata through the same pointer instead of duplicating it.
    EXPECT_EQ(copy.xmpBox.get(), boxed.xmpBox.get());
}

} // namespace
} // namespace fq
