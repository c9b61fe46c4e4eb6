// The develop settings of a sidecar file dropped from outside (on the grid or on an editor): read
// with a size cap from a regular file only, parsed by the program's XMP parser.
#pragma once

#include "xmp/CameraRawSettings.h"

#include <QtCore/QString>

#include <optional>

namespace fq {

// A sidecar is a few kilobytes; anything far larger is not one.
inline constexpr qint64 maximumDroppedSidecarBytes = 8 * 1024 * 1024;

// Blocking file read: call off the main thread. The camera-raw settings when the file is a
// readable XMP packet that speaks the camera-raw namespace; none for anything else.
std::optional<CameraRawSettings> readDroppedDevelopSettings(const QString &path);

} // namespace fq
