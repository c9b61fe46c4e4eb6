// Badge inputs, label metrics and rating glyphs; see GridBadges.h.
#include "grid/GridBadges.h"

#include "grid/FQGridItem.h"
#include "develop/DevelopSettings.h"
#include "develop/XMPDevelopInputs.h"
#include "xmp/XMPMetadata.h"

#include <QtCore/QFileInfo>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>

namespace fq {

// Below 120 the name font and strip are fixed at 10 and 16; from there they grow with the cell. A
// width of 200 gives a name font of 13.6, a strip of 24.48 and a pill font of about 10.3, while at
// 120 the computed 8.16 is raised to 10.5.
GridLabelMetrics GridLabelMetrics::forCellWidth(double w)
{
    GridLabelMetrics m;
    const bool small = w < LabelMinCell;
    m.nameFont = small ? 10 : std::clamp(w * 0.068, 10.5, 16.0);
    // A NaN width fails every comparison, so it counts as not small and passes through the clamp
    // unchanged. It is replaced here, before the strip and pill sizes are derived from the font.
    if (std::isnan(m.nameFont))
        m.nameFont = 10.5;
    m.stripHeight = small ? 16 : m.nameFont * 1.8;
    m.pillFont = std::max(m.nameFont * 0.76, 8.0);
    m.pillHeight = m.pillFont * 1.38;
    m.baselineInset = m.stripHeight * 0.28;
    m.starRadius = std::clamp(w * 0.032, 4.5, 7.5);
    if (std::isnan(m.starRadius))
        m.starRadius = 4.5;
    return m;
}

// Six elements need five gaps, hence six pitches less one gap. For a width of 200 the radius is
// 5.6, the gap 4.2, the pitch 15.4 and the row 88.2 wide. Cells narrower than 110 get no row, so
// callers must handle the empty result.
std::optional<GridRatingRow> ratingRowLayout(const QRectF &cell, double stripHeight)
{
    const double w = cell.width();
    if (w < 110)
        return std::nullopt;
    const double radius = std::clamp(0.028 * w, 5.5, 9.0);
    const double gap = std::max(0.75 * radius, 3.0);
    const double pitch = 2 * radius + gap;
    const double width = 6 * pitch - gap;
    if (width > w - 10)
        return std::nullopt;
    return GridRatingRow { float(radius), float(pitch), float(cell.left() + 8),
        float(cell.bottom() - stripHeight - 13), float(width) };
}

// Ten corners 36 degrees apart alternate between the full radius and 0.45 of it. The first lies at
// -90 degrees, which points up because y grows downwards.
QPainterPath starPath(double cx, double cy, double radius)
{
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const double angle = i * M_PI / 5 - M_PI / 2;
        const double d = (i % 2 == 0) ? radius : 0.45 * radius;
        const QPointF p(cx + d * std::cos(angle), cy + d * std::sin(angle));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

// Uses the geometry from ratingRowLayout() unchanged, with row.y as the vertical centre. A rating
// of zero or less fills no star, and one above five fills them all. The painter's state is saved
// and restored, so the caller's pen, brush and hints survive.
void drawRatingRow(QPainter &painter, const GridRatingRow &row, qint64 rating)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double r = row.radius;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(0xBE000000));
    // The corner radius is half the backdrop's height, which makes its ends full half circles.
    painter.drawRoundedRect(QRectF(QPointF(row.x - 6, row.y - r - 5),
                                QPointF(row.x + row.width + 6, row.y + r + 5)),
        r + 5, r + 5);
    const double cx = row.x + r;
    // Projects the ring's radius onto both axes at 45 degrees, so the slash ends on the ring: for
    // r = 10 the ring is 8.2 and k about 5.8.
    const double k = 0.82 * 0.7071 * r;
    // The clear mark is brighter when there is no rating, showing it as the current choice.
    QPen clearPen(QColor::fromRgba(rating > 0 ? 0xFF969696 : 0xFFDCDCDC), std::max(0.2 * r, 1.1));
    painter.setPen(clearPen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(cx, row.y), 0.82 * r, 0.82 * r);
    painter.drawLine(QPointF(cx - k, row.y + k), QPointF(cx + k, row.y - k));
    for (int i = 1; i <= 5; ++i) {
        const QPainterPath star = starPath(row.x + r + i * row.pitch, row.y, r);
        if (i <= rating) {
            painter.fillPath(star, QColor::fromRgba(0xFFFFCC00));
        } else {
            painter.setPen(QPen(QColor::fromRgba(0xFF8C8C8C), std::max(0.16 * r, 1.0)));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(star);
        }
    }
    painter.restore();
}

namespace {

// Compares canonical paths, so two spellings of a path or a symbolic link and its target count as
// one file. This asks the file system on each call.
bool sameFile(const QString &a, const QString &b)
{
    const QString ra = QFileInfo(a).canonicalFilePath();
    const QString rb = QFileInfo(b).canonicalFilePath();
    // A side that cannot be resolved counts as different.
    return !ra.isEmpty() && !rb.isEmpty() && ra == rb;
}

} // namespace

bool aliasOriginShown(const FQGridItem &item, double cellWidth)
{
    // The string, folder and width tests come first, so the file system is asked only for aliases
    // that could show an inset.
    return !item.aliasOriginURL.isEmpty() && !item.isFolder && cellWidth >= 120
        && !sameFile(item.aliasOriginURL, item.url);
}

// Converts to RGB first, so colours given in another model work too. Fractions are cut off rather
// than rounded: a channel of 0.5 becomes 127.
std::uint32_t argbFromColor(const QColor &color)
{
    const QColor c = color.toRgb();
    return (std::uint32_t(c.alphaF() * 255) << 24) | (std::uint32_t(c.redF() * 255) << 16)
        | (std::uint32_t(c.greenF() * 255) << 8) | std::uint32_t(c.blueF() * 255);
}

std::uint32_t fileTypeColorForExtension(const QString &ext)
{
    struct Row {
        std::initializer_list<const char *> extensions;
        std::uint32_t colour;
    };
    static const Row table[] = {
        { { "jpg", "jpeg" }, 0xFF3B82F6 },
        { { "png" }, 0xFF6366F1 },
        { { "tif", "tiff" }, 0xFFA855F7 },
        { { "heic", "heif" }, 0xFF14B8A6 },
        { { "gif" }, 0xFF22C55E },
        { { "webp" }, 0xFFEC4899 },
        { { "jxl", "jp2" }, 0xFF06B6D4 },
        { { "bmp" }, 0xFF84CC16 },
        { { "svg", "ai", "eps" }, 0xFFEF4444 },
        { { "pdf" }, 0xFFDC2626 },
        { { "cr2", "cr3", "nef", "arw", "raf", "dng", "orf", "rw2", "pef", "srw", "kdc", "x3f" },
            0xFFF97316 },
    };
    for (const Row &row : table) {
        for (const char *e : row.extensions) {
            if (ext == QLatin1String(e))
                return row.colour;
        }
    }
    // Neutral grey for an extension not in the table, including an empty one.
    return 0xFF6B7280;
}

EditsMask editsMaskFromXMP(const std::optional<XMPMetadata> &xmp)
{
    if (!xmp)
        return {};
    // An absent switch counts as on, so an effect is ignored only when its switch is explicitly
    // false. Text must be both present and non-empty to count.
    auto on = [](const std::optional<bool> &flag) { return !flag || *flag; };
    auto filled = [](const std::optional<QString> &text) { return text && !text->isEmpty(); };
    std::uint64_t mask = 0;
    // Orientation is read outside the develop settings, so a sidecar with nothing but a rotation
    // still counts as edited. Cropping and straightening below set the same bit.
    if (xmp->tiffOrientation && *xmp->tiffOrientation != 1)
        mask |= 32;
    if (xmp->cameraRawSettings && xmp->cameraRawSettings->hasSettings) {
        const CameraRawSettings &s = *xmp->cameraRawSettings;
        const std::vector<double> values = developValuesFromSettings(s);
        // Tiny remainders around zero do not count as an edit: 0.00005 is ignored, 0.0001 is not.
        const bool valuesChanged =
            std::any_of(values.begin(), values.end(), [](double v) { return std::abs(v) >= 0.0001; });
        // Any one of these is enough for the bit: with all values at zero, a non-default profile
        // still sets it. Colour wheels and HSL curves count only while switched on.
        if (valuesChanged || !RawDevelopClipboard::isDefaultProfileName(s.cameraProfile)
            || (filled(s.fqColorWheels) && on(s.wheelsEnabled))
            || (filled(s.fqHSLCurves) && on(s.hslEnabled)))
            mask |= 1;
        if (s.printSimulation.value_or(false))
            mask |= 2;
        if (s.cmykSimulation.value_or(false))
            mask |= 4;
        if ((filled(s.lutPath) || filled(s.lutName)) && on(s.lutEnabled))
            mask |= 8;
        if (filled(s.ofxPlugin) && on(s.ofxEnabled))
            mask |= 16;
        if (s.hasCrop || (s.fqStraighten && std::abs(*s.fqStraighten) >= 0.01))
            mask |= 32;
        if (filled(s.fqCurve))
            mask |= 64;
    }
    return { mask, mask != 0 };
}

const QColor &systemLabelColor(int index)
{
    // The desktop palette has no named label colours; these are the program's own.
    static const QColor colours[] = { QColor(255, 59, 48), QColor(255, 204, 0), QColor(52, 199, 89),
        QColor(0, 122, 255), QColor(175, 82, 222) };
    // An index outside the table takes the nearest end, so 7 gives purple and -1 gives red.
    return colours[std::clamp(index, 0, 4)];
}

// The position in the name list is the index for systemLabelColor(), so both lists must keep the
// same order. "Blue" gives index 3; an unknown name gives no colour, and the caller picks its own
// fallback.
std::optional<QColor> labelColorForName(const std::optional<QString> &name)
{
    if (!name)
        return std::nullopt;
    const QString lower = name->toLower();
    static const char *names[] = { "red", "yellow", "green", "blue", "purple" };
    for (int i = 0; i < 5; ++i) {
        if (lower == QLatin1String(names[i]))
            return systemLabelColor(i);
    }
    if (lower == QLatin1String("violet"))
        return systemLabelColor(4);
    return std::nullopt;
}

} // namespace fq
