// Renditions of published photos; see PublishExporter.h.
#include "publishing/PublishExporter.h"

#include "utils/BufferedLogger.h"
#include "utils/metadata/ImageMetadataReader.h"
#include "utils/metadata/ImageProperties.h"
#include "xmp/Exiv2Image.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimeZone>
#include <QtCore/QUuid>
#include <QtGui/QColorSpace>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>

#include <exiv2/exiv2.hpp>
#include <lcms2.h>

#include <cmath>

namespace fq {

namespace {

// A fresh UUID per call keeps folders of different exporters, and of different photos in one
// exporter, apart.
QString exporterNewFolderName() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// mkpath also succeeds for a folder that already exists, and the permissions are then set on the
// last folder of the path only. The owner needs the execute bit to reach files inside it.
bool makePrivateFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// JPEG without any metadata: the pixels already carry the orientation. A failed write leaves
// no partial file behind.
bool writeRenditionJpeg(const QImage &image, const QString &path, int quality)
{
    // The format is named explicitly, so the encoding does not depend on the suffix of path.
    QImageWriter writer(path, "jpeg");
    writer.setQuality(quality);
    // RGB32 has no alpha channel, which JPEG could not store anyway.
    QImage plain = image.convertToFormat(QImage::Format_RGB32);
    // Clearing the colour space keeps an ICC profile out of the file. The pixels must therefore be
    // sRGB already, since nothing in the file says otherwise.
    plain.setColorSpace(QColorSpace());
    plain.setText(QString(), QString());
    if (!writer.write(plain)) {
        QFile::remove(path);
        return false;
    }
    return true;
}

int longEdgeOf(const QImage &image) { return std::max(image.width(), image.height()); }

// Converts 8-bit pixels from the embedded ICC profile to sRGB with LittleCMS.
QImage convertedToSRGB(QImage image, const QByteArray &iccProfile)
{
    // The transform below is set up for four bytes per pixel in this layout, so the conversion has
    // to come first. It also applies to images returned without a colour change.
    image = image.convertToFormat(QImage::Format_ARGB32);
    if (iccProfile.isEmpty())
        return image;
    cmsHPROFILE source = cmsOpenProfileFromMem(iccProfile.constData(), static_cast<cmsUInt32Number>(iccProfile.size()));
    // A profile that LittleCMS cannot open leaves the colours as they were; the image is still
    // returned.
    if (!source)
        return image;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Qt's ARGB32 is B, G, R, A in memory on little-endian machines.
    cmsHTRANSFORM transform = cmsGetColorSpace(source) == cmsSigRgbData
        ? cmsCreateTransform(source, TYPE_BGRA_8, srgb, TYPE_BGRA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA)
        : nullptr;
    // There is no transform for a profile that is not RGB, such as grey or CMYK, or when LittleCMS
    // cannot create one. The pixels then stay unconverted, and both profiles are still closed
    // below.
    if (transform) {
        // Each row is converted in place and addressed through scanLine, because rows may be
        // padded. The last argument counts pixels, not bytes.
        for (int y = 0; y < image.height(); ++y)
            cmsDoTransform(transform, image.scanLine(y), image.scanLine(y), static_cast<cmsUInt32Number>(image.width()));
        cmsDeleteTransform(transform);
    }
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    return image;
}

} // namespace

// An empty render falls back to decodeToSRGB, so m_render can be called without a check. An empty
// cachedLevel stays empty, and level() tests for it.
PublishExporter::PublishExporter(Render render, CachedLevel cachedLevel)
    : m_render(render ? std::move(render) : Render(&PublishExporter::decodeToSRGB))
    , m_cachedLevel(std::move(cachedLevel))
    , m_workDir(QDir::tempPath() + QStringLiteral("/publish-") + exporterNewFolderName())
{
    makePrivateFolder(m_workDir);
}

PublishExporter::~PublishExporter() { cleanUp(); }

// The exchange lets only the first caller delete the folder, so an explicit call followed by the
// destructor does the work once. Every path handed out in an Output becomes invalid here.
void PublishExporter::cleanUp()
{
    if (m_cleanedUp.exchange(true))
        return;
    m_cancelled.store(true);
    QDir(m_workDir).removeRecursively();
}

// Reads at a reduced size where that helps, converts the colours, then scales smoothly to the
// exact edge. An image already within longEdge keeps its size, and a failed read gives a null
// image.
QImage PublishExporter::decodeToSRGB(const QString &path, int longEdge)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The size comes from the header before any pixels are decoded. If it is unknown, the image is
    // read in full and reduced only at the end.
    const QSize size = reader.size();
    // Decoders that can scale while reading (JPEG) do the first step of a large reduction.
    if (size.isValid() && std::max(size.width(), size.height()) > 2 * longEdge) {
        // Halving stops at or below twice the wanted edge, which leaves the smooth scaling enough
        // detail. For 6000x4000 and an edge of 512 the steps are 3000x2000, 1500x1000 and 750x500;
        // the last fits within 1024, and scaledImage then makes 512x341.
        QSize target = size;
        while (std::max(target.width(), target.height()) > 2 * longEdge)
            target /= 2;
        reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // An image without a valid colour space passes an empty profile, so only its pixel format
    // changes and its values are taken as sRGB.
    image = convertedToSRGB(image, image.colorSpace().isValid() ? image.colorSpace().iccProfile() : QByteArray());
    if (QImage smaller = scaledImage(image, longEdge); !smaller.isNull())
        return smaller;
    return image;
}

// Callers read the null result as "use the image as it is" or "make no rendition", so it is not an
// error in itself.
QImage PublishExporter::scaledImage(const QImage &image, int maximum)
{
    const int longEdge = longEdgeOf(image);
    // The second test covers a null image, whose long edge is 0 and would be the divisor below.
    if (maximum >= longEdge || longEdge < 1)
        return {};
    const double factor = static_cast<double>(maximum) / longEdge;
    // Very narrow images would otherwise round to nothing: 10000x4 at 256 gives a height of 0.1,
    // which is raised to 1.
    const int width = std::max(1, static_cast<int>(std::round(image.width() * factor)));
    const int height = std::max(1, static_cast<int>(std::round(image.height() * factor)));
    return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// "-05:30" splits into -5 and 30, and becomes -(5 * 3600 + 30 * 60) = -19800.
std::optional<int> PublishExporter::offsetSeconds(const QString &offset)
{
    const QStringList pieces = offset.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    bool hoursOK = false;
    bool minutesOK = false;
    const int hours = pieces[0].toInt(&hoursOK);
    const int minutes = pieces[1].toInt(&minutesOK);
    if (!hoursOK || !minutesOK)
        return std::nullopt;
    // The sign is read from the text because "-00:30" parses to 0 hours and would lose it; the
    // result there is -1800.
    const int sign = offset.startsWith(QLatin1Char('-')) ? -1 : 1;
    const int seconds = sign * (std::abs(hours) * 3600 + minutes * 60);
    if (std::abs(seconds) > 18 * 3600)
        return std::nullopt;
    return seconds;
}

std::optional<QDateTime> PublishExporter::captureDate(const QString &path)
{
    // Only image content reaches Exiv2, whatever the file's name.
    const std::unique_ptr<Exiv2::Image> image = openExiv2Image(path);
    if (!image)
        return std::nullopt;
    // Exiv2 reports errors by throwing, and a photo whose metadata cannot be read is still
    // exported, just without a date.
    try {
        const Exiv2::ExifData &exif = image->exifData();
        // A missing tag gives an empty string, the same as a blank one, so the fallbacks below
        // need a single test.
        const auto text = [&exif](const char *key) -> QString {
            const auto found = exif.findKey(Exiv2::ExifKey(key));
            return found == exif.end() ? QString() : QString::fromStdString(found->toString()).trimmed();
        };
        QString date = text("Exif.Photo.DateTimeOriginal");
        if (date.isEmpty())
            date = text("Exif.Image.DateTime");
        if (date.isEmpty())
            return std::nullopt;
        QDateTime parsed = QDateTime::fromString(date, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
        if (!parsed.isValid())
            return std::nullopt;
        // setTimeZone keeps the clock reading and changes only the zone it is read in. With no
        // offset tag the text is empty, offsetSeconds returns nothing and the date stays in local
        // time.
        if (const auto offset = offsetSeconds(text("Exif.Photo.OffsetTimeOriginal")))
            parsed.setTimeZone(QTimeZone(*offset));
        return parsed;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// A cached image of 900 pixels asked for as 1024 is refused, and so is a null image, whose width
// and height are 0. Callers need only test for null.
QImage PublishExporter::level(const QString &path, int edge) const
{
    if (!m_cachedLevel)
        return {};
    QImage image = m_cachedLevel(path, edge);
    // A level smaller than its name is no level of that size.
    return std::max(image.width(), image.height()) >= edge ? image : QImage();
}

// The first failing step ends the export with a message. Files already written stay in the photo's
// folder until cleanUp removes the whole work folder.
Expected<PublishExporter::Output, QString> PublishExporter::exportPhoto(const QString &path, PublishSizeOption size) const
{
    QElapsedTimer timer;
    timer.start();
    // A folder per photo lets two sources with the same file name, and the fixed names such as
    // thumb.jpg, coexist within one publication.
    const QString folder = m_workDir + QLatin1Char('/') + exporterNewFolderName();
    if (!makePrivateFolder(folder))
        return makeUnexpected(QStringLiteral("Couldn't create the export folder %1").arg(folder));
    const QFileInfo source(path);
    Output output;
    output.captureDate = captureDate(path);
    const auto failure = [&path](const char *what) {
        return makeUnexpected(QString::fromLatin1(what).arg(QFileInfo(path).fileName()));
    };
    // The edges collected here serve only the log line at the end.
    QList<int> pyramid;

    // A rendition is a cached level when one of its size is valid, else the source scaled down;
    // nothing is made at or above the size of the source.
    const auto writeRendition = [&](const QImage &source, int edge, const QString &name, int quality, bool levelOnly,
                                    std::optional<QString> &url) -> bool {
        // True means that nothing failed, not that a file was written; url stays empty when the
        // rendition was skipped. A source of exactly 1024 gets no 1024 rendition.
        if (std::max(source.width(), source.height()) <= edge)
            return true;
        QImage image = level(path, edge);
        if (image.isNull() && !levelOnly)
            image = scaledImage(source, edge);
        if (image.isNull())
            return true;
        url = folder + QLatin1Char('/') + name;
        if (!writeRenditionJpeg(image, *url, quality))
            return false;
        pyramid << edge;
        return true;
    };

    // The file is copied byte for byte, so it keeps its metadata and format; only the thumbnails
    // and levels are JPEGs made here.
    if (size == PublishSizeOption::original) {
        output.filename = source.fileName();
        output.fileURL = folder + QLatin1Char('/') + output.filename;
        if (!QFile::copy(path, output.fileURL))
            return failure("Couldn't copy %1");
        // The cache is asked first because a hit avoids rendering the photo.
        QImage thumb = level(path, 512);
        if (thumb.isNull())
            thumb = m_render(path, 512);
        if (thumb.isNull())
            return failure("Couldn't decode %1");
        output.thumbURL = folder + QStringLiteral("/thumb.jpg");
        if (!writeRenditionJpeg(thumb, output.thumbURL, 70))
            return failure("Couldn't encode %1");
        // The 256 rendition can be scaled from the 512 thumb, so the photo is not rendered a
        // second time.
        if (!writeRendition(thumb, 256, QStringLiteral("thumb256.jpg"), 70, false, output.thumb256URL))
            return failure("Couldn't encode %1");
        pyramid << 512;
        // Larger renditions only from the cache: the thumb is not scaled up.
        const auto writeLevel = [&](int edge, const QString &name, std::optional<QString> &url) {
            // A missing level is no failure: the URL stays empty and the export goes on.
            const QImage image = level(path, edge);
            if (image.isNull())
                return true;
            url = folder + QLatin1Char('/') + name;
            if (!writeRenditionJpeg(image, *url, 85))
                return false;
            pyramid << edge;
            return true;
        };
        if (!writeLevel(1024, QStringLiteral("image1024.jpg"), output.image1024URL)
            || !writeLevel(2048, QStringLiteral("image2048.jpg"), output.image2048URL))
            return failure("Couldn't encode %1");
        // The displayed size from the file's own headers, which a camera raw has too.
        const auto properties = readImageProperties(path);
        // Unreadable headers give 0 by 0, and the export still succeeds.
        const auto [width, height] = properties ? ImageMetadataReader::orientedPixelSize(*properties, path) : std::pair<qint64, qint64>();
        output.width = int(width);
        output.height = int(height);
    } else {
        const bool web = size == PublishSizeOption::web;
        const int quality = web ? 85 : 95;
        // Only the web size may use a cached level as its main file. The full size always renders,
        // with a limit so high that ordinary photos are not reduced.
        QImage main = web ? level(path, 2048) : QImage();
        if (!main.isNull())
            BufferedLogger::shared().log(QStringLiteral("📤 PUBLISH EXPORT: %1 dalla piramide 2048px").arg(source.fileName()));
        else
            main = m_render(path, web ? 2048 : 100000);
        if (main.isNull())
            return failure("Couldn't decode %1");
        // Only the last suffix is replaced, because the content is now JPEG: "a.b.cr2" becomes
        // "a.b.jpg".
        output.filename = source.completeBaseName() + QStringLiteral(".jpg");
        output.fileURL = folder + QLatin1Char('/') + output.filename;
        if (!writeRenditionJpeg(main, output.fileURL, quality))
            return failure("Couldn't encode %1");
        const QImage thumb512 = scaledImage(main, 512);
        output.thumbURL = folder + QStringLiteral("/thumb.jpg");
        // A main image of 512 pixels or less has no smaller version, so it is encoded itself and
        // thumbURL is always filled.
        if (!writeRenditionJpeg(thumb512.isNull() ? main : thumb512, output.thumbURL, 70))
            return failure("Couldn't encode %1");
        if (!writeRendition(main, 256, QStringLiteral("thumb256.jpg"), 70, false, output.thumb256URL))
            return failure("Couldn't encode %1");
        pyramid << 512;
        if (!writeRendition(main, 1024, QStringLiteral("image1024.jpg"), quality, false, output.image1024URL))
            return failure("Couldn't encode %1");
        // The web size skips this step because its main file is already made for a 2048 edge.
        if (!web && !writeRendition(main, 2048, QStringLiteral("image2048.jpg"), quality, false, output.image2048URL))
            return failure("Couldn't encode %1");
        // These are the dimensions of the exported JPEG, which can be smaller than the source.
        output.width = main.width();
        output.height = main.height();
    }
    // The size is read from disk after writing and covers the main file only, not the thumbnails.
    output.byteSize = QFileInfo(output.fileURL).size();
    QStringList sizes;
    for (int one : pyramid)
        sizes << QString::number(one);
    BufferedLogger::shared().log(QStringLiteral("📤 PUBLISH EXPORT: %1 %2 %3x%4 %5 KB + piramide [%6] %7s")
                                     .arg(source.fileName(), rawValue(size))
                                     .arg(output.width)
                                     .arg(output.height)
                                     .arg(output.byteSize / 1024)
                                     .arg(sizes.join(QStringLiteral(", ")))
                                     .arg(QString::number(timer.elapsed() / 1000.0, 'f', 2)));
    return output;
}

} // namespace fq
