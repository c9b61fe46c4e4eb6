// Curve, colour-wheel and HSL tables.
#include "develop/core/DevelopTables.h"

#include "develop/core/HalfFloat.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fq {

// Turns control points and flat number lists into tables the develop program can sample. Two
// interpolators do the work: a plain Hermite curve for tone, and a monotone cubic for HSL that
// cleans its points first. Both end in tableImage, which clamps values and writes them as
// half-float pixels. For HSL, FQHSLCurveSamples splits the flat list into curves and fills the
// samples, and the same buffer then goes to FQHSLCurvesLUTImage. Nothing is shared between calls.
float FQEvaluateToneCurve(const float *xs, const float *ys, int n, float x)
{
    if (!xs || !ys || n < 2)
        return x;
    if (x <= xs[0])
        return ys[0];
    if (x >= xs[n - 1])
        return ys[n - 1];
    int i = 0;
    // Stops at the last segment, so i + 1 stays a valid index. An x equal to a knot takes the
    // segment that ends there, with t = 1.
    while (i < n - 2 && !(x <= xs[i + 1]))
        ++i;
    const float h = std::max(xs[i + 1] - xs[i], 1e-5f);
    const float t = (x - xs[i]) / h;
    // Inner tangents span both neighbours, end tangents only their own segment; the 1e-5 floor
    // keeps repeated x values from dividing by zero. For (0,0), (0.5,0.7), (1,1) at x = 0.25: h =
    // 0.5, t = 0.5, m0 = 1.4, m1 = 1, giving 0.0875 + 0.35 - 0.0625 = 0.375.
    const float m0 = i > 0 ? (ys[i + 1] - ys[i - 1]) / std::max(xs[i + 1] - xs[i - 1], 1e-5f)
                           : (ys[1] - ys[0]) / h;
    const float m1 = i < n - 2 ? (ys[i + 2] - ys[i]) / std::max(xs[i + 2] - xs[i], 1e-5f)
                               : (ys[n - 1] - ys[n - 2]) / h;
    const float t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * ys[i] + (t3 - 2 * t2 + t) * h * m0
        + (-2 * t3 + 3 * t2) * ys[i + 1] + (t3 - t2) * h * m1;
}

namespace {

FQImage tableImage(int width, int height, const float *values)
{
    auto image = HalfImage::create(width, height);
    if (!image)
        return nullptr;
    for (int y = 0; y < height; ++y) {
        uint16_t *row = image->mutableRow(y);
        for (int x = 0; x < width; ++x) {
            const uint16_t h
                = FQFloatToHalf(std::clamp(values[std::size_t(y) * width + x], 0.0f, 1.0f));
            uint16_t *p = row + std::size_t(x) * 4;
            p[0] = p[1] = p[2] = h;
            p[3] = kHalfOne;
        }
    }
    return image;
}

} // namespace

FQImage FQCurveLUTImage(const float *xs, const float *ys, int n)
{
    if (!xs || !ys || n < 2)
        return nullptr;
    std::vector<float> values(kCurveTableWidth);
    // Dividing by 1023, the width less one, puts the last entry at exactly x = 1; the two
    // constants must change together.
    for (int u = 0; u < kCurveTableWidth; ++u)
        values[u] = FQEvaluateToneCurve(xs, ys, n, float(u) / 1023.0f);
    return tableImage(kCurveTableWidth, 1, values.data());
}

void FQColorWheelsFromArray(const float *values, int count, FQColorWheels &wheels)
{
    // Reset first, so that an absent list leaves the record's own defaults and nothing from an
    // earlier use.
    wheels = FQColorWheels();
    if (!values || count <= 0)
        return;
    // A short list is accepted: a missing or non-finite entry takes its fallback. The finite test
    // has to come before the clamp, which would let NaN through.
    const auto read = [&](int index, float fallback) {
        return (index < count && std::isfinite(values[index])) ? values[index] : fallback;
    };
    for (int w = 0; w < 4; ++w) {
        wheels.x[w] = std::clamp(read(w, 0.0f), -1.0f, 1.0f);
        wheels.y[w] = std::clamp(read(4 + w, 0.0f), -1.0f, 1.0f);
        wheels.luma[w] = std::clamp(read(8 + w, 0.0f), -2.0f, 2.0f);
        wheels.sat[w] = std::clamp(read(12 + w, 1.0f), 0.0f, 4.0f);
    }
    const float ranges[3] = { 0.12f, 0.22f, 0.22f };
    for (int k = 0; k < 3; ++k)
        wheels.range[k] = std::clamp(read(16 + k, ranges[k]), 0.05f, 0.45f);
}

void FQColorWheelsToArray(const FQColorWheels &wheels, float *values)
{
    if (!values)
        return;
    // Same layout as the reader: wheel 2 sits at 2, 6, 10 and 14, and the ranges at 16 to 18. The
    // caller's array needs room for 19 floats.
    for (int w = 0; w < 4; ++w) {
        values[w] = wheels.x[w];
        values[4 + w] = wheels.y[w];
        values[8 + w] = wheels.luma[w];
        values[12 + w] = wheels.sat[w];
    }
    for (int k = 0; k < 3; ++k)
        values[16 + k] = wheels.range[k];
}

void FQHSLCurveToSamples(
    const float *xs, const float *ys, int n, bool periodic, float *samples, int sampleCount)
{
    if (!samples || sampleCount <= 0)
        return;
    // The neutral 0.5 goes in first, so each early return below leaves a valid flat curve.
    std::fill(samples, samples + sampleCount, 0.5f);
    if (!xs || !ys || n <= 0)
        return;
    struct Point {
        double x, y;
    };
    std::vector<Point> points;
    for (int i = 0; i < n; ++i) {
        if (std::isfinite(xs[i]) && std::isfinite(ys[i]))
            points.push_back(
                { std::clamp(double(xs[i]), 0.0, 1.0), std::clamp(double(ys[i]), 0.0, 1.0) });
    }
    std::stable_sort(
        points.begin(), points.end(), [](const Point &a, const Point &b) { return a.x < b.x; });
    std::vector<Point> kept;
    // A point within 1/512 of the last one kept is dropped: of 0.500, 0.501 and 0.503 the middle
    // one goes. The stable sort makes the first given point win among equal x values.
    for (const Point &p : points) {
        if (kept.empty() || p.x > kept.back().x + 0.001953125)
            kept.push_back(p);
    }
    std::vector<Point> knots;
    if (periodic) {
        // Copies one period to either side give the points near 0 and 1 their real neighbours
        // across the wrap, so slope and value carry over.
        for (double offset : { -1.0, 0.0, 1.0 }) {
            for (const Point &p : kept)
                knots.push_back({ p.x + offset, p.y });
        }
    } else if (!kept.empty()) {
        if (kept.front().x > 0)
            knots.push_back({ 0.0, kept.front().y });
        knots.insert(knots.end(), kept.begin(), kept.end());
        if (kept.back().x < 1)
            knots.push_back({ 1.0, kept.back().y });
    }
    if (knots.empty())
        return;
    if (knots.size() == 1) {
        std::fill(samples, samples + sampleCount, float(std::clamp(knots[0].y, 0.0, 1.0)));
        return;
    }
    const std::size_t count = knots.size();
    const std::size_t segments = count - 1;
    std::vector<double> h(segments), delta(segments), m(count);
    for (std::size_t k = 0; k < segments; ++k) {
        h[k] = std::max(knots[k + 1].x - knots[k].x, 1e-6);
        delta[k] = (knots[k + 1].y - knots[k].y) / h[k];
    }
    m[0] = delta[0];
    m[count - 1] = delta[segments - 1];
    // A knot where the slope changes sign or is flat gets a zero tangent, so the curve cannot
    // bulge past a peak or dip.
    for (std::size_t k = 1; k < count - 1; ++k)
        m[k] = delta[k - 1] * delta[k] <= 0 ? 0.0 : (delta[k - 1] + delta[k]) / 2;
    for (std::size_t k = 0; k < segments; ++k) {
        if (std::fabs(delta[k]) < 1e-12) {
            m[k] = m[k + 1] = 0;
            continue;
        }
        const double alpha = m[k] / delta[k], beta = m[k + 1] / delta[k];
        const double sum = alpha * alpha + beta * beta;
        // Keeps the segment monotone by shrinking both tangents together. With delta 1 and
        // tangents 1 and 5 the sum is 26, tau is about 0.588, and they become about 0.59 and 2.94.
        if (sum > 9) {
            const double tau = 3 / std::sqrt(sum);
            m[k] = tau * alpha * delta[k];
            m[k + 1] = tau * beta * delta[k];
        }
    }
    for (int j = 0; j < sampleCount; ++j) {
        const double x = sampleCount > 1 ? double(j) / double(sampleCount - 1) : 0.0;
        double y;
        if (x <= knots.front().x) {
            y = knots.front().y;
        } else if (x >= knots.back().x) {
            y = knots.back().y;
        } else {
            std::size_t k = 0;
            while (k < segments - 1 && !(x <= knots[k + 1].x))
                ++k;
            const double t = (x - knots[k].x) / h[k];
            y = (1 + 2 * t) * (1 - t) * (1 - t) * knots[k].y + t * (1 - t) * (1 - t) * h[k] * m[k]
                + t * t * (3 - 2 * t) * knots[k + 1].y + t * t * (t - 1) * h[k] * m[k + 1];
        }
        samples[j] = float(std::clamp(y, 0.0, 1.0));
    }
}

bool FQHSLCurveSamples(const float *values, int count, float *samples)
{
    if (!samples)
        return false;
    std::fill(samples, samples + kHSLCurveCount * kCurveTableWidth, 0.5f);
    if (!values || count <= 0)
        return false;
    int j = 0;
    for (int curve = 0; curve < kHSLCurveCount && j < count; ++curve) {
        const float declared = values[j];
        const int n = std::isfinite(declared)
            ? int(std::lround(std::clamp(declared, 0.0f, float(count))))
            : 0;
        // The declared point count is cut to the pairs really present: a list of 5 numbers that
        // declares 3 points yields (5 - 0 - 1) / 2 = 2. Curves the list never reaches stay at 0.5.
        const int available = (count - j - 1) / 2;
        const int m = std::min(n, available);
        std::vector<float> xs(std::size_t(std::max(m, 0))), ys(std::size_t(std::max(m, 0)));
        for (int k = 0; k < m; ++k) {
            xs[k] = values[j + 1 + 2 * k];
            ys[k] = values[j + 2 + 2 * k];
        }
        FQHSLCurveToSamples(
            xs.data(), ys.data(), m, curve < 3, samples + std::size_t(curve) * kCurveTableWidth);
        j += 2 * m + 1;
    }
    for (int i = 0; i < kHSLCurveCount * kCurveTableWidth; ++i) {
        if (std::fabs(samples[i] - 0.5f) > 5e-4f)
            return true;
    }
    return false;
}

FQImage FQHSLCurvesLUTImage(const float *samples)
{
    if (!samples)
        return nullptr;
    return tableImage(kCurveTableWidth, kHSLCurveCount, samples);
}

} // namespace fq
