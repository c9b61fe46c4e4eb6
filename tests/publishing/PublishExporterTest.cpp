// Renditions of one photo: which files are made at which sizes, nothing scaled up, and the
// capture date with its offset.
#include "publishing/GalleryRecords.h"
#include "publishing/PublishExporter.h"

#include "publishing/PublishTestPhotos.h"
#include "support/DngWriter.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMap>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimeZone>
#include <QtGui/QImageReader>

#include <exiv2/exiv2.hpp>

#include <gtest/gtest.h>

namespace {

using namespace fq;

QSize renditionSize(const std::optional<QString> &path)
{
    return path ? QImageReader(*path).size() : QSize();
}

TEST(PublishExporterTest, RenditionsAreMadeOnlyWhereTheMainImageIsLarger)
{
    struct Case {
        QSize photo;
        PublishSizeOption size;
        QSize main, thumb, thumb256, image1024, image2048;
    };
    const Case cases[] = {
        { { 800, 600 }, PublishSizeOption::web, { 800, 600 }, { 512, 384 }, { 256, 192 }, {}, {} },
        { { 1024, 768 }, PublishSizeOption::web, { 1024, 768 }, { 512, 384 }, { 256, 192 }, {}, {} },
        { { 400, 300 }, PublishSizeOption::web, { 400, 300 }, { 400, 300 }, { 256, 192 }, {}, {} },
        { { 3000, 2000 }, PublishSizeOption::web, { 2048, 1365 }, { 512, 341 }, { 256, 171 }, { 1024, 683 }, {} },
        { { 6000, 4000 }, PublishSizeOption::fullRes, { 6000, 4000 }, { 512, 341 }, { 256, 171 }, { 1024, 683 }, { 2048, 1365 } },
    };
    QTemporaryDir dir;
    PublishExporter exporter;
    for (const Case &one : cases) {
        SCOPED_TRACE(QStringLiteral("%1x%2 %3").arg(one.photo.width()).arg(one.photo.height()).arg(rawValue(one.size)).toStdString());
        const QString photo = test::writeTestPhoto(dir.path(), QStringLiteral("p%1.jpg").arg(one.photo.width()), one.photo, Qt::red);
        const auto output = exporter.exportPhoto(photo, one.size);
        ASSERT_TRUE(output) << output.error().toStdString();
        EXPECT_EQ(renditionSize(output->fileURL), one.main);
        EXPECT_EQ(QSize(output->width, output->height), one.main);
        EXPECT_EQ(renditionSize(output->thumbURL), one.thumb);
        EXPECT_EQ(renditionSize(output->thumb256URL), one.thumb256);
        EXPECT_EQ(renditionSize(output->image1024URL), one.image1024);
        EXPECT_EQ(renditionSize(output->image2048URL), one.image2048);
        EXPECT_TRUE(output->fileURL.startsWith(exporter.workDir()));
        EXPECT_EQ(output->byteSize, QFileInfo(output->fileURL).size());
    }
    EXPECT_EQ(QFileInfo(exporter.workDir()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    const QString workDir = exporter.workDir();
    exporter.cleanUp();
    EXPECT_FALSE(QFileInfo::exists(workDir));
}

// Valid cache levels are developed already: a warm cache makes a web photo's files without a
// render, and an original raw reports the size its headers give.
TEST(PublishExporterTest, CacheLevelsComeBeforeAnyRenderAndARawKeepsItsSize)
{
    QTemporaryDir dir;
    const QString photo = test::writeTestPhoto(dir.path(), QStringLiteral("warm.jpg"), QSize(3000, 2000), Qt::red);
    QList<int> renders;
    const auto render = [&renders](const QString &path, int longEdge) {
        renders << longEdge;
        return PublishExporter::decodeToSRGB(path, longEdge);
    };
    // Levels drawn green, so that a rendition from the cache tells itself apart.
    QMap<int, QSize> levels { { 256, { 256, 171 } }, { 512, { 512, 341 } }, { 1024, { 1024, 683 } }, { 2048, { 2048, 1365 } } };
    const auto cached = [&levels](const QString &, int edge) {
        if (!levels.contains(edge))
            return QImage();
        QImage image(levels.value(edge), QImage::Format_RGB32);
        image.fill(Qt::green);
        return image;
    };
    const auto isGreen = [](const std::optional<QString> &path) {
        const QImage image = path ? QImage(*path) : QImage();
        const QColor centre = image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
        return centre.green() > 200 && centre.red() < 60;
    };

    PublishExporter warm(render, cached);
    const auto web = warm.exportPhoto(photo, PublishSizeOption::web);
    ASSERT_TRUE(web) << web.error().toStdString();
    EXPECT_TRUE(renders.isEmpty()) << "no develop render with a warm cache";
    EXPECT_TRUE(isGreen(web->fileURL));
    EXPECT_TRUE(isGreen(web->thumb256URL));
    EXPECT_TRUE(isGreen(web->image1024URL));
    EXPECT_EQ(QSize(web->width, web->height), QSize(2048, 1365));

    // A level smaller than its name (a small photo's) is not taken for one.
    levels[2048] = QSize(1800, 1200);
    const auto partly = warm.exportPhoto(photo, PublishSizeOption::web);
    ASSERT_TRUE(partly);
    EXPECT_EQ(renders, QList<int> { 2048 });
    EXPECT_FALSE(isGreen(partly->fileURL));
    EXPECT_TRUE(isGreen(partly->image1024URL));

    // An original raw: copied unchanged, the thumb from the cache, its own size from its headers.
    test::DngSpec spec;
    spec.width = 120;
    spec.height = 80;
    spec.scene = [](int, int, int) { return 0.4; };
    const QString raw = dir.filePath(QStringLiteral("IMG_0001.dng"));
    ASSERT_TRUE(test::writeDng(raw, spec));
    levels = { { 512, { 512, 341 } } };
    renders.clear();
    const auto original = warm.exportPhoto(raw, PublishSizeOption::original);
    ASSERT_TRUE(original) << original.error().toStdString();
    EXPECT_TRUE(renders.isEmpty());
    EXPECT_TRUE(isGreen(original->thumbURL));
    EXPECT_EQ(QSize(original->width, original->height), QSize(120, 80));
    EXPECT_FALSE(original->image1024URL) << "the thumb is never scaled up";
    QFile copied(original->fileURL);
    QFile source(raw);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), source.readAll());
}

TEST(PublishExporterTest, TheCaptureDateTakesItsOffsetWhenWrittenWithAColon)
{
    EXPECT_EQ(PublishExporter::offsetSeconds(QStringLiteral("+02:00")), 7200);
    EXPECT_EQ(PublishExporter::offsetSeconds(QStringLiteral("-00:30")), -1800);
    EXPECT_EQ(PublishExporter::offsetSeconds(QStringLiteral("+0200")), std::nullopt);
    EXPECT_EQ(PublishExporter::offsetSeconds(QStringLiteral("abc:de")), std::nullopt);

    QTemporaryDir dir;
    const QString path = test::writeTestPhoto(dir.path(), QStringLiteral("dated.jpg"), QSize(64, 48), Qt::blue);
    auto image = Exiv2::ImageFactory::open(path.toStdString());
    Exiv2::ExifData exif;
    exif["Exif.Photo.DateTimeOriginal"] = "2024:07:14 18:30:00";
    exif["Exif.Photo.OffsetTimeOriginal"] = "-00:30";
    image->setExifData(exif);
    image->writeMetadata();
    const auto date = PublishExporter::captureDate(path);
    ASSERT_TRUE(date);
    EXPECT_EQ(date->toUTC(), QDateTime(QDate(2024, 7, 14), QTime(19, 0), QTimeZone::utc()));

    PublishExporter exporter;
    const auto output = exporter.exportPhoto(path, PublishSizeOption::web);
    ASSERT_TRUE(output);
    auto rendition = Exiv2::ImageFactory::open(output->fileURL.toStdString());
    rendition->readMetadata();
    EXPECT_TRUE(rendition->exifData().empty()) << "renditions carry no metadata";
    const CloudRecord record = GalleryRecords::makePhoto(CloudRecordID { QStringLiteral("P"), CloudRecordZoneID::defaultZone() },
        CloudReference {}, *output, 0);
    EXPECT_TRUE(record.value(QStringLiteral("captureDate")));
    EXPECT_FALSE(record.value(QStringLiteral("image1024"))) << "an absent rendition leaves no key";
}

// A file received under an image's name is read for its date only when its content is an image:
// a video, or a metadata file that holds a date but no picture, named ".jpg" never reaches the
// metadata library, and publishing it fails with a message instead.
TEST(PublishExporterTest, OnlyImageContentIsReadForTheCaptureDate)
{
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("clip.jpg"));
    {
        // An MP4 header: an "ftyp" box of the "mp42" brand, then an empty "mdat" box.
        QFile file(video);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom" "\0\0\0\x08" "mdat", 32));
    }
    // The metadata library's own file format, which it would open by its content and read the
    // date from.
    const QString metadataOnly = dir.filePath(QStringLiteral("dated.jpg"));
    {
        auto file = Exiv2::ImageFactory::create(Exiv2::ImageType::exv, metadataOnly.toStdString());
        Exiv2::ExifData exif;
        exif["Exif.Photo.DateTimeOriginal"] = "2024:07:14 18:30:00";
        file->setExifData(exif);
        file->writeMetadata();
    }
    PublishExporter exporter;
    for (const QString &path : { video, metadataOnly }) {
        const QString name = QFileInfo(path).fileName();
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(PublishExporter::captureDate(path));
        const auto output = exporter.exportPhoto(path, PublishSizeOption::web);
        ASSERT_FALSE(output);
        EXPECT_TRUE(output.error().contains(name)) << output.error().toStdString();
    }
}

TEST(PublishExporterTest, GalleryTitlesAreTrimmedAndCut)
{
    EXPECT_EQ(resolvedGalleryTitle(QStringLiteral("  \n ")), QStringLiteral("Untitled gallery"));
    EXPECT_EQ(resolvedGalleryTitle(QString(250, QLatin1Char('x'))).size(), 200);
    EXPECT_EQ(resolvedGalleryTitle(QString(200, QLatin1Char('y'))), QString(200, QLatin1Char('y')));
    const QString flags = QString::fromUtf8("🇮🇹").repeated(201);
    EXPECT_EQ(resolvedGalleryTitle(flags), QString::fromUtf8("🇮🇹").repeated(200)) << "characters as people see them";
    EXPECT_EQ(galleryWebLink(QStringLiteral("G"), QStringLiteral("https://x.org/gallery/"), true).toString(),
        QStringLiteral("https://x.org/gallery/?g=G"));
    EXPECT_EQ(galleryWebLink(QStringLiteral("G"), QStringLiteral("https://x.org/gallery/"), false).toString(),
        QStringLiteral("https://x.org/gallery/?g=G&env=development"));
}

// Only a build configured for the development environment marks its links.
TEST(PublishExporterTest, ALinkOfANormalBuildCarriesNoDevelopmentMark)
{
#ifdef FQ_CLOUD_DEVELOPMENT
    EXPECT_TRUE(galleryWebLink(QStringLiteral("G")).toString().endsWith(QStringLiteral("&env=development")));
#else
    EXPECT_FALSE(galleryWebLink(QStringLiteral("G")).toString().contains(QStringLiteral("env=")));
#endif
}

} // namespace
