// A memory stream for LibRaw that notices reads past the end of the file.
#pragma once

#include <libraw.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace fq::rawbridge {

// LibRaw's loaders fill whatever they cannot read with zeros (or, for tiled lossless JPEG, stop
// at the first tile they cannot start) and still report success, so a copy cut short inside its
// image data would decode as partly or wholly black. While armed, this stream counts the bytes
// asked for beyond the end of the buffer, and a seek to the end or past it (where a tile or strip
// that was cut off would start) counts as a miss of its own. DNG loaders read exactly the tiles
// and strips the file names, so for a DNG any miss fails the decode; some other formats' loaders
// read whole blocks that may run past the end of a sound file, so they are allowed a block.
class CheckedStream : public LibRaw_buffer_datastream
{
public:
    CheckedStream(const uint8_t *data, size_t size);

    // Counting starts here: the parser's probing reads before unpacking may legitimately run off
    // the end. From here on the pages a read leaves a block behind it are given back to the
    // system too: the loaders read the image data front to back, and the file's pages would
    // otherwise be resident beside the sensor buffer they fill. A page read again is mapped anew
    // from the file, as it was.
    void arm() { m_armed.store(true, std::memory_order_relaxed); }
    // True when the armed reads missed any byte (exact), or more than a loader's read block.
    bool overran(bool exact) const
    {
        const uint64_t missing = m_missing.load(std::memory_order_relaxed);
        return exact ? missing > 0 : missing > kReadBlock;
    }

    // LibRaw allocates its sensor buffer just before its loader seeks to the image data; from
    // then on, the first seek gives that buffer large pages before the loader fills it.
    void prepareSensorBufferOf(const LibRaw *raw) { m_raw = raw; }

    int read(void *ptr, size_t size, size_t count) override;
    int get_char() override;
    int seek(INT64 offset, int whence) override;

private:
    static constexpr uint64_t kReadBlock = 64 * 1024;
    static constexpr uint64_t kGiveBackBlock = 1 << 20;
    void note(uint64_t missing);
    void giveBackBefore(uint64_t offset);
    void prepareSensorBuffer();

    std::atomic<bool> m_armed { false };
    std::atomic<uint64_t> m_missing { 0 };
    const uint8_t *m_data;
    std::atomic<uint64_t> m_givenBack { 0 }; // the data before it is no longer resident
    const LibRaw *m_raw = nullptr;
    const void *m_prepared = nullptr;
};

// False when raw's unpacking through stream ran off the end of the data.
bool unpackedWhole(LibRaw &raw, const CheckedStream &stream);

// Opens data with raw through stream (which must outlive raw's use of it) and unpacks it; false
// when either fails or the unpacking ran off the end of the data.
bool openAndUnpack(LibRaw &raw, CheckedStream &stream);

} // namespace fq::rawbridge
