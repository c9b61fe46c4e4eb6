// The develop core's orientation callback slot: how the core learns, for a file path, the EXIF
// orientation it orients thumbnails and levels by. Set once at launch.
#pragma once

#include <cstdint>

namespace fq {

using OrientationCallback = int32_t (*)(const char *utf8Path);

// Stores the process-wide callback (null clears it).
void setOrientationCallback(OrientationCallback callback);

// The core's lookup: 1 for a null path, without a callback or when the callback answers a value
// outside 1...8; otherwise the callback's answer.
int32_t developOrientationForPath(const char *utf8Path);

} // namespace fq
