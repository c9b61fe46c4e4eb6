// The banded full-resolution develop of exports; see FQDevelopToRGBA16.h.
#include "editor/FQDevelopToRGBA16.h"

#include "editor/ExportColor.h"

#include "develop/core/DevelopShader.h"
#include "develop/core/HalfFloat.h"
#include "develop/core/HalfImage.h"
#include "develop/core/PQEncoding.h"
#include "ofx/FQOFXHost.h"
#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace fq {

namespace {

// Rows one worker develops at a time inside a band: enough work per task to hide the hand-over,
// small enough to keep every core busy to the band's end.
constexpr int kChunkRows = 16;

// Chosen once per develop from the export mode and the profile: HDR takes PQ, TIFFsRGB with a
// profile takes ProfileToSRGB, and everything else, including TIFFsRGB without a profile, takes
// AsIs.
enum class Encoding { AsIs, ProfileToSRGB, PQ };

// Clamping comes first, so values outside 0 … 1 saturate instead of wrapping. 0.5 gives 32767.5 +
// 0.5 = 32768, and 1.0 gives 65535.5, which truncates to 65535.
uint16_t unitTo16(float value)
{
    // Rounded half away from zero; exact in double for every float.
    return uint16_t(double(std::clamp(value, 0.0f, 1.0f)) * 65535.0 + 0.5);
}

// unitTo16 of every half, by its bits: a 24 MP export looks it up 72 million times.
const uint16_t *halfTo16Table()
{
    // A function-local static is built once even when several workers arrive together, and after
    // that it is only read, so they share it without a lock.
    static const std::unique_ptr<uint16_t[]> table = [] {
        auto values = std::make_unique<uint16_t[]>(65536);
        for (uint32_t h = 0; h < 65536; ++h) {
            const float value = halfToFloatFast(uint16_t(h));
            // A NaN passes through the clamp unchanged, and converting it to an integer is
            // undefined, so it is mapped to 0 here.
            values[h] = std::isnan(value) ? 0 : unitTo16(value);
        }
        return values;
    }();
    return table.get();
}

// The input alpha is ignored and the output made opaque. The table index is the half's raw bit
// pattern, so no float conversion happens per pixel.
void encodeAsIs(const uint16_t *halfRGBA, uint16_t *rgba16, std::size_t pixelCount)
{
    const uint16_t *table = halfTo16Table();
    for (std::size_t i = 0; i < pixelCount; ++i) {
        const uint16_t *in = halfRGBA + i * 4;
        uint16_t *out = rgba16 + i * 4;
        out[0] = table[in[0]];
        out[1] = table[in[1]];
        out[2] = table[in[2]];
        out[3] = 65535;
    }
}

// The source and its mask are both placed with the identity transform, so shader coordinates are
// image pixels. The mask child is set before the uniforms because they need to know whether a mask
// was really attached.
std::shared_ptr<const FQDevelopShader> makeShader(
    const std::shared_ptr<const FQDevelopEffect> &effect, const FQImage &source,
    const FQAdjustValues &adjust, bool preserveHighlights, bool outputLinear)
{
    FQDevelopShaderBuilder builder(effect);
    builder.setChild("src", { source, Affine() });
    const FQImage mask = preserveHighlights ? FQMakeHighlightMask(source) : nullptr;
    const bool hasMask
        = FQSetDevelopMaskChild(builder, mask, Affine(), source->width(), source->height());
    FQSetDevelopUniforms(
        builder, adjust, outputLinear, preserveHighlights, hasMask, /*edrHeadroom=*/1.0f);
    return builder.makeShader();
}

// The plug-in over the developed pixels: floats bottom row first, as plug-ins take them.
QString runPlugin(const QString &identifier, const std::optional<QVariantMap> &params,
    const FQOFXRenderBlock &render, uint16_t *pixels, int width, int height)
{
    const std::size_t rowValues = std::size_t(width) * 4;
    std::vector<float> floats;
    try {
        floats.resize(rowValues * std::size_t(height));
    } catch (const std::bad_alloc &) {
        return QStringLiteral("Out of memory (OFX)");
    }
    // Rows are flipped on the way in: with a height of 4, pixel row 0 goes to float row 3. Each
    // task writes a row of its own, so the tasks need no lock.
    DispatchQueue::concurrentPerform(std::size_t(height), [&](std::size_t y) {
        const uint16_t *in = pixels + y * rowValues;
        float *out = floats.data() + (std::size_t(height) - 1 - y) * rowValues;
        for (std::size_t i = 0; i < rowValues; ++i)
            out[i] = float(in[i]) / 65535.0f;
    });
    // The frame is this export's alone: it is handed over, and the output comes back in its
    // place, so the plug-in's result is never copied over it.
    const std::optional<QString> error = render
        ? render(identifier, floats, width, height, params.value_or(QVariantMap()))
        : FQOFXHost::renderPlugin(identifier, floats, width, height, params ? &*params : nullptr);
    // A value means failure even when its text is empty, hence the fallback text. Returning here
    // leaves the developed pixels untouched, since they are overwritten only below.
    if (error)
        return QStringLiteral("OFX: ") + (error->isEmpty() ? QStringLiteral("render failed") : *error);
    DispatchQueue::concurrentPerform(std::size_t(height), [&](std::size_t y) {
        // The data pointer is taken again after the render because the vector may now hold another
        // buffer. The same row flip puts the top row first again.
        const float *in = floats.data() + (std::size_t(height) - 1 - y) * rowValues;
        uint16_t *out = pixels + y * rowValues;
        for (std::size_t x = 0; x < std::size_t(width); ++x) {
            out[x * 4 + 0] = unitTo16(in[x * 4 + 0]);
            out[x * 4 + 1] = unitTo16(in[x * 4 + 1]);
            out[x * 4 + 2] = unitTo16(in[x * 4 + 2]);
            out[x * 4 + 3] = 65535;
        }
    });
    return {};
}

} // namespace

// The buffer comes from malloc, so it must go back through free, not delete[].
void FQFreeDeleter::operator()(void *memory) const { std::free(memory); }

FQRGBA16Buffer FQAllocateRGBA16(int width, int height)
{
    // A pixel takes 8 bytes, so staying below 2^61 pixels keeps the byte count below 2^64 and the
    // size computation from wrapping.
    if (width < 1 || height < 1 || int64_t(width) * int64_t(height) >= (int64_t(1) << 61))
        return nullptr;
    // Not cleared: the develop writes every value, and its workers fault the pages in as they do.
    const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4 * sizeof(uint16_t);
    FQRGBA16Buffer buffer(static_cast<uint16_t *>(std::malloc(bytes)));
    if (buffer)
        adviseLargePages(buffer.get(), bytes);
    return buffer;
}

// Checks and set-up come before the first band, so a failure there leaves destination unwritten.
// If the plug-in fails, destination holds the complete develop without it.
QString FQDevelopToRGBA16(const FQImage &source,
    const std::shared_ptr<const FQDevelopEffect> &effect, const FQAdjustValues &adjust,
    bool preserveHighlights, const QByteArray &profileICC, FQExportMode mode,
    const std::optional<QString> &ofxIdentifier, const std::optional<QVariantMap> &ofxParams,
    const FQOFXRenderBlock &ofxRender, uint16_t *destination, const FQDevelopProgress &progress,
    const FQDevelopRowsReady &rowsReady)
{
    // A null source counts as size 0 and so ends as "Empty image".
    const int width = source ? source->width() : 0;
    const int height = source ? source->height() : 0;
    if (width < 1 || height < 1)
        return QStringLiteral("Empty image");
    if (int64_t(width) * int64_t(height) >= (int64_t(1) << 61))
        return QStringLiteral("Image too large");

    Encoding encoding = Encoding::AsIs;
    std::unique_ptr<ProfileToSRGBConversion> conversion;
    ProfileToSRGBConversion::Failure conversionFailure {};
    if (mode == FQExportMode::TIFFsRGB && !profileICC.isEmpty()) {
        // An unreadable profile is refused before the shader and band are built; the conversion
        // itself is made only once those exist.
        if (!FQIsReadableICCProfile(profileICC))
            return QStringLiteral("Unreadable profile");
        encoding = Encoding::ProfileToSRGB;
    } else if (mode == FQExportMode::HDR) {
        encoding = Encoding::PQ;
    }
    if (!destination)
        return QStringLiteral("Save failed (no destination)");

    // Counted in 16-bit values, not bytes, as are all row offsets below. The byte length fits up
    // to a width of 268435455 (2147483640 bytes); one pixel more makes rowBytes 0, which ends in
    // an error below.
    const std::size_t rowValues = std::size_t(width) * 4;
    // A band's row length in bytes, 0 where it would not fit a 32-bit signed length.
    const std::size_t rowBytes = rowValues * 2 < std::size_t(INT_MAX) ? rowValues * 2 : 0;
    if (encoding == Encoding::ProfileToSRGB && rowBytes != rowValues * 2)
        return QStringLiteral("Save failed (stride)");

    // Linear output is requested only for PQ, whose encoder expects linear values. A missing
    // effect leaves the shader null and fails below.
    const std::shared_ptr<const FQDevelopShader> shader = effect
        ? makeShader(effect, source, adjust, preserveHighlights, encoding == Encoding::PQ)
        : nullptr;
    if (!shader)
        return QStringLiteral("Save failed (shader)");

    // One band buffer serves the whole image, and an image shorter than a band gets only the rows
    // it has. The nothrow allocation turns lack of memory into the error text below.
    const int bandRows = std::min(kDevelopBandRows, height);
    std::unique_ptr<uint16_t[]> band(
        rowBytes ? new (std::nothrow) uint16_t[rowValues * std::size_t(bandRows)] : nullptr);
    if (!band)
        return QStringLiteral("Save failed (surface)");
    if (encoding == Encoding::ProfileToSRGB) {
        conversion = ProfileToSRGBConversion::make(profileICC, conversionFailure);
        if (!conversion)
            return conversionFailure == ProfileToSRGBConversion::Failure::UnreadableProfile
                ? QStringLiteral("Unreadable profile")
                : QStringLiteral("Color conversion failed");
    }

    // HDR skips the plug-in even when one is set. The flag also decides when rows may be reported
    // as final.
    const bool runsPlugin
        = ofxIdentifier && !ofxIdentifier->isEmpty() && mode != FQExportMode::HDR;
    // A height of 1300 gives bands of 512, 512 and 276 rows. The last band rounds up to 18 chunks,
    // the final one holding 4 rows.
    for (int y0 = 0; y0 < height; y0 += kDevelopBandRows) {
        const int rows = std::min(kDevelopBandRows, height - y0);
        const std::size_t chunks = std::size_t((rows + kChunkRows - 1) / kChunkRows);
        // Chunks cover separate rows of both the band and the destination, so they share the
        // buffers without a lock. All of them must be done before the next band reuses the buffer.
        DispatchQueue::concurrentPerform(chunks, [&](std::size_t chunk) {
            const int first = int(chunk) * kChunkRows;
            const int last = std::min(first + kChunkRows, rows);
            uint16_t *bandRow = band.get() + std::size_t(first) * rowValues;
            // Each band is drawn at its own place in the image, so bands meet without a seam.
            shader->shadeRows(width, y0 + first, y0 + last, bandRow, rowValues);
            // j counts rows within the band; adding y0 gives the row in the image.
            for (int j = first; j < last; ++j) {
                const uint16_t *in = band.get() + std::size_t(j) * rowValues;
                uint16_t *out = destination + std::size_t(y0 + j) * rowValues;
                switch (encoding) {
                case Encoding::AsIs:
                    encodeAsIs(in, out, std::size_t(width));
                    break;
                case Encoding::ProfileToSRGB:
                    conversion->convert(in, out, std::size_t(width));
                    break;
                case Encoding::PQ:
                    FQHDREncodeHalfPixelsToPQ16(in, std::size_t(width), out);
                    break;
                }
            }
        });
        // Developing fills the first 0.9 of the progress and leaves the rest for later steps: 512
        // of 1300 rows report about 0.35.
        if (progress)
            progress(std::min(double(y0 + rows) / double(height) * 0.9, 0.95));
        // With a plug-in these rows will still be overwritten, so they are not announced yet.
        if (rowsReady && !runsPlugin)
            rowsReady(y0 + rows);
    }
    // Freed before the plug-in runs, which needs a float frame of 16 bytes per pixel, to keep peak
    // memory down.
    band.reset();

    if (runsPlugin) {
        const QString error
            = runPlugin(*ofxIdentifier, ofxParams, ofxRender, destination, width, height);
        if (!error.isEmpty())
            return error;
        if (progress)
            progress(0.97);
        if (rowsReady)
            rowsReady(height);
    }
    return {};
}

} // namespace fq
