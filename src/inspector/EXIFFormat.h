// What the EXIF tab shows of an image's property dictionary: the pixel-size line, the five titled
// sections of formatted values and the flat list of every property. Pure functions of the
// dictionary, so the rules are tested without a view.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <optional>

namespace fq {

struct EXIFRow {
    QString key;
    QString value;
    bool operator==(const EXIFRow &) const = default;
};

struct EXIFSection {
    QString title;
    QString icon; // symbol name
    QList<EXIFRow> rows;
};

namespace exifFormat {

// "6000 × 4000 · 24.0 MP", or nothing without whole-number pixel sizes.
std::optional<QString> pixelSizeText(const QVariantMap &props);
// Camera, Exposure, Image, Date and GPS, in that order; sections without rows are left out.
QList<EXIFSection> sections(const QVariantMap &props);
// Every property, groups flattened one level as "{Group} · Key", sorted by code point.
QList<EXIFRow> allMetadataRows(const QVariantMap &props);

// Single value texts, exposed for their tests; nothing where the value has no sensible text
// (a zero, negative or non-finite exposure, a non-finite focal length).
std::optional<QString> shutterText(double seconds);
std::optional<QString> focalLengthText(double focal, std::optional<qint64> equivalent35);
QString orientationName(qint64 orientation);
// The natural text of a property value: numbers in plain decimal, lists and groups spelled out.
QString valueText(const QVariant &value);

} // namespace exifFormat
} // namespace fq
