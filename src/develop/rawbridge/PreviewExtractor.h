// Finds the largest valid embedded JPEG preview in the bytes of a camera raw file without decoding
// any sensor data. The input is hostile: every offset and length read from it is checked with
// overflow-free 64-bit arithmetic before use, and the work is bounded on damaged files.
#pragma once

#include <cstdint>
#include <optional>

namespace fq::rawbridge {

struct JpegCheck {
    bool valid = false;
    uint64_t length = 0; // from the start position through the end-of-image marker
};

// Structure check of the JPEG stream starting at pos, reading at most len bytes and never beyond n.
// Lossless streams (the usual compression of raw sensor data) are never valid.
JpegCheck embedded_jpeg_is_valid(const uint8_t *bytes, uint64_t n, uint64_t pos, uint64_t len);

struct PreviewRange {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// Walks the TIFF directories (when the file is a classic TIFF container) for JPEG candidates and
// takes the largest valid one; otherwise, or when none is valid, scans for JPEG start markers.
std::optional<PreviewRange> findEmbeddedPreview(const uint8_t *bytes, uint64_t n);

// The marker scan alone (exposed for tests).
std::optional<PreviewRange> scanForJpegMarkers(const uint8_t *bytes, uint64_t n);

} // namespace fq::rawbridge
