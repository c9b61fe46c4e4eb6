// The bridge's exported entry points: argument checks, result allocation and release.
#include "develop/rawbridge/RawBridge.h"

#include "develop/rawbridge/DecodePipeline.h"
#include "develop/rawbridge/MappedFile.h"
#include "develop/rawbridge/PreviewExtractor.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

using namespace fq::rawbridge;

namespace {

constexpr size_t kLengthHeader = sizeof(uint64_t);

// The allocation behind each returned record: the record first, so the caller's pointer is the
// block's, then what owns the pixels when they live inside the decoder's memory.
struct ResultBlock {
    RawBridgeImage record;
    std::shared_ptr<void> *owner; // null: the pixels were allocated with malloc
    void *mallocPixels; // the pixels when allocated with malloc, else null
};

// Hands a pixel block over to the result record, with whatever owns it; null on failure (the
// buffer, still owning the block, then releases it).
template <typename T>
RawBridgeImage *makeRecord(PixelBuffer<T> &buffer)
{
    auto *block = static_cast<ResultBlock *>(std::calloc(1, sizeof(ResultBlock)));
    if (block == nullptr)
        return nullptr;
    std::shared_ptr<void> owner;
    T *pixels = buffer.release(owner);
    if (owner) {
        try {
            block->owner = new std::shared_ptr<void>(std::move(owner));
        } catch (...) {
            std::free(block);
            return nullptr; // owner, still here, releases the pixels
        }
    } else {
        block->mallocPixels = pixels;
    }
    if constexpr (std::is_same_v<T, float>) {
        block->record.pixels = pixels;
        block->record.channels = 3;
    } else {
        block->record.rgba_half = pixels;
        block->record.channels = 4;
    }
    return &block->record;
}

RawBridgeImage *decodeRecord(const char *path, int32_t half, PixelLayout layout)
{
    if (!isValidPath(path))
        return nullptr;
    try {
        std::optional<DecodedImage> decoded = develop_worker(path, half != 0, layout);
        if (!decoded)
            return nullptr;
        const bool floats = layout == PixelLayout::RgbFloat;
        const int width = floats ? decoded->image.width : decoded->halves.width;
        const int height = floats ? decoded->image.height : decoded->halves.height;
        const size_t values = size_t(width) * size_t(height) * (floats ? 3 : 4);
        const size_t present
            = floats ? decoded->image.pixels.size() : decoded->halves.pixels.size();
        if (width <= 0 || height <= 0 || values == 0 || present != values)
            return nullptr;
        RawBridgeImage *record
            = floats ? makeRecord(decoded->image.pixels) : makeRecord(decoded->halves.pixels);
        if (record == nullptr)
            return nullptr;
        record->width = width;
        record->height = height;
        const ExifSummary &exif = decoded->exif;
        record->orientation = exif.orientation;
        record->iso = exif.iso;
        record->exposure_time = exif.exposureTime;
        record->f_number = exif.fNumber;
        record->focal_length = exif.focalLength;
        std::memcpy(record->wb_multipliers, decoded->wbMultipliers, sizeof record->wb_multipliers);
        std::memcpy(record->make, exif.make, sizeof record->make);
        std::memcpy(record->model, exif.model, sizeof record->model);
        return record;
    } catch (...) {
        // Nothing may cross the C boundary; an allocation failure is just a failed decode.
        return nullptr;
    }
}

} // namespace

extern "C" RawBridgeImage *rawbridge_decode(const char *path, int32_t half)
{
    return decodeRecord(path, half, PixelLayout::RgbFloat);
}

extern "C" RawBridgeImage *rawbridge_decode_rgba_half(const char *path, int32_t half)
{
    return decodeRecord(path, half, PixelLayout::RgbaHalf);
}

extern "C" void rawbridge_image_free(RawBridgeImage *image)
{
    if (image == nullptr)
        return;
    auto *block = reinterpret_cast<ResultBlock *>(image);
    if (block->owner != nullptr)
        delete block->owner;
    std::free(block->mallocPixels);
    std::free(block);
}

extern "C" uint8_t *rawbridge_extract_preview(const char *path, uint64_t *out_length)
{
    if (!isValidPath(path))
        return nullptr;
    try {
        const auto file = MappedFile::open(path);
        if (!file)
            return nullptr;
        const auto range = findEmbeddedPreview(file->data(), file->size());
        if (!range || range->length == 0 || range->length > SIZE_MAX - kLengthHeader)
            return nullptr;
        auto *block = static_cast<uint8_t *>(std::malloc(kLengthHeader + range->length));
        if (block == nullptr)
            return nullptr;
        const uint64_t length = range->length;
        std::memcpy(block, &length, kLengthHeader);
        std::memcpy(block + kLengthHeader, file->data() + range->offset, length);
        if (out_length != nullptr)
            *out_length = length;
        return block + kLengthHeader;
    } catch (...) {
        return nullptr;
    }
}

extern "C" void rawbridge_preview_free(uint8_t *bytes)
{
    if (bytes == nullptr)
        return;
    std::free(bytes - kLengthHeader);
}

extern "C" int32_t rawbridge_probe(const char *path)
{
    if (!isValidPath(path))
        return 0;
    try {
        return probeRawFile(path) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
