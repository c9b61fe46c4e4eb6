// Metadata inside image files, through Exiv2: the embedded XMP packet, the EXIF orientation, and
// writing a packet into an image without touching its pixels.
#include "xmp/EmbeddedXMP.h"
#include "xmp/Exiv2Image.h"
#include "xmp/ImageContentSniff.h"
#include "xmp/XMPSidecarManager.h"

#include "platform/files/FilePath.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringDecoder>
#include <QtCore/QUuid>

#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <mutex>

#include <unistd.h>

namespace fq {
namespace {

std::mutex g_xmpToolkitLock;

// Exiv2's XMP toolkit is not thread-safe; it calls this around every use.
void lockXmpToolkit(void *, bool lock)
{
    if (lock)
        g_xmpToolkitLock.lock();
    else
        g_xmpToolkitLock.unlock();
}

std::optional<QString> decodeUtf8(const std::string &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

void initializeExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockXmpToolkit, nullptr);
#ifdef EXV_ENABLE_BMFF
        Exiv2::enableBMFF(true); // CR3 and HEIC
#endif
    });
}

std::optional<QString> XMPSidecarManager::readEmbeddedXMP(const QString &imagePath)
{
    const std::unique_ptr<Exiv2::Image> image = openExiv2Image(imagePath);
    if (!image)
        return std::nullopt;
    try {
        const std::string &packet = image->xmpPacket();
        if (!packet.empty())
            return decodeUtf8(packet);
        if (image->xmpData().empty())
            return std::nullopt;
        std::string encoded;
        if (Exiv2::XmpParser::encode(encoded, image->xmpData()) != 0 || encoded.empty())
            return std::nullopt;
        return decodeUtf8(encoded);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<int> readFileEXIFOrientation(const QString &imagePath)
{
    const std::unique_ptr<Exiv2::Image> image = openExiv2Image(imagePath);
    if (!image)
        return std::nullopt;
    try {
        const Exiv2::ExifData &exif = image->exifData();
        const auto found = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (found == exif.end() || found->count() == 0)
            return std::nullopt;
        return int(found->toLong());
    } catch (...) {
        return std::nullopt;
    }
}

namespace detail {

Expected<void, QString> embedPacketInImage(const QString &imagePath, const QString &packet)
{
    // Exiv2 rewrites only the metadata segments; the pixels are copied as they are. It works on a
    // copy beside the image, which then replaces the image in one rename.
    const QString temporary = path::appending(path::deletingLastComponent(imagePath),
        QStringLiteral(".") + QUuid::createUuid().toString(QUuid::WithoutBraces) + u'.'
            + path::extension(imagePath).toLower());
    if (!QFileInfo(imagePath).isFile() || !isExiv2ImageContent(imagePath))
        return makeUnexpected(QStringLiteral("not an image format that can carry a packet"));
    if (!QFile::copy(imagePath, temporary))
        return makeUnexpected(QStringLiteral("cannot copy the image"));
    initializeExiv2();
    const auto discard = [&temporary](QString why) {
        QFile::remove(temporary);
        return makeUnexpected(std::move(why));
    };
    try {
        Exiv2::Image::AutoPtr image
            = Exiv2::ImageFactory::open(QFile::encodeName(temporary).toStdString());
        if (!image.get())
            return discard(QStringLiteral("unknown image format"));
        image->readMetadata();
        image->setXmpPacket(packet.toStdString());
        image->writeXmpFromPacket(true);
        image->writeMetadata();
    } catch (const std::exception &error) {
        return discard(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        return discard(QStringLiteral("metadata could not be written"));
    }
    // The copy replaces the user's image: it must be on disk before the rename makes it the image.
    {
        QFile written(temporary);
        if (!written.open(QIODevice::ReadWrite) || ::fsync(written.handle()) != 0)
            return discard(QStringLiteral("cannot flush the image"));
    }
    if (std::rename(
            QFile::encodeName(temporary).constData(), QFile::encodeName(imagePath).constData())
        != 0)
        return discard(QStringLiteral("cannot replace the image"));
    return {};
}

} // namespace detail

std::unique_ptr<Exiv2::Image> openExiv2Image(const QString &path)
{
    if (!QFileInfo(path).isFile() || !isExiv2ImageContent(path))
        return nullptr;
    // Launch initialises Exiv2 on the main thread; this keeps tools and tests that skip it safe.
    initializeExiv2();
    try {
        Exiv2::Image::AutoPtr image
            = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        if (!image.get())
            return nullptr;
        image->readMetadata();
        return std::unique_ptr<Exiv2::Image>(image.release());
    } catch (...) {
        // Unknown formats and damaged files both count as "no metadata".
        return nullptr;
    }
}

} // namespace fq
