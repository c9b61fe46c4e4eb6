// Reads an image file's property dictionary (pixel size, colour model, profile name, orientation,
// bit depth, EXIF, auxiliary EXIF, GPS and TIFF facts) from its headers only, never decoding pixels. Exiv2 reads EXIF and TIFF
// facts, LibRaw (open only, never unpacked) raw sizes and what Exiv2 lacks for raw files, libheif
// HEIF sizes and profiles, Qt's image readers the remaining formats' sizes, and LittleCMS names the
// embedded profile.
#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace fq {

// Keys of the property dictionary, spelled as the image-properties vocabulary the callers share.
namespace imageProperty {
inline constexpr auto PixelWidth = "PixelWidth";
inline constexpr auto PixelHeight = "PixelHeight";
inline constexpr auto ColorModel = "ColorModel";
inline constexpr auto ProfileName = "ProfileName";
inline constexpr auto Orientation = "Orientation";
inline constexpr auto ExifDictionary = "{Exif}";
inline constexpr auto TIFFDictionary = "{TIFF}";
inline constexpr auto GPSDictionary = "{GPS}";
inline constexpr auto ExifAuxDictionary = "{ExifAux}";
inline constexpr auto Depth = "Depth";

inline constexpr auto ExifISOSpeedRatings = "ISOSpeedRatings";
inline constexpr auto ExifFNumber = "FNumber";
inline constexpr auto ExifFocalLength = "FocalLength";
inline constexpr auto ExifLensModel = "LensModel";
inline constexpr auto ExifExposureTime = "ExposureTime";
inline constexpr auto ExifDateTimeOriginal = "DateTimeOriginal";
inline constexpr auto ExifDateTimeDigitized = "DateTimeDigitized";
inline constexpr auto ExifExposureBiasValue = "ExposureBiasValue";
inline constexpr auto ExifFocalLenIn35mmFilm = "FocalLenIn35mmFilm";
inline constexpr auto ExifAuxLensSerialNumber = "LensSerialNumber";

inline constexpr auto TIFFMake = "Make";
inline constexpr auto TIFFModel = "Model";
inline constexpr auto TIFFDateTime = "DateTime";
} // namespace imageProperty

// The properties of the file's first image, or nothing when no reader recognises the file.
// Pixel sizes are absent when the headers do not state them. Any thread.
[[nodiscard]] std::optional<QVariantMap> readImageProperties(const QString &path);

// The description of an ICC profile (English first), or nothing when it cannot be parsed.
[[nodiscard]] std::optional<QString> iccProfileDescription(const QByteArray &profile);

} // namespace fq
