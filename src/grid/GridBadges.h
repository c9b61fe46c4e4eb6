// The small marks painted over grid cells (badges, dots, rating glyphs, label corner), the label
// metrics they share with hit testing, and the functions that fill an item's badge inputs.
#pragma once

#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QPainterPath>

#include <cstdint>
#include <optional>

class QPainter;

namespace fq {

struct XMPMetadata;
struct FQGridItem;

// Sizes of a cell's label strip, name font, type pill and rating stars by cell width; drawing and
// hit testing use the same values.
struct GridLabelMetrics {
    static constexpr double LabelMinCell = 120;
    double nameFont = 0;
    double stripHeight = 0;
    double pillFont = 0;
    double pillHeight = 0;
    double baselineInset = 0;
    double starRadius = 0;

    static GridLabelMetrics forCellWidth(double width);
};

// The hover rating row of one cell: element 0 clears the rating, 1 to 5 are the stars; element e
// is centred at (x + radius + e × pitch, y).
struct GridRatingRow {
    float radius = 0;
    float pitch = 0;
    float x = 0;
    float y = 0;
    float width = 0;
};

std::optional<GridRatingRow> ratingRowLayout(const QRectF &cell, double stripHeight);
QPainterPath starPath(double cx, double cy, double radius);
void drawRatingRow(QPainter &painter, const GridRatingRow &row, qint64 rating);

// An alias shows its origin's inset when the cell is wide enough and the origin is another file.
bool aliasOriginShown(const FQGridItem &item, double cellWidth);

std::uint32_t argbFromColor(const QColor &color);
// ARGB of the type label for a lower-case extension (exact match: "DNG" is not "dng").
std::uint32_t fileTypeColorForExtension(const QString &extension);

struct EditsMask {
    std::uint64_t mask = 0;
    bool hasEdits = false;
};
// The kinds of develop edits a sidecar carries: 1 values, profile or grading; 2 print simulation;
// 4 CMYK simulation; 8 lookup table; 16 plug-in; 32 crop, straighten or orientation; 64 tone curve.
EditsMask editsMaskFromXMP(const std::optional<XMPMetadata> &xmp);

// The colour of a label name ("red" … "purple", "violet" is purple), in any case; none otherwise.
std::optional<QColor> labelColorForName(const std::optional<QString> &name);
// The five label colours, in the order red, yellow, green, blue, purple.
const QColor &systemLabelColor(int index);

} // namespace fq
