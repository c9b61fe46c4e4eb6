// The facts of one image file that the browser shows, filters and sorts by, with the classifiers
// that turn them into the filter panel's categories.
#pragma once

#include "xmp/XMPOrientation.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace fq {

struct ImageEXIFMetadata {
    qint64 width = 0; // as stored, before orientation
    qint64 height = 0;
    std::optional<QString> colorSpace; // colour model: "RGB", "Gray", "CMYK", "Lab"
    std::optional<QString> colorProfile; // embedded profile's name; "sRGB" when none
    qint64 orientation = 1; // EXIF orientation 1…8
    std::optional<QDateTime> dateCreated; // file creation date
    std::optional<QDateTime> dateModified; // file modification date
    std::optional<QDateTime>
        captureDate; // DateTimeOriginal, else DateTimeDigitized, else TIFF DateTime
    QString fileType; // path extension in upper case
    qint64 fileSize = 0; // bytes; 0 without file attributes
    std::optional<QString> cameraMake;
    std::optional<QString> cameraModel;
    std::optional<QString> lens;
    std::optional<qint64> iso;
    std::optional<double> aperture; // f-number
    std::optional<QString> shutterSpeed; // "1/250", "2.0s"
    std::optional<double> focalLength; // millimetres

    // "Landscape", "Portrait", "Square" or "Unknown" for the size oriented by the sidecar's
    // orientation, else by the file's own.
    [[nodiscard]] QString orientationCategory(
        const std::optional<XMPOrientation> &sidecarOrientation) const;
    // aspectRatioName of the oriented size.
    [[nodiscard]] QString aspectRatioLabel(
        const std::optional<XMPOrientation> &sidecarOrientation) const;
    // "RGB", "CMYK", "Grayscale", "Lab" or "No Color Mode".
    [[nodiscard]] QString colorModelCategory() const;

    bool operator==(const ImageEXIFMetadata &) const = default;
};

// The aspect-ratio name of a size: a common ratio ("3:2", "16:9"), the reduced fraction when both
// terms are at most 99, else the ratio as "%.2f:1"; "Invalid" for an empty size.
[[nodiscard]] QString aspectRatioName(qint64 width, qint64 height);

// The shutter-speed display text of an exposure time in seconds ("1/250", "2.0s").
[[nodiscard]] QString shutterSpeedText(double exposureTime);

} // namespace fq
