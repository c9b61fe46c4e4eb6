// The image facts reader and its cache; see ImageMetadataReader.h.
#include "utils/metadata/ImageMetadataReader.h"

#include "platform/files/FilePath.h"
#include "utils/metadata/ImageProperties.h"
#include "xmp/XMPOrientationService.h"

#include <QFileInfo>
#include <QVariantList>

#include <cmath>

namespace fq {
namespace {

namespace key = imageProperty;

// Gathers one image's facts from its property dictionary and file attributes, and caches them by
// path. metadata() looks in the cache, claims the path in the set of running reads, reads the file
// on the calling thread, then queues the cache write and the release of the claim. Cache and set
// are each touched only on their own queue. readMetadata() uses neither, so it can run on several
// threads at once. Missing or oddly typed optional properties become empty fields and do not fail
// the read.
const QString kEXIFDateFormat = QStringLiteral("yyyy:MM:dd HH:mm:ss");

// An integer-valued property; 0 when absent or not a whole number.
qint64 integerValue(const QVariantMap &dict, const char *name)
{
    const QVariant v = dict.value(QLatin1String(name));
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return v.toLongLong();
    case QMetaType::Double: {
        const double d = v.toDouble();
        // The fraction is cut off, so 3.9 gives 3. NaN and infinity have no integer value and are
        // caught before the conversion.
        return std::isfinite(d) ? qint64(d) : 0;
    }
    default:
        return 0;
    }
}

std::optional<QString> stringValue(const QVariantMap &dict, const char *name)
{
    const QVariant v = dict.value(QLatin1String(name));
    // The type is tested because toString() would also turn a number into text.
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<double> doubleValue(const QVariantMap &dict, const char *name)
{
    const QVariant v = dict.value(QLatin1String(name));
    bool ok = false;
    const double d = v.toDouble(&ok);
    // QVariant would convert the text "2.8" to a number, so strings are refused by type even when
    // the conversion worked.
    if (!v.isValid() || !ok || v.typeId() == QMetaType::QString)
        return std::nullopt;
    return d;
}

std::optional<QDateTime> fileDate(const QDateTime &d)
{
    // Some file systems record no creation time, and Qt then gives an invalid date; it becomes an
    // empty field here.
    if (!d.isValid())
        return std::nullopt;
    return d;
}

} // namespace

ImageMetadataReader &ImageMetadataReader::shared()
{
    // Never released: background readers may still hold it while the process ends.
    static auto *holder
        = new std::shared_ptr<ImageMetadataReader>(std::make_shared<ImageMetadataReader>());
    return **holder;
}

ImageMetadataReader::ImageMetadataReader()
    : m_cacheQueue(DispatchQueue::concurrent(QStringLiteral("metadata.cache.queue"), QoS::Default))
    , m_processingQueue(
          DispatchQueue::serial(QStringLiteral("metadata.processing.queue"), QoS::Default))
{ }

ImageMetadataReader::~ImageMetadataReader() = default;

std::optional<QDateTime> ImageMetadataReader::parseEXIFDate(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // QDateTime's format parsing uses the C locale and local time, like the "en_US_POSIX"
    // formatter in the user's time zone.
    const QDateTime d = QDateTime::fromString(text, kEXIFDateFormat);
    if (!d.isValid())
        return std::nullopt;
    return d;
}

std::optional<ImageEXIFMetadata> ImageMetadataReader::readMetadata(const QString &path) const
{
    const std::optional<QVariantMap> props = readImageProperties(path);
    if (!props)
        return std::nullopt;

    const QFileInfo info(path);
    // The file can vanish after its properties were read. The facts are then still returned, with
    // size 0 and no file dates.
    const bool haveAttributes = info.exists();

    ImageEXIFMetadata m;
    m.width = integerValue(*props, key::PixelWidth);
    m.height = integerValue(*props, key::PixelHeight);
    // integerValue gives 0 for a missing size, so this also catches files whose headers state
    // none. metadata() does not cache the empty answer, and a later call reads the file again.
    if (m.width < 1 || m.height < 1)
        return std::nullopt;

    m.colorSpace = stringValue(*props, key::ColorModel);
    m.colorProfile = stringValue(*props, key::ProfileName);
    // The key is looked up first because integerValue answers 0 for a missing one, while 1 is
    // EXIF's value for an upright image.
    m.orientation = props->contains(QLatin1String(key::Orientation))
        ? integerValue(*props, key::Orientation)
        : 1;

    m.fileType = path::extension(path).toUpper();

    if (haveAttributes) {
        m.fileSize = info.size();
        m.dateCreated = fileDate(info.birthTime());
        m.dateModified = fileDate(info.lastModified());
    }

    const QVariant exifValue = props->value(QLatin1String(key::ExifDictionary));
    if (exifValue.typeId() == QMetaType::QVariantMap) {
        const QVariantMap exif = exifValue.toMap();
        const QVariant isoValue = exif.value(QLatin1String(key::ExifISOSpeedRatings));
        // ISO arrives as a list because the tag may hold several values; the first one counts.
        if (isoValue.typeId() == QMetaType::QVariantList) {
            const QVariantList list = isoValue.toList();
            if (!list.isEmpty() && list.first().canConvert<qlonglong>())
                m.iso = list.first().toLongLong();
        }
        m.aperture = doubleValue(exif, key::ExifFNumber);
        m.focalLength = doubleValue(exif, key::ExifFocalLength);
        m.lens = stringValue(exif, key::ExifLensModel);
        // A zero or negative exposure time is a damaged tag, not an infinitely short exposure.
        if (const auto t = doubleValue(exif, key::ExifExposureTime);
            t && *t > 0 && std::isfinite(*t))
            m.shutterSpeed = shutterSpeedText(*t);
        // The three dates are tried in order of closeness to the exposure. A malformed date counts
        // as missing, so the next one gets its turn; the TIFF date follows further down.
        m.captureDate
            = parseEXIFDate(stringValue(exif, key::ExifDateTimeOriginal).value_or(QString()));
        if (!m.captureDate)
            m.captureDate
                = parseEXIFDate(stringValue(exif, key::ExifDateTimeDigitized).value_or(QString()));
    }

    const QVariant tiffValue = props->value(QLatin1String(key::TIFFDictionary));
    if (tiffValue.typeId() == QMetaType::QVariantMap) {
        const QVariantMap tiff = tiffValue.toMap();
        m.cameraMake = stringValue(tiff, key::TIFFMake);
        m.cameraModel = stringValue(tiff, key::TIFFModel);
        if (!m.captureDate)
            m.captureDate = parseEXIFDate(stringValue(tiff, key::TIFFDateTime).value_or(QString()));
    }

    if (!m.colorProfile)
        m.colorProfile = QStringLiteral("sRGB");
    return m;
}

std::optional<ImageEXIFMetadata> ImageMetadataReader::cachedMetadata(const QString &path) const
{
    std::optional<ImageEXIFMetadata> hit;
    // The entry is copied inside the block: once the block ends, a barrier write may clear or
    // rehash the cache and leave the iterator dangling.
    m_cacheQueue.sync([&] {
        const auto it = m_metadataCache.constFind(path);
        if (it != m_metadataCache.constEnd())
            hit = *it;
    });
    return hit;
}

std::optional<ImageEXIFMetadata> ImageMetadataReader::metadata(const QString &path)
{
    if (auto hit = cachedMetadata(path))
        return hit;

    bool busy = false;
    // Test and insert share one block on the serial queue, so of two callers asking for the same
    // path at once just one sees it as free and reads the file.
    m_processingQueue.sync([&] {
        busy = m_processingURLs.contains(path);
        if (!busy)
            m_processingURLs.insert(path);
    });
    if (busy)
        return std::nullopt;

    std::optional<ImageEXIFMetadata> result = readMetadata(path);
    const std::weak_ptr<ImageMetadataReader> weak = weak_from_this();
    if (result) {
        // The barrier keeps lookups out while the hash changes. The block takes its own copy of
        // the facts, since the caller receives result.
        m_cacheQueue.asyncBarrier([weak, path, value = *result] {
            const auto self = weak.lock();
            if (!self)
                return;
            // With 20000 entries stored, the next result empties the cache and is then its single
            // entry.
            if (self->m_metadataCache.size() >= kCacheLimit)
                self->m_metadataCache.clear();
            self->m_metadataCache.insert(path, value);
        });
    }
    // Queued after a failed read too; otherwise the path would stay claimed and every later call
    // for it would answer nothing.
    m_processingQueue.async([weak, path] {
        if (const auto self = weak.lock())
            self->m_processingURLs.remove(path);
    });
    return result;
}

void ImageMetadataReader::drainForTesting() const
{
    m_cacheQueue.sync([] {});
    m_processingQueue.sync([] {});
}

std::pair<qint64, qint64> ImageMetadataReader::orientedPixelSize(
    const QVariantMap &properties, const std::optional<QString> &path)
{
    const qint64 width = integerValue(properties, key::PixelWidth);
    const qint64 height = integerValue(properties, key::PixelHeight);
    const qint64 orientation = properties.contains(QLatin1String(key::Orientation))
        ? integerValue(properties, key::Orientation)
        : 1;
    int turns = XMPOrientation::fromEXIFValue(int(orientation)).quarterTurnsCW;
    if (path) {
        // A sidecar orientation replaces the file's, even when it means no turn: 6000 by 4000 with
        // EXIF orientation 6 and a sidecar of 0 turns stays 6000 by 4000.
        if (const auto sidecar = XMPOrientationService::shared().sidecarOrientation(*path))
            turns = sidecar->quarterTurnsCW;
    }
    if (turns % 2 != 0)
        return { height, width };
    return { width, height };
}

} // namespace fq
