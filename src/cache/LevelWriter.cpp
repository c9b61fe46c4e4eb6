// The level writer; see LevelWriter.h.
#include "cache/LevelWriter.h"

#include "cache/CacheTiming.h"
#include "platform/files/FilePath.h"
#include "utils/ConsoleLine.h"

#include <QtCore/QFile>
#include <QtCore/QUuid>

#include <libheif/heif.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

namespace fq {

namespace {

// Guards both seams below. Users copy the function under the lock and call the copy after
// releasing it, so an encode or a rename never runs with the lock held.
std::mutex &seamLock()
{
    static std::mutex mutex;
    return mutex;
}

std::function<QString(const QString &, const QImage &)> &tenBitSeam()
{
    static std::function<QString(const QString &, const QImage &)> seam;
    return seam;
}

std::function<int(const QString &, const QString &)> &renameSeam()
{
    static std::function<int(const QString &, const QString &)> seam;
    return seam;
}

// Callers read an empty string as success, so an error with a null message needs a text of its
// own.
QString heifText(const heif_error &error)
{
    return QString::fromUtf8(error.message ? error.message : "libheif error");
}

// Frees the libheif objects on each return path of the encoders, the context last. It is handed on
// by reference because a copy would release the same pointers twice.
struct HeifObjects {
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    heif_image *image = nullptr;
    ~HeifObjects()
    {
        if (image)
            heif_image_release(image);
        if (encoder)
            heif_encoder_release(encoder);
        if (context)
            heif_context_free(context);
    }
};

// A minimal big-endian TIFF block holding only Orientation = 1.
QByteArray uprightExif()
{
    static const unsigned char bytes[] = { 'M', 'M', 0, 42, 0, 0, 0, 8, // header, IFD at 8
        0, 1, // one entry
        0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 1, 0, 0, // Orientation, SHORT, 1 value, 1
        0, 0, 0, 0 }; // no next IFD
    // The length is passed explicitly because the block contains zero bytes: 8 + 2 + 12 + 4 = 26.
    return QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

// Encodes running in this process now.
std::atomic<int> g_encodesRunning { 0 };

// The count is a snapshot taken by the atomic increment, so two encodes starting together get 1
// and 2, never both 1. The destructor counts down on error returns as well.
struct RunningEncode {
    const int running = ++g_encodesRunning; // this one included
    ~RunningEncode() { --g_encodesRunning; }
};

// The shared second half of both encoders: takes a context and a filled image, adds the encoder,
// and writes the file. Answers an empty string on success and the error text otherwise; removing
// what may be left at the path is up to the caller.
QString encodeWith(const QString &path, HeifObjects &heif, LevelEncoding encoding, bool uprightMark)
{
    if (!heif.context)
        return QStringLiteral("no libheif context");
    heif_error error = heif_context_get_encoder_for_format(heif.context, heif_compression_HEVC, &heif.encoder);
    if (error.code != heif_error_Ok)
        return heifText(error);
    heif_encoder_set_lossy_quality(heif.encoder, encoding.quality);
    heif_encoder_set_parameter_string(heif.encoder, "preset", encoding.preset);
    if (encoding.x265Settings) {
        // Splits "a=1,b=2" into x265:a = 1 and x265:b = 2. Only the first equals sign separates,
        // so a value may contain others, and empty parts are skipped. A setting the encoder
        // refuses fails the whole encode.
        for (const QString &setting : QString::fromLatin1(encoding.x265Settings).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QByteArray name = "x265:" + setting.section(QLatin1Char('='), 0, 0).toLatin1();
            const QByteArray value = setting.section(QLatin1Char('='), 1).toLatin1();
            error = heif_encoder_set_parameter_string(heif.encoder, name.constData(), value.constData());
            if (error.code != heif_error_Ok)
                return heifText(error);
        }
    }
    // Parallelism comes from the cache's own queue, not from x265's thread pools, unless a large
    // level is the only encode running: then x265's own threads have the processors to
    // themselves, and it pays to start them.
    const RunningEncode encode;
    // Widened before multiplying, so that the product of two int sides cannot overflow.
    const qint64 pixels = qint64(heif_image_get_width(heif.image, heif_channel_interleaved))
        * heif_image_get_height(heif.image, heif_channel_interleaved);
    heif_encoder_set_parameter_string(
        heif.encoder, "x265:pools", LevelWriter::x265Pools(pixels, encode.running));
    heif_encoder_set_parameter_string(heif.encoder, "x265:frame-threads", "1");
    heif_image_handle *handle = nullptr;
    error = heif_context_encode_image(heif.context, heif.image, heif.encoder, nullptr, &handle);
    if (error.code != heif_error_Ok)
        return heifText(error);
    // The metadata is attached to the encoded image, so it needs the handle from the encode and
    // has to be added before the context is written out.
    if (uprightMark) {
        const QByteArray exif = uprightExif();
        heif_context_add_exif_metadata(heif.context, handle, exif.constData(), static_cast<int>(exif.size()));
    }
    heif_image_handle_release(handle);
    error = heif_context_write_to_file(heif.context, QFile::encodeName(path).constData());
    if (error.code != heif_error_Ok)
        return heifText(error);
    return {};
}

// An alpha channel alone does not mean transparency. Checking the pixels lets an opaque image be
// stored as plain RGB; the scan stops at the first pixel that is not opaque.
bool hasTransparentPixels(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return false;
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar *row = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); ++x) {
            if (row[x * 4 + 3] != 255)
                return true;
        }
    }
    return false;
}

} // namespace

const char *LevelWriter::x265Pools(qint64 pixels, int encodesRunning)
{
    // The count includes the asking encode, so 1 means it runs alone. A second concurrent encode
    // gets "none" however large its image is.
    return encodesRunning <= 1 && pixels >= kThreadedEncodePixels ? kThreadedEncodePools : "none";
}

QString LevelWriter::encode8Bit(
    const QString &path, const QImage &image, bool uprightMark, LevelEncoding encoding)
{
    if (image.isNull())
        return QStringLiteral("empty image");
    const bool alpha = hasTransparentPixels(image);
    // The four-channel format holds straight alpha, so premultiplied input is divided out here.
    const QImage pixels
        = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    HeifObjects heif;
    heif_error error = heif_image_create(pixels.width(), pixels.height(), heif_colorspace_RGB,
        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &heif.image);
    if (error.code != heif_error_Ok)
        return heifText(error);
    error = heif_image_add_plane(heif.image, heif_channel_interleaved, pixels.width(), pixels.height(), 8);
    if (error.code != heif_error_Ok)
        return heifText(error);
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(heif.image, heif_channel_interleaved, &stride);
    // Rows are copied one by one because the two buffers pad differently: QImage aligns rows to 4
    // bytes, so 101 RGB pixels take 304 bytes of which 303 are copied, while libheif reports its
    // own stride.
    const int rowBytes = pixels.width() * (alpha ? 4 : 3);
    for (int y = 0; y < pixels.height(); ++y)
        std::memcpy(plane + static_cast<qsizetype>(y) * stride, pixels.constScanLine(y), rowBytes);
    // Declares the samples as full-range sRGB; the matrix only concerns the YCbCr form they are
    // coded in. Nothing is converted, so the image has to be in sRGB already. libheif keeps its
    // own copy of the profile, which is why it is freed at once.
    heif_color_profile_nclx *nclx = heif_nclx_color_profile_alloc();
    if (nclx) {
        nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
        nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
        nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
        nclx->full_range_flag = 1;
        heif_image_set_nclx_color_profile(heif.image, nclx);
        heif_nclx_color_profile_free(nclx);
    }
    return encodeWith(path, heif, encoding, uprightMark);
}

QString LevelWriter::encode10Bit(const QString &path, const QImage &image, LevelEncoding encoding)
{
    if (image.isNull())
        return QStringLiteral("empty image");
    // Four 16-bit values a pixel, the fourth being padding that the loop below leaves out.
    const QImage pixels = image.convertToFormat(QImage::Format_RGBX64);
    HeifObjects heif;
    heif_error error = heif_image_create(pixels.width(), pixels.height(), heif_colorspace_RGB,
        heif_chroma_interleaved_RRGGBB_LE, &heif.image);
    if (error.code != heif_error_Ok)
        return heifText(error);
    error = heif_image_add_plane(heif.image, heif_channel_interleaved, pixels.width(), pixels.height(), 10);
    if (error.code != heif_error_Ok)
        return heifText(error);
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(heif.image, heif_channel_interleaved, &stride);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto *src = reinterpret_cast<const quint16 *>(pixels.constScanLine(y));
        // The stride counts bytes, so the row offset is added before the cast to 16-bit samples.
        auto *dst = reinterpret_cast<quint16 *>(plane + static_cast<qsizetype>(y) * stride);
        for (int x = 0; x < pixels.width(); ++x) {
            // Keeps the top 10 of 16 bits: 65535 becomes 1023 and 32768 becomes 512.
            dst[x * 3 + 0] = static_cast<quint16>(src[x * 4 + 0] >> 6);
            dst[x * 3 + 1] = static_cast<quint16>(src[x * 4 + 1] >> 6);
            dst[x * 3 + 2] = static_cast<quint16>(src[x * 4 + 2] >> 6);
        }
    }
    return encodeWith(path, heif, encoding, /*uprightMark=*/false);
}

// The name lies in the level's own folder, so the later rename stays within one file system. The
// first 8 hex digits of a fresh UUID keep writers of the same level apart: "a.heic" gives
// something like ".a.heic.tmp-1A2B3C4D".
QString LevelWriter::temporaryLevelURL(const QString &levelPath)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    return path::appending(path::deletingLastComponent(levelPath),
        QLatin1Char('.') + path::lastComponent(levelPath) + QStringLiteral(".tmp-") + id);
}

// Until the rename the level path is untouched, and a POSIX rename replaces an existing file in
// one step, so a reader finds the old level or the complete new one.
Expected<void, CacheFailure> LevelWriter::moveLevelIntoPlace(
    const QString &temporaryPath, const QString &levelPath)
{
    int failure = 0;
    {
        std::function<int(const QString &, const QString &)> seam;
        {
            const std::lock_guard lock(seamLock());
            seam = renameSeam();
        }
        if (seam) {
            failure = seam(temporaryPath, levelPath);
        } else if (std::rename(QFile::encodeName(temporaryPath).constData(),
                       QFile::encodeName(levelPath).constData())
            != 0) {
            failure = errno;
        }
    }
    if (failure == 0)
        return {};
    // The error number is already saved in failure, since removing the file can change errno.
    QFile::remove(temporaryPath);
    return makeUnexpected(CacheFailure::other(QStringLiteral("POSIX"), failure,
        QStringLiteral("rename di %1 fallito (errno %2)")
            .arg(path::lastComponent(levelPath), QString::number(failure))));
}

// False means that the level still has to be written in 8 bits, not that the write failed. A
// refusal by the 10-bit encoder is printed here and goes no further.
bool LevelWriter::writeTenBitHEIF(const QImage &image, const QString &temporaryPath, CacheResolution level)
{
    if (level == CacheResolution::Tiny || level == CacheResolution::Small)
        return false;
    // Depth counts all channels of a pixel: 16-bit RGBA has 64, while 8-bit formats have at most
    // 32. A null image has depth 0 and also answers false.
    const bool deep = image.depth() > 32;
    if (!deep)
        return false;
    std::function<QString(const QString &, const QImage &)> seam;
    {
        const std::lock_guard lock(seamLock());
        seam = tenBitSeam();
    }
    const QString error = seam ? seam(temporaryPath, image) : encode10Bit(temporaryPath, image);
    if (error.isEmpty())
        return true;
    printConsoleLine(QStringLiteral("⚠️ [Cache] 10-bit HEIF refused at %1px (%2) — writing 8-bit")
                  .arg(static_cast<int>(level))
                  .arg(error));
    return false;
}

Expected<void, CacheFailure> LevelWriter::writeLevelFile(
    const QImage &image, const QString &levelPath, CacheResolution level, bool uprightMark)
{
    const QString temporary = temporaryLevelURL(levelPath);
    {
        // The block ends the encode timing before the move into place.
        const cachetiming::Scope timing(cachetiming::Phase::Encode);
        // The 8-bit encode reuses the same temporary path, replacing anything a refused 10-bit
        // attempt left there. The upright mark is passed on this route only.
        if (!writeTenBitHEIF(image, temporary, level)) {
            if (image.isNull()) {
                QFile::remove(temporary);
                return makeUnexpected(CacheFailure::of(CacheError::FailedToCreateDestination));
            }
            const QString error = encode8Bit(temporary, image, uprightMark);
            if (!error.isEmpty()) {
                QFile::remove(temporary);
                return makeUnexpected(CacheFailure::of(CacheError::FailedToWriteCache));
            }
        }
    }
    return moveLevelIntoPlace(temporary, levelPath);
}

// An empty function brings back the real encoder. The replacement follows encode10Bit: an empty
// string for success, an error text to fall back to 8 bits.
void LevelWriter::setTenBitEncoderForTesting(
    std::function<QString(const QString &path, const QImage &image)> encoder)
{
    const std::lock_guard lock(seamLock());
    tenBitSeam() = std::move(encoder);
}

// The replacement answers 0 for success or an errno value, which ends up in the reported failure.
// A move that has already copied the previous function finishes with it.
void LevelWriter::setRenameForTesting(std::function<int(const QString &from, const QString &to)> rename)
{
    const std::lock_guard lock(seamLock());
    renameSeam() = std::move(rename);
}

} // namespace fq
