// HEIC files of folder composites; see FolderPreviewFile.h.
#include "thumbnails/FolderPreviewFile.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>

#include <libheif/heif.h>

#include <cstring>
#include <memory>

namespace fq::folderpreviewfile {

namespace {

// Converts folder composites between QImage and single-image HEIC files. Both directions use
// interleaved 8-bit RGBA, copied row by row because the two libraries may pad rows differently.
// Each libheif object goes into a unique_ptr with one of these deleters, so the early returns on
// failure release what was made so far. A failure comes back as false or as a null image.
struct ContextDeleter {
    void operator()(heif_context *c) const { heif_context_free(c); }
};
struct ImageDeleter {
    void operator()(heif_image *i) const { heif_image_release(i); }
};
struct HandleDeleter {
    void operator()(heif_image_handle *h) const { heif_image_handle_release(h); }
};
struct EncoderDeleter {
    void operator()(heif_encoder *e) const { heif_encoder_release(e); }
};

constexpr int Quality = 85;

} // namespace

QString fileName(const QString &folderPath)
{
    // The hash gives 64 hex digits for a path of any length, so the name has 72 characters and no
    // separators.
    return QString::fromLatin1(QCryptographicHash::hash(folderPath.toUtf8(), QCryptographicHash::Sha256).toHex())
        + QStringLiteral("-v3.heic");
}

bool write(const QString &path, const QImage &source)
{
    // Format_RGBA8888 has the byte order R, G, B, A on every platform and straight alpha, which
    // matches the interleaved RGBA plane below. A null source stays null and is refused.
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull())
        return false;
    std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    heif_image *raw = nullptr;
    if (heif_image_create(image.width(), image.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &raw).code
        != heif_error_Ok)
        return false;
    std::unique_ptr<heif_image, ImageDeleter> heif(raw);
    if (heif_image_add_plane(raw, heif_channel_interleaved, image.width(), image.height(), 8).code != heif_error_Ok)
        return false;
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
    if (!plane)
        return false;
    // Only width * 4 bytes are copied per row: 2048 for a 512-pixel row, while stride may be
    // larger. The cast makes the row offset a 64-bit product where qsizetype has 64 bits.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(plane + qsizetype(y) * stride, image.constScanLine(y), size_t(image.width()) * 4);
    heif_encoder *rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok)
        return false;
    std::unique_ptr<heif_encoder, EncoderDeleter> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(rawEncoder, Quality);
    // Parallelism comes from the composite queue, not from the encoder.
    heif_encoder_set_parameter(rawEncoder, "x265:pools", "none");
    // Trades file size for encoding speed.
    heif_encoder_set_parameter(rawEncoder, "preset", "ultrafast");
    if (heif_context_encode_image(context.get(), raw, rawEncoder, nullptr, nullptr).code != heif_error_Ok)
        return false;
    return heif_context_write_to_file(context.get(), QFile::encodeName(path).constData()).code == heif_error_Ok;
}

QImage read(const QString &path)
{
    std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr).code != heif_error_Ok)
        return {};
    heif_image_handle *rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
    heif_image *raw = nullptr;
    // Asking for RGBA here makes libheif convert from the file's own colour layout, so the copy
    // below can count on 4 bytes per pixel.
    if (heif_decode_image(rawHandle, &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code
        != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, ImageDeleter> decoded(raw);
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(raw, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(raw, heif_channel_interleaved);
    const int height = heif_image_get_height(raw, heif_channel_interleaved);
    if (!plane || width <= 0 || height <= 0)
        return {};
    // The rows are copied because the plane belongs to `decoded`, which is released on return.
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), plane + qsizetype(y) * stride, size_t(width) * 4);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace fq::folderpreviewfile
