// The raw decoding bridge's flat interface: plain functions with unmangled names over plain
// values, so callers share no type with the decoder beyond the one record below.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One decoded image. Linear light with sRGB primaries, 1.0 = the camera's white level, never
// negative; values above 1.0 are highlight detail. The pixels are already upright.
typedef struct RawBridgeImage {
    int32_t width;
    int32_t height;
    int32_t channels; // 3 (pixels), or 4 (rgba_half)
    float *pixels; // width * height * 3 floats, RGB interleaved, rows top-down, no gaps; null from
                   // rawbridge_decode_rgba_half
    uint32_t orientation; // EXIF orientation code of the file (1 when absent or 0); informational
    float iso; // 0 when unknown
    float exposure_time; // seconds, 0 when unknown
    float f_number; // 0 when unknown
    float focal_length; // millimetres, 0 when unknown
    float wb_multipliers[3]; // as-shot R, G, B multipliers; 1, 1, 1 when unknown
    char make[64]; // NUL-terminated UTF-8, zero-filled
    char model[64];
    // rawbridge_decode_rgba_half only, else null: width * height * 4 IEEE binary16 values, RGBA
    // interleaved with alpha 1.0, rows top-down, no gaps; the same values as the floats of
    // rawbridge_decode, each rounded to nearest (ties away from zero).
    uint16_t *rgba_half;
} RawBridgeImage;

// Decodes a camera raw file; any non-zero half asks for each side halved. Null on any failure
// (null, empty or non-UTF-8 path included). Release the result with rawbridge_image_free.
RawBridgeImage *rawbridge_decode(const char *path, int32_t half);

// As rawbridge_decode, with the pixels as half-float RGBA (rgba_half): the develop core's own
// layout, which a full-size decode writes over the decoder's buffer instead of beside it.
RawBridgeImage *rawbridge_decode_rgba_half(const char *path, int32_t half);

// Frees a result of rawbridge_decode or rawbridge_decode_rgba_half; null is ignored.
void rawbridge_image_free(RawBridgeImage *image);

// Returns the largest valid embedded JPEG preview of a raw file, or null. The 8 bytes before the
// returned pointer hold its length (native order); out_length, when given, receives it too and is
// left untouched on failure. Release the result with rawbridge_preview_free.
uint8_t *rawbridge_extract_preview(const char *path, uint64_t *out_length);

// Frees a result of rawbridge_extract_preview; null is ignored.
void rawbridge_preview_free(uint8_t *bytes);

// 1 when the file can be mapped and the decoder recognises it, else 0.
int32_t rawbridge_probe(const char *path);

#ifdef __cplusplus
}
#endif
