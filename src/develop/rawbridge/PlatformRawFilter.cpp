// LibRaw's own develop path, for callers that want the library's rendering rather than the
// bridge's.
#include "develop/rawbridge/PlatformRawFilter.h"

#include "develop/rawbridge/CheckedStream.h"
#include "develop/rawbridge/MappedFile.h"
#include "develop/rawbridge/OpenMpShare.h"

#include <QtCore/QFile>

#include <libraw.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace fq {

namespace {

// LibRaw's wavelet threshold: a moderate reduction that keeps fine detail.
constexpr float kWaveletThreshold = 100.0f;

// Area-average reduction of an RGBA float image to w x h (both not larger than the source).
PlatformRawImage shrink(const PlatformRawImage &src, int w, int h)
{
    PlatformRawImage out { w, h, std::vector<float>(size_t(w) * size_t(h) * 4) };
    const double sx = double(src.width) / w;
    const double sy = double(src.height) / h;
    for (int y = 0; y < h; ++y) {
        const int y0 = int(std::floor(y * sy));
        const int y1 = std::max(y0 + 1, std::min(src.height, int(std::floor((y + 1) * sy))));
        for (int x = 0; x < w; ++x) {
            const int x0 = int(std::floor(x * sx));
            const int x1 = std::max(x0 + 1, std::min(src.width, int(std::floor((x + 1) * sx))));
            double sum[3] = {};
            for (int yy = y0; yy < y1; ++yy)
                for (int xx = x0; xx < x1; ++xx) {
                    const float *p = src.rgba.data() + (size_t(yy) * src.width + xx) * 4;
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            const double n = double(y1 - y0) * double(x1 - x0);
            float *d = out.rgba.data() + (size_t(y) * w + x) * 4;
            d[0] = float(sum[0] / n);
            d[1] = float(sum[1] / n);
            d[2] = float(sum[2] / n);
            d[3] = 1.0f;
        }
    }
    return out;
}

// The factor the unclipped highlight modes took off every channel: the largest multiplier over
// the smallest, from the normalised multipliers LibRaw leaves behind after processing.
float unclippedScale(const LibRaw &raw)
{
    const float *mul = raw.imgdata.color.pre_mul;
    float smallest = 1.0f;
    for (int c = 0; c < 4; ++c)
        if (std::isfinite(mul[c]) && mul[c] > 1e-5f)
            smallest = std::min(smallest, mul[c]);
    return 1.0f / smallest;
}

} // namespace

std::optional<PlatformRawImage> PlatformRawFilter::render(
    const QString &path, const Options &options)
{
    const QByteArray encoded = QFile::encodeName(path);
    auto file = rawbridge::MappedFile::open(encoded.constData());
    if (!file || file->size() == 0)
        return std::nullopt;

    try {
        rawbridge::OpenMpShare share;
        rawbridge::CheckedStream stream(file->data(), file->size());
        auto raw = std::make_unique<LibRaw>(
            LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
        libraw_output_params_t &p = raw->imgdata.params;
        p.raw_processing_options |= LIBRAW_PROCESSING_USE_DNG_DEFAULT_CROP;
        p.use_camera_wb = 1;
        p.output_color = 1; // sRGB primaries
        p.gamm[0] = p.gamm[1] = 1.0; // linear
        p.no_auto_bright = 1;
        p.output_bps = 16;
        // LibRaw scales white to its 16-bit ceiling and clips whatever white balance lifts above
        // it. In its unclipped mode it divides every channel by the largest multiplier instead, so
        // nothing reaches the ceiling; the float conversion undoes that division, and values
        // above white survive as extended linear sRGB. (Its blending mode would also rewrite
        // unclipped pixels that white balance lifted above white.)
        p.highlight = 1;
        if (options.denoise) {
            p.threshold = kWaveletThreshold;
            p.fbdd_noiserd = 1;
        }
        if (raw->open_datastream(&stream) != LIBRAW_SUCCESS)
            return std::nullopt;
        const libraw_image_sizes_t &s = raw->imgdata.sizes;
        if (s.width == 0 || s.height == 0 || (long long)s.width * s.height > kMaxPixels)
            return std::nullopt;
        // Half size is LibRaw's cheapest route and still serves a small enough target.
        const int longSide = std::max<int>(s.width, s.height);
        if (options.longEdge > 0 && longSide / 2 >= options.longEdge)
            p.half_size = 1;
        stream.arm();
        if (raw->unpack() != LIBRAW_SUCCESS || !rawbridge::unpackedWhole(*raw, stream)
            || raw->dcraw_process() != LIBRAW_SUCCESS)
            return std::nullopt;
        int error = LIBRAW_SUCCESS;
        libraw_processed_image_t *processed = raw->dcraw_make_mem_image(&error);
        if (processed == nullptr || error != LIBRAW_SUCCESS) {
            LibRaw::dcraw_clear_mem(processed);
            return std::nullopt;
        }
        std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t *)> guard(
            processed, LibRaw::dcraw_clear_mem);
        if (processed->type != LIBRAW_IMAGE_BITMAP || processed->bits != 16 || processed->colors < 1
            || processed->width == 0 || processed->height == 0)
            return std::nullopt;

        PlatformRawImage image { processed->width, processed->height,
            std::vector<float>(size_t(processed->width) * processed->height * 4) };
        const auto *samples = reinterpret_cast<const uint16_t *>(processed->data);
        const int colors = processed->colors;
        const float scale = unclippedScale(*raw) / 65535.0f;
        for (size_t i = 0; i < size_t(image.width) * image.height; ++i) {
            const uint16_t *src = samples + i * size_t(colors);
            float *dst = image.rgba.data() + i * 4;
            for (int c = 0; c < 3; ++c)
                dst[c] = src[colors >= 3 ? c : 0] * scale;
            dst[3] = 1.0f;
        }
        if (options.longEdge > 0 && std::max(image.width, image.height) > options.longEdge) {
            const double scale = double(options.longEdge) / std::max(image.width, image.height);
            const int w = std::max(1, int(std::lround(image.width * scale)));
            const int h = std::max(1, int(std::lround(image.height * scale)));
            return shrink(image, w, h);
        }
        return image;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace fq
