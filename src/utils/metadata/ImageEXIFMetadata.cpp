// Classifiers of an image's facts; see ImageEXIFMetadata.h.
#include "utils/metadata/ImageEXIFMetadata.h"

#include "platform/text/CLocaleText.h"

#include <array>
#include <cmath>
#include <numeric>
#include <utility>

namespace fq {
namespace {

// Turns an image's stored size, orientation, colour model and exposure time into short texts for
// display and filtering. The orientation and aspect-ratio categories both take their size from
// orientedSize, so they agree about a rotated image. aspectRatioName tries a table of common
// ratios, then a reduced fraction, then a decimal ratio. No state is kept between calls.
struct NamedRatio {
    double ratio;
    const char *name;
};

// Order matters: the first entry within tolerance wins, even when a later one is closer.
constexpr std::array<NamedRatio, 12> kAspectRatios { {
    { 1.0, "1:1" },
    { 1.25, "5:4" },
    { 1.33, "4:3" },
    { 1.5, "3:2" },
    { 1.6, "16:10" },
    { 1.67, "5:3" },
    { 1.78, "16:9" },
    { 2.0, "2:1" },
    { 2.33, "21:9" },
    { 2.35, "2.35:1" },
    { 2.39, "2.39:1" },
    { 3.0, "3:1" },
} };

// An absolute distance, compared strictly: 1295 by 1000 is 1.295, within 0.05 of 1.25, so it is
// named "5:4" before "4:3" is tried.
constexpr double kAspectTolerance = 0.05;
constexpr qint64 kLargestFractionTerm = 99;

std::pair<qint64, qint64> orientedSize(
    const ImageEXIFMetadata &m, const std::optional<XMPOrientation> &sidecar)
{
    // The sidecar's turns replace the file's and are not added to them. An odd count swaps the
    // sides: one turn makes 4000 by 3000 into 3000 by 4000.
    const int turns = sidecar ? sidecar->quarterTurnsCW
                              : XMPOrientation::fromEXIFValue(int(m.orientation)).quarterTurnsCW;
    if (turns % 2 != 0)
        return { m.height, m.width };
    return { m.width, m.height };
}

} // namespace

QString ImageEXIFMetadata::orientationCategory(
    const std::optional<XMPOrientation> &sidecarOrientation) const
{
    const auto [w, h] = orientedSize(*this, sidecarOrientation);
    // Tested first, or a size of 0 by 0 would count as square.
    if (w <= 0 || h <= 0)
        return QStringLiteral("Unknown");
    if (w > h)
        return QStringLiteral("Landscape");
    if (w < h)
        return QStringLiteral("Portrait");
    return QStringLiteral("Square");
}

QString ImageEXIFMetadata::aspectRatioLabel(
    const std::optional<XMPOrientation> &sidecarOrientation) const
{
    const auto [w, h] = orientedSize(*this, sidecarOrientation);
    return aspectRatioName(w, h);
}

QString ImageEXIFMetadata::colorModelCategory() const
{
    if (!colorSpace)
        return QStringLiteral("No Color Mode");
    const QString &s = *colorSpace;
    // Case-sensitive substring tests, so "sRGB" counts as RGB too.
    if (s.contains(u"RGB"))
        return QStringLiteral("RGB");
    if (s.contains(u"CMYK"))
        return QStringLiteral("CMYK");
    if (s.contains(u"Gray") || s.contains(u"Grey"))
        return QStringLiteral("Grayscale");
    if (s.contains(u"Lab"))
        return QStringLiteral("Lab");
    return QStringLiteral("No Color Mode");
}

QString aspectRatioName(qint64 width, qint64 height)
{
    if (width < 1 || height < 1)
        return QStringLiteral("Invalid");
    const double ratio = double(width) / double(height);
    for (const NamedRatio &entry : kAspectRatios) {
        if (std::abs(ratio - entry.ratio) < kAspectTolerance)
            return QString::fromLatin1(entry.name);
    }
    // Both sides are at least 1 here, so the divisor is never 0. 1700 by 400 gives "17:4"; 1001 by
    // 250 has no common divisor and becomes "4.00:1".
    const qint64 divisor = std::gcd(width, height);
    const qint64 w = width / divisor;
    const qint64 h = height / divisor;
    if (w <= kLargestFractionTerm && h <= kLargestFractionTerm)
        return text::formatInteger(w) + u':' + text::formatInteger(h);
    return text::formatFixed(ratio, 2) + QStringLiteral(":1");
}

QString shutterSpeedText(double exposureTime)
{
    // The time must be above 0, since it becomes a divisor; readMetadata tests that before
    // calling. 0.004 gives "1/250".
    if (exposureTime >= 1.0)
        return text::formatFixed(exposureTime, 1) + u's';
    return QStringLiteral("1/") + text::formatFixed(1.0 / exposureTime, 0);
}

} // namespace fq
