// The bridge's exported entry points: argument checks, result allocation and release.
#include "develop/rawbridge/RawBridge.h"

#include "develop/rawbridge/DecodePipeline.h"
#include "develop/rawbridge/MappedFile.h"
#include "develop/rawbridge/PreviewExtractor.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

using namespace fq::rawbridge;

namespace {

constexpr size_t kLengthHeader = sizeof(uint64_t);

// The allocation behind each returned record: the record first, so the caller's pointer is the
// block's, then what owns the pixels when they live inside the decoder's memory.
struct ResultBlock {
    RawBridgeImage record;
    std::shared_ptr<void> *owner; // null: the pixels were allocated with malloc
};

} // namespace

extern "C" RawBridgeImage *rawbridge_decode(const char *path, int32_t half)
{
    if (!isValidPath(path))
        return nullptr;
    try {
        std::optional<DecodedImage> decoded = develop_worker(path, half != 0);
        if (!decoded)
            return nullptr;
        RgbImage &image = decoded->image;
        const size_t floats
            = static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3;
        if (floats == 0 || image.pixels.size() != floats)
            return nullptr;
        auto *block = static_cast<ResultBlock *>(std::calloc(1, sizeof(ResultBlock)));
        if (block == nullptr)
            return nullptr;
        // The pixel block changes hands here, with whatever owns it.
        std::shared_ptr<void> owner;
        float *pixels = image.pixels.release(owner);
        if (owner) {
            try {
                block->owner = new std::shared_ptr<void>(std::move(owner));
            } catch (...) {
                std::free(block);
                return nullptr; // owner, still here, releases the pixels
            }
        }
        RawBridgeImage *record = &block->record;
        record->pixels = pixels;
        record->width = image.width;
        record->height = image.height;
        record->channels = 3;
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

extern "C" void rawbridge_image_free(RawBridgeImage *image)
{
    if (image == nullptr)
        return;
    auto *block = reinterpret_cast<ResultBlock *>(image);
    const int64_t count = int64_t(image->width) * int64_t(image->height) * int64_t(image->channels);
    if (block->owner != nullptr)
        delete block->owner;
    else if (image->pixels != nullptr && count != 0)
        std::free(image->pixels);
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
