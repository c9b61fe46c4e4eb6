// libheif encoding of proxy images with explicit nclx colour tags.
#include "develop/proxy/HeicWriter.h"

#include "develop/proxy/FQProxyExporter.h"

#include <QtCore/QFile>

#include <libheif/heif.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace fq::heic {

namespace {

// Encodes RGBA pixels from memory into HEIC files through libheif, dropping the alpha channel.
// Both public writers follow the same path: check the input, create an interleaved image, copy the
// pixels row by row, attach a full-range nclx profile and pass the image to encode. That
// compresses it as HEVC into a context, which writeFile then sends to disk. The deleters let
// unique_ptr release the libheif objects on every early return, and errors travel as text, with an
// empty string meaning success.
struct ContextDeleter {
    void operator()(heif_context *c) const { heif_context_free(c); }
};
struct EncoderDeleter {
    void operator()(heif_encoder *e) const { heif_encoder_release(e); }
};
struct ImageDeleter {
    void operator()(heif_image *i) const { heif_image_release(i); }
};
struct NclxDeleter {
    void operator()(heif_color_profile_nclx *n) const { heif_nclx_color_profile_free(n); }
};
struct OptionsDeleter {
    void operator()(heif_encoding_options *o) const { heif_encoding_options_free(o); }
};

// A null message gets a fixed text, because callers would take an empty string for success.
QString describe(const heif_error &e)
{
    return QString::fromUtf8(e.message != nullptr ? e.message : "libheif error");
}

// Returns null when the allocation fails, so callers must check before attaching the profile.
std::unique_ptr<heif_color_profile_nclx, NclxDeleter> nclx(heif_color_primaries primaries,
    heif_transfer_characteristics transfer, heif_matrix_coefficients matrix)
{
    std::unique_ptr<heif_color_profile_nclx, NclxDeleter> profile(heif_nclx_color_profile_alloc());
    if (profile) {
        profile->color_primaries = primaries;
        profile->transfer_characteristics = transfer;
        profile->matrix_coefficients = matrix;
        // Marks the samples as using the whole code range, for 10 bits 0 to 1023, rather than the
        // narrower video range.
        profile->full_range_flag = 1;
    }
    return profile;
}

// libheif's own file writer does not notice a failed write (a full disk), so the bytes go out
// through checked writes.
heif_error writeAll(heif_context *, const void *data, size_t size, void *userdata)
{
    const int fd = *static_cast<int *>(userdata);
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        // write may accept fewer bytes than asked. If 4096 of 10,000 go out, the loop continues
        // with the remaining 5904.
        const ssize_t written = ::write(fd, bytes, size);
        // A signal arrived before anything was written, so the same bytes are tried again.
        if (written < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure too, otherwise the loop could spin without progress.
        if (written <= 0)
            return { heif_error_Encoding_error, heif_suberror_Cannot_write_output_data,
                "cannot write the file" };
        bytes += written;
        size -= size_t(written);
    }
    return { heif_error_Ok, heif_suberror_Unspecified, "" };
}

QString writeFile(const QString &path, heif_context *context)
{
    // The exporter has already created this file empty. O_TRUNC also clears what an earlier failed
    // attempt wrote to the same path.
    int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
        0666);
    if (fd < 0)
        return QStringLiteral("cannot open the file");
    // The 1 is the version of libheif's writer interface. The descriptor travels as user data and
    // has to stay open until heif_context_write returns.
    heif_writer writer { 1, writeAll };
    const heif_error e = heif_context_write(context, &writer, &fd);
    // Closed before either result is checked, so the descriptor is released on both paths. The
    // result is kept because some file systems report a failed write only on close.
    const int closed = ::close(fd);
    if (e.code != heif_error_Ok)
        return describe(e);
    if (closed != 0)
        return QStringLiteral("cannot write the file");
    return {};
}

// image and outputProfile are borrowed: the caller owns them and must keep them alive until this
// returns.
QString encode(
    const QString &path, heif_image *image, int quality, heif_color_profile_nclx *outputProfile)
{
    std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (!context)
        return QStringLiteral("no libheif context");
    heif_encoder *rawEncoder = nullptr;
    heif_error e
        = heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder);
    if (e.code != heif_error_Ok)
        return describe(e);
    // Wrapped only after the error check, when the pointer is known to be set.
    std::unique_ptr<heif_encoder, EncoderDeleter> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(encoder.get(), quality);
    // Unknown to other HEVC encoders; their answer does not matter.
    heif_encoder_set_parameter_string(encoder.get(), "preset", FQProxyExporter::kX265Preset);

    std::unique_ptr<heif_encoding_options, OptionsDeleter> options(heif_encoding_options_alloc());
    // Without an output profile the options keep libheif's defaults. If their allocation failed,
    // null is passed on, which libheif also takes as defaults.
    if (outputProfile != nullptr && options) {
        options->output_nclx_profile = outputProfile;
        // Left on, libheif drops the nclx box for old viewers and the colour tags are lost.
        options->macOS_compatibility_workaround_no_nclx_profile = 0;
    }
    // The last argument would receive a handle to the encoded image, which is not needed here.
    e = heif_context_encode_image(context.get(), image, encoder.get(), options.get(), nullptr);
    if (e.code != heif_error_Ok)
        return describe(e);
    return writeFile(path, context.get());
}

} // namespace

QString write10BitPQ(const QString &path, const FQPQImage &pq, int quality, bool withOutputProfile)
{
    // Negative sizes count as 0. An empty image with zero width passes this comparison and is then
    // refused by the overload below.
    if (pq.rgba.size() != size_t(std::max(pq.width, 0)) * size_t(std::max(pq.height, 0)) * 4)
        return QStringLiteral("empty image");
    return write10BitPQ(path, pq.rgba.data(), pq.width, pq.height, quality, withOutputProfile);
}

QString write10BitPQ(const QString &path, const uint16_t *rgba16, int width, int height,
    int quality, bool withOutputProfile)
{
    if (width <= 0 || height <= 0 || rgba16 == nullptr)
        return QStringLiteral("empty image");
    heif_image *rawImage = nullptr;
    // This layout holds three channels of two bytes each, so a pixel takes 6 bytes in the plane
    // against 8 in the source.
    heif_error e = heif_image_create(
        width, height, heif_colorspace_RGB, heif_chroma_interleaved_RRGGBB_LE, &rawImage);
    if (e.code != heif_error_Ok)
        return describe(e);
    std::unique_ptr<heif_image, ImageDeleter> image(rawImage);
    e = heif_image_add_plane(image.get(), heif_channel_interleaved, width, height, 10);
    if (e.code != heif_error_Ok)
        return describe(e);
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    if (plane == nullptr)
        return QStringLiteral("no image plane");
    for (int y = 0; y < height; ++y) {
        // libheif may pad its rows, so the plane advances by stride while the source advances by
        // exactly width × 4 values.
        uint8_t *row = plane + size_t(y) * size_t(stride);
        const uint16_t *src = rgba16 + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                // 16-bit code to 10 bits, rounded; stored little-endian.
                const uint32_t v = (uint32_t(src[4 * x + c]) * 1023u + 32767u) / 65535u;
                // The low byte goes first. Code 32768 becomes 512 and is stored as 0x00, 0x02;
                // code 65535 becomes 1023, stored as 0xFF, 0x03.
                row[(3 * x + c) * 2] = uint8_t(v & 0xFF);
                row[(3 * x + c) * 2 + 1] = uint8_t(v >> 8);
            }
    }
    auto profile = nclx(heif_color_primaries_ITU_R_BT_2020_2_and_2100_0,
        heif_transfer_characteristic_ITU_R_BT_2100_0_PQ,
        heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance);
    if (!profile)
        return QStringLiteral("no nclx profile");
    e = heif_image_set_nclx_color_profile(image.get(), profile.get());
    if (e.code != heif_error_Ok)
        return describe(e);
    // The image carries the profile in either case; the flag only decides whether the encoding
    // options name it as well.
    return encode(path, image.get(), quality, withOutputProfile ? profile.get() : nullptr);
}

QString write8BitSRGB(const QString &path, int width, int height, const uint8_t *rgba8, int quality)
{
    if (width <= 0 || height <= 0 || rgba8 == nullptr)
        return QStringLiteral("empty image");
    heif_image *rawImage = nullptr;
    heif_error e = heif_image_create(
        width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage);
    if (e.code != heif_error_Ok)
        return describe(e);
    std::unique_ptr<heif_image, ImageDeleter> image(rawImage);
    e = heif_image_add_plane(image.get(), heif_channel_interleaved, width, height, 8);
    if (e.code != heif_error_Ok)
        return describe(e);
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    if (plane == nullptr)
        return QStringLiteral("no image plane");
    for (int y = 0; y < height; ++y) {
        // As in the 10-bit writer, stride may be larger than the 3 bytes per pixel used here.
        uint8_t *row = plane + size_t(y) * size_t(stride);
        const uint8_t *src = rgba8 + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x) {
            row[3 * x] = src[4 * x];
            row[3 * x + 1] = src[4 * x + 1];
            row[3 * x + 2] = src[4 * x + 2];
        }
    }
    // The matrix describes the RGB to YCbCr conversion, separately from the primaries, and must be
    // tagged so that a decoder reverses the same one.
    auto profile = nclx(heif_color_primaries_ITU_R_BT_709_5,
        heif_transfer_characteristic_IEC_61966_2_1, heif_matrix_coefficients_ITU_R_BT_601_6);
    if (!profile)
        return QStringLiteral("no nclx profile");
    e = heif_image_set_nclx_color_profile(image.get(), profile.get());
    if (e.code != heif_error_Ok)
        return describe(e);
    // The profile is passed in the options every time; unlike the 10-bit writer there is no
    // variant without it.
    return encode(path, image.get(), quality, profile.get());
}

} // namespace fq::heic
