#include "develop/rawbridge/CheckedStream.h"

#include "develop/rawbridge/ColorTransform.h"
#include "develop/rawbridge/PixelOps.h"

#include <algorithm>

namespace fq::rawbridge {

CheckedStream::CheckedStream(const uint8_t *data, size_t size)
    : LibRaw_buffer_datastream(const_cast<uint8_t *>(data), size)
    , m_data(data)
{ }

void CheckedStream::note(uint64_t missing)
{
    if (missing > 0 && m_armed.load(std::memory_order_relaxed))
        m_missing.fetch_add(missing, std::memory_order_relaxed);
}

void CheckedStream::giveBackBefore(uint64_t offset)
{
    uint64_t from = m_givenBack.load(std::memory_order_relaxed);
    // One claim per block, so that concurrent readers never give back the same range twice.
    if (offset >= from + kGiveBackBlock
        && m_givenBack.compare_exchange_strong(from, offset, std::memory_order_relaxed))
        discardPages(m_data + from, offset - from);
}

int CheckedStream::read(void *ptr, size_t size, size_t count)
{
    const INT64 before = tell();
    if (before > 0 && m_armed.load(std::memory_order_relaxed))
        giveBackBefore(uint64_t(before));
    const int got = LibRaw_buffer_datastream::read(ptr, size, count);
    const uint64_t wanted = uint64_t(size) * count;
    const uint64_t delivered = uint64_t(tell() - before);
    if (delivered < wanted)
        note(wanted - delivered);
    return got;
}

int CheckedStream::get_char()
{
    const int c = LibRaw_buffer_datastream::get_char();
    if (c < 0)
        note(1);
    return c;
}

void CheckedStream::prepareSensorBuffer()
{
    const libraw_rawdata_t &rd = m_raw->imgdata.rawdata;
    if (rd.raw_alloc == nullptr || rd.raw_alloc == m_prepared || rd.raw_image != rd.raw_alloc)
        return;
    m_prepared = rd.raw_alloc;
    // A mosaic's buffer holds at least raw_height rows of raw_width samples.
    const libraw_image_sizes_t &s = m_raw->imgdata.sizes;
    const size_t row = std::min<size_t>(s.raw_pitch, size_t(s.raw_width) * sizeof *rd.raw_image);
    // The decoder fills it on one thread; its pages are mapped beforehand on several.
    useLargePages(rd.raw_alloc, row * s.raw_height, kernelThreadCount());
}

int CheckedStream::seek(INT64 offset, int whence)
{
    if (m_raw != nullptr)
        prepareSensorBuffer();
    // The end itself is a legitimate target only for finding the size, which the parser does
    // before unpacking; unpacking seeks to where data should be.
    INT64 target = offset;
    if (whence == SEEK_CUR)
        target += tell();
    if (whence != SEEK_END && target >= size())
        note(kReadBlock + 1);
    return LibRaw_buffer_datastream::seek(offset, whence);
}

bool openAndUnpack(LibRaw &raw, CheckedStream &stream)
{
    if (raw.open_datastream(&stream) != LIBRAW_SUCCESS)
        return false;
    stream.arm();
    return raw.unpack() == LIBRAW_SUCCESS && unpackedWhole(raw, stream);
}

bool unpackedWhole(LibRaw &raw, const CheckedStream &stream)
{
    return !stream.overran(raw.imgdata.idata.dng_version != 0);
}

} // namespace fq::rawbridge
