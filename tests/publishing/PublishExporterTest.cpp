// Renditions of one photo: which files are made at which sizes, nothing scaled up, and the
// capture date with its offset.
#include "publishing/GalleryRecords.h"
#include "publishing/PublishExporter.h"

#include "publishing/PublishTestPhotos.h"

#include <QtCore/QFileInfo>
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
