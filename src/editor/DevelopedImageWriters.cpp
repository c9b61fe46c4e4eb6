// TIFF and HEIC writers of developed images; see DevelopedImageWriters.h.
#include "editor/DevelopedImageWriters.h"

#include "editor/DevelopedFileNames.h"

#include "develop/proxy/HeicWriter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/files/NewFile.h"

#include <QtCore/QDebug>
#include <QtCore/QFile>

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace fq {

namespace {

// Strips of about 1 MiB of packed RGB.
constexpr std::size_t kStripBytes = std::size_t(1) << 20;
// Strips compressing ahead of the one being written: work for every core, and a bounded amount of
// compressed data waiting.
constexpr std::size_t kStripsInFlight = 32;
// Past this many uncompressed bytes the 32-bit offsets of classic TIFF may not reach.
constexpr std::size_t kClassicTIFFLimit = std::size_t(3) << 30;

using TiffHandle = std::unique_ptr<TIFF, void (*)(TIFF *)>;

// The layout every strip and the file share: RGB, 16 bits per sample, LZW.
bool setRGB16Fields(TIFF *t, int width, int rows, uint32_t rowsPerStrip)
{
    return TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width))
        && TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(rows))
        && TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(16))
        && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3))
        && TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB))
        && TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG))
        && TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW))
        && TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT))
        && TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
}

// A TIFF in memory, only ever written: libtiff's own LZW coder compresses one strip into it, so
// that strips compress on several threads while the file is written by one. Its block is kept
// from strip to strip and never cleared: only the bytes written are read.
struct MemorySink {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t capacity = 0;
    uint64_t length = 0;
    uint64_t position = 0;

    void clear() { length = position = 0; }

    static tmsize_t read(thandle_t, void *, tmsize_t) { return 0; }
    static tmsize_t write(thandle_t handle, void *data, tmsize_t size)
    {
        auto *sink = static_cast<MemorySink *>(handle);
        const uint64_t end = sink->position + uint64_t(size);
        if (end > sink->capacity) {
            const uint64_t capacity = std::max(end, sink->capacity * 2);
            std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity]);
            if (!grown)
                return -1;
            if (sink->length > 0)
                std::memcpy(grown.get(), sink->bytes.get(), std::size_t(sink->length));
            sink->bytes = std::move(grown);
            sink->capacity = capacity;
        }
        // A seek past the end leaves a gap, which reads as zeros as in a file.
        if (sink->position > sink->length)
            std::memset(
                sink->bytes.get() + sink->length, 0, std::size_t(sink->position - sink->length));
        std::memcpy(sink->bytes.get() + sink->position, data, std::size_t(size));
        sink->position = end;
        sink->length = std::max(sink->length, end);
        return size;
    }
    static toff_t seek(thandle_t handle, toff_t offset, int whence)
    {
        auto *sink = static_cast<MemorySink *>(handle);
        const uint64_t base = whence == SEEK_CUR ? sink->position
            : whence == SEEK_END                 ? sink->length
                                                 : 0;
        sink->position = base + offset;
        return sink->position;
    }
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t handle) { return static_cast<MemorySink *>(handle)->length; }
    static int map(thandle_t, void **, toff_t *) { return 0; }
    static void unmap(thandle_t, void *, toff_t) { }
};

// What one compressing thread works in, handed from strip to strip: fresh blocks for every strip
// would be cleared, by the kernel and by the vector, before each is filled.
struct StripScratch {
    std::vector<uint16_t> packed;
    MemorySink sink;
};

// The LZW data of one strip of rows [y0, y0 + rows), alpha dropped; empty on failure.
std::vector<uint8_t> compressStrip(
    const uint16_t *rgba16, int width, int y0, int rows, StripScratch &scratch)
{
    const std::size_t pixels = std::size_t(rows) * std::size_t(width);
    std::vector<uint16_t> &packed = scratch.packed;
    if (packed.size() < pixels * 3)
        packed.resize(pixels * 3);
    const uint16_t *in = rgba16 + std::size_t(y0) * std::size_t(width) * 4;
    for (std::size_t i = 0; i < pixels; ++i) {
        packed[i * 3 + 0] = in[i * 4 + 0];
        packed[i * 3 + 1] = in[i * 4 + 1];
        packed[i * 3 + 2] = in[i * 4 + 2];
    }
    MemorySink &sink = scratch.sink;
    sink.clear();
    TiffHandle tiff(TIFFClientOpen("strip", "w", &sink, MemorySink::read, MemorySink::write,
                        MemorySink::seek, MemorySink::close, MemorySink::size, MemorySink::map,
                        MemorySink::unmap),
        TIFFClose);
    if (!tiff || !setRGB16Fields(tiff.get(), width, rows, uint32_t(rows))
        || TIFFWriteEncodedStrip(tiff.get(), 0, packed.data(), tmsize_t(pixels * 3 * 2)) < 0)
        return {};
    uint64_t *offsets = nullptr;
    uint64_t *counts = nullptr;
    if (!TIFFGetField(tiff.get(), TIFFTAG_STRIPOFFSETS, &offsets)
        || !TIFFGetField(tiff.get(), TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts
        || offsets[0] + counts[0] > sink.length)
        return {};
    const uint8_t *first = sink.bytes.get() + offsets[0];
    return std::vector<uint8_t>(first, first + counts[0]);
}

// Writes through a hidden temporary beside destination and publishes the result.
std::optional<QString> writeNewFile(
    const QString &destination, const std::function<bool(const QString &path)> &encode)
{
    Expected<NewFile, int> file = NewFile::createBeside(destination);
    if (!file)
        return std::nullopt;
    if (!encode(file.value().temporaryPath()))
        return std::nullopt;
    Expected<QString, int> published = file.value().publish(
        [&destination](int index) { return developedNameAfter(destination, index); });
    if (!published)
        return std::nullopt;
    return published.value();
}

} // namespace

struct FQTIFF16Writer::Impl {
    const uint16_t *rgba16 = nullptr;
    int width = 0;
    int height = 0;
    uint32_t rowsPerStrip = 1;
    std::size_t strips = 0;
    QString destination;
    // Declared before the TIFF: it closes first, then the unpublished file goes.
    std::optional<NewFile> file;
    TiffHandle tiff { nullptr, TIFFClose };
    std::vector<std::vector<uint8_t>> compressed;
    std::vector<DispatchSemaphore> done;
    std::mutex scratchLock;
    std::vector<std::unique_ptr<StripScratch>> idleScratch;
    std::size_t ready = 0; // strips whose rows are final
    std::size_t submitted = 0;
    std::size_t written = 0;
    bool ok = true;

    ~Impl()
    {
        // Strips in flight read the caller's pixels and fill this object.
        for (; written < submitted; ++written)
            done[written].wait();
    }

    std::unique_ptr<StripScratch> takeScratch()
    {
        const std::lock_guard lock(scratchLock);
        if (idleScratch.empty())
            return std::unique_ptr<StripScratch>(new (std::nothrow) StripScratch());
        std::unique_ptr<StripScratch> scratch = std::move(idleScratch.back());
        idleScratch.pop_back();
        return scratch;
    }

    void giveBackScratch(std::unique_ptr<StripScratch> scratch)
    {
        if (!scratch)
            return;
        const std::lock_guard lock(scratchLock);
        try {
            idleScratch.push_back(std::move(scratch));
        } catch (const std::bad_alloc &) {
            // Not kept: the next strip makes its own.
        }
    }

    // Strips compress on the pool, never more than kStripsInFlight ahead of the one written.
    void submitReady()
    {
        for (; ok && submitted < ready && submitted < written + kStripsInFlight; ++submitted) {
            DispatchQueue::global(QoS::UserInitiated).async([this, strip = submitted] {
                std::unique_ptr<StripScratch> scratch = takeScratch();
                const int y0 = int(strip * rowsPerStrip);
                if (scratch)
                    compressed[strip] = compressStrip(
                        rgba16, width, y0, std::min(int(rowsPerStrip), height - y0), *scratch);
                giveBackScratch(std::move(scratch));
                done[strip].signal();
            });
        }
    }

    // Writes the compressed strips in order: those already done, or with wait all submitted.
    void drain(bool wait)
    {
        while (written < submitted) {
            if (wait)
                done[written].wait();
            else if (!done[written].wait(Clock::Duration::zero()))
                return;
            const std::vector<uint8_t> data = std::move(compressed[written]);
            ok = ok && !data.empty()
                && TIFFWriteRawStrip(tiff.get(), uint32_t(written),
                       const_cast<uint8_t *>(data.data()), tmsize_t(data.size()))
                    >= 0;
            ++written;
            submitReady();
        }
    }
};

std::unique_ptr<FQTIFF16Writer> FQTIFF16Writer::open(const uint16_t *rgba16, int width,
    int height, const QByteArray &icc, const QString &destination)
{
    if (!rgba16 || width < 1 || height < 1)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->rgba16 = rgba16;
    impl->width = width;
    impl->height = height;
    impl->destination = destination;
    Expected<NewFile, int> file = NewFile::createBeside(destination);
    if (!file)
        return nullptr;
    impl->file.emplace(std::move(file.value()));

    const std::size_t packedRow = std::size_t(width) * 3;
    const bool big = packedRow * 2 * std::size_t(height) > kClassicTIFFLimit;
    impl->tiff.reset(
        TIFFOpen(QFile::encodeName(impl->file->temporaryPath()).constData(), big ? "w8" : "w"));
    if (!impl->tiff)
        return nullptr;
    impl->rowsPerStrip
        = uint32_t(std::clamp<std::size_t>(kStripBytes / (packedRow * 2), 1, std::size_t(height)));
    if (!setRGB16Fields(impl->tiff.get(), width, height, impl->rowsPerStrip))
        return nullptr;
    if (!icc.isEmpty()
        && !TIFFSetField(impl->tiff.get(), TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.constData()))
        return nullptr;
    impl->strips = (std::size_t(height) + impl->rowsPerStrip - 1) / impl->rowsPerStrip;
    impl->compressed.resize(impl->strips);
    impl->done.resize(impl->strips);
    return std::unique_ptr<FQTIFF16Writer>(new FQTIFF16Writer(std::move(impl)));
}

FQTIFF16Writer::FQTIFF16Writer(std::unique_ptr<Impl> impl)
    : m(std::move(impl))
{ }

FQTIFF16Writer::~FQTIFF16Writer() = default;

void FQTIFF16Writer::rowsReady(int rows)
{
    m->ready = rows >= m->height ? m->strips : std::size_t(std::max(rows, 0)) / m->rowsPerStrip;
    m->submitReady();
    m->drain(/*wait=*/false);
}

std::optional<QString> FQTIFF16Writer::finish()
{
    rowsReady(m->height);
    m->drain(/*wait=*/true);
    // TIFFClose writes the directory but cannot report a failure: flush it first.
    if (!m->ok || m->written < m->strips || TIFFFlush(m->tiff.get()) != 1)
        return std::nullopt;
    m->tiff.reset();
    Expected<QString, int> published = m->file->publish(
        [this](int index) { return developedNameAfter(m->destination, index); });
    if (!published)
        return std::nullopt;
    return published.value();
}

std::optional<QString> FQWriteTIFF16(const uint16_t *rgba16, int width, int height,
    const QByteArray &icc, const QString &destination)
{
    std::unique_ptr<FQTIFF16Writer> writer
        = FQTIFF16Writer::open(rgba16, width, height, icc, destination);
    return writer ? writer->finish() : std::nullopt;
}

std::optional<QString> FQWriteHEIC10PQ(
    const uint16_t *rgba16, int width, int height, const QString &destination)
{
    return writeNewFile(destination, [&](const QString &path) {
        const QString error = heic::write10BitPQ(path, rgba16, width, height,
            kDevelopedHEICQuality, /*withOutputProfile=*/true);
        if (error.isEmpty())
            return true;
        qWarning().noquote() << QStringLiteral("[FQWriteHEIC10PQ] writeHEIF10 failed: %1").arg(error);
        return false;
    });
}

} // namespace fq
