// The editor's vectorscope; see RawVectorscope.h.
#include "editor/RawVectorscope.h"

#include "develop/core/DevelopExecution.h"
#include "develop/core/Geometry.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fq {

namespace {

// Plots an image's pixels by chroma on a square chart, with opacity showing how many land in each
// cell. FQScopeImage develops the source to 8-bit RGBA and hands it to FQRenderVectorscope, which
// adds the pixels into four float planes, blurs them and writes RGBA bytes. The planes share one
// cell index, and a cell's colour is its colour sum divided by its weight, so they must be filled
// and blurred alike.
constexpr int N = kVectorscopeSide;
// The chroma radius of magenta, the largest in the RGB cube.
constexpr double kChromaRadius = 1.1913178;

// Two passes of (1/4, 1/2, 1/4) along rows, then columns, edges clamped.
void blur(std::vector<float> &plane, std::vector<float> &scratch)
{
    // Rows go into scratch and columns come back, so each pass ends in plane; both need N × N
    // cells. The weights add up to 1, and at the edge the border cell counts twice: x = 0 keeps
    // 0.75 of itself and takes 0.25 from its right neighbour.
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x) {
                const float *row = plane.data() + std::size_t(y) * N;
                scratch[std::size_t(y) * N + x] = 0.25f * row[std::max(x - 1, 0)] + 0.5f * row[x]
                    + 0.25f * row[std::min(x + 1, N - 1)];
            }
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x)
                plane[std::size_t(y) * N + x]
                    = 0.25f * scratch[std::size_t(std::max(y - 1, 0)) * N + x]
                    + 0.5f * scratch[std::size_t(y) * N + x]
                    + 0.25f * scratch[std::size_t(std::min(y + 1, N - 1)) * N + x];
    }
}

} // namespace

bool FQRenderVectorscope(const uint8_t *pixels, std::size_t byteCount, int width, int height,
    std::size_t bytesPerRow, QByteArray &out)
{
    // Set before the checks, so a rejected input still leaves a full-size transparent chart.
    out = QByteArray(kVectorscopeBytes, '\0');
    // The last row needs no padding: 10 × 3 pixels with 64 bytes per row need 2 · 64 + 40 = 168
    // bytes.
    if (width < 1 || height < 1 || !pixels || bytesPerRow < std::size_t(width) * 4
        || byteCount < std::size_t(height - 1) * bytesPerRow + std::size_t(width) * 4)
        return false;
    const std::size_t cells = std::size_t(N) * N;
    std::vector<float> red(cells), green(cells), blue(cells), weight(cells), scratch(cells);
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = pixels + std::size_t(y) * bytesPerRow;
        for (int x = 0; x < width; ++x) {
            const float R = row[x * 4] * 0.003921569f, G = row[x * 4 + 1] * 0.003921569f,
                        B = row[x * 4 + 2] * 0.003921569f;
            const double Y = 0.2126 * R + 0.7152 * G + 0.0722 * B;
            // Rec. 709 colour differences, doubled to span -1 to 1 and divided by magenta's
            // radius, so magenta lands on the rim.
            double u = 2 * (B - Y) / 1.8556 / kChromaRadius;
            double v = 2 * (R - Y) / 1.5748 / kChromaRadius;
            const double radius = std::sqrt(u * u + v * v);
            // Rounding can push a colour just past the rim; pulling it back keeps the position
            // within 0 to 255.
            if (radius > 1) {
                u /= radius;
                v /= radius;
            }
            // v is flipped because rows count downward. A neutral grey lands at 127.5 on both axes
            // and is shared equally by four cells, 0.25 each.
            const double px = 127.5 * u + 127.5, py = 127.5 - 127.5 * v;
            const int x0 = int(px), y0 = int(py);
            const double fx = px - x0, fy = py - y0;
            const int xs[2] = { std::min(x0, N - 1), std::min(x0 + 1, N - 1) };
            const int ys[2] = { std::min(y0, N - 1), std::min(y0 + 1, N - 1) };
            const double weights[2][2]
                = { { (1 - fy) * (1 - fx), (1 - fy) * fx }, { fy * (1 - fx), fy * fx } };
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) {
                    const float w = float(weights[j][i]);
                    if (w <= 0)
                        continue;
                    const std::size_t cell = std::size_t(ys[j]) * N + std::size_t(xs[i]);
                    red[cell] += R * w;
                    green[cell] += G * w;
                    blue[cell] += B * w;
                    weight[cell] += w;
                }
        }
    }
    for (std::vector<float> *plane : { &red, &green, &blue, &weight })
        blur(*plane, scratch);
    const float m = *std::max_element(weight.begin(), weight.end());
    if (m <= 0)
        return true;
    // Logarithmic, so sparse colours stay visible beside a dense peak. With m = 99, a cell of
    // weight 9 gives ln 10 / ln 100 = 0.5, and 0.5^0.7 makes an alpha of 157.
    const double g = std::log(1 + double(m));
    auto *bytes = reinterpret_cast<uint8_t *>(out.data());
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            const std::size_t cell = std::size_t(y) * N + x;
            const float w = weight[cell];
            if (w <= 1e-4f)
                continue;
            uint8_t *p = bytes + cell * 4;
            p[3] = uint8_t(std::lround(255 * std::pow(std::clamp(std::log(1 + double(w)) / g, 0.0, 1.0), 0.7)));
            double mean[3] = { red[cell] / w, green[cell] / w, blue[cell] / w };
            // Scales the mean so its largest channel is 1: (0.4, 0.2, 0.1) becomes (1, 0.5, 0.25).
            // Near-black cells skip the division and get 0.
            const double c = std::max({ mean[0], mean[1], mean[2] });
            for (double &component : mean)
                component = c > 1e-4 ? component / c : 0;
            const double cx = (x - 127.5) / 127.5, cy = (127.5 - y) / 127.5;
            // Fades towards white at the centre, reaching full colour at a radius of about 0.168.
            // At s = 0.5 a component of 0.5 becomes 0.75, stored as 191.
            const double s = std::min(5.9565887 * std::sqrt(cx * cx + cy * cy), 1.0);
            for (int k = 0; k < 3; ++k)
                p[k] = uint8_t(std::lround(255 * std::min(1 + s * (mean[k] - 1), 1.0)));
        }
    return true;
}

bool FQScopeImage(
    const FQImage &source, const FQAdjustValues &values, bool preserveHighlights, QByteArray &out)
{
    // Stays empty when there is no source or developing fails, unlike the blank chart from a
    // rejected buffer.
    out.clear();
    if (!source)
        return false;
    DevelopedPixels halves;
    int32_t w = 0, h = 0;
    if (!FQDevelopToHalfPixels(source, values, preserveHighlights, halves, w, h))
        return false;
    std::vector<uint8_t> rgba(std::size_t(w) * std::size_t(h) * 4);
    // A row width of 0 turns the dither off: plain rounding.
    FQHalfToRGBA8Dithered(halves.data(), std::size_t(w) * std::size_t(h), rgba.data(), 0);
    return FQRenderVectorscope(rgba.data(), rgba.size(), w, h, std::size_t(w) * 4, out);
}

} // namespace fq
