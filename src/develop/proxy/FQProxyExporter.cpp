// Neutral proxy export: bridge decode, neutral CPU develop, PQ or sRGB encoding, HEIC writing.
#include "develop/proxy/FQProxyExporter.h"

#include "develop/DevelopLog.h"
#include "develop/core/DevelopExecution.h"
#include "develop/core/DevelopInputs.h"
#include "develop/core/Geometry.h"
#include "develop/core/HalfFloat.h"
#include "develop/core/PQEncoding.h"
#include "develop/proxy/HeicWriter.h"
#include "develop/rawbridge/RawBridge.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <optional>
#include <unistd.h>

namespace fq {

namespace {

// Turns a raw file into a HEIC proxy: the decoded image is downscaled, developed with fixed
// neutral values and encoded into a hidden temporary, which is then renamed over the destination.
// The HDR path develops in row bands and converts each to PQ codes, while the SDR path develops
// the whole image to half floats and dithers it to 8 bits. Steps report trouble as an optional
// Failure, which the public entry point turns into the caller's error after removing the
// destination. The only state shared between exports here is the replaceable set of writers,
// guarded by a mutex.
constexpr int kExportBandRows = 512;
constexpr int kHeif10Quality = 90;
constexpr int kHeif8Quality = 85;

// The code tells the stage: 2 for decoding and conversion, 3 for resizing, developing, memory and
// unexpected exceptions, 4 for creating, writing or renaming the file. Code 1, invalid arguments,
// is set directly in exportNeutralProxy.
struct Failure {
    int code;
    QString message;
};

// While replacement is empty the default writers apply. Both reading and changing it need the
// mutex.
struct WriterSlot {
    std::mutex mutex;
    std::optional<FQProxyExporter::Writers> replacement;
};

WriterSlot &writerSlot()
{
    // A function-local static is built on first use, and the language makes that initialisation
    // safe when several threads arrive together.
    static WriterSlot slot;
    return slot;
}

// Returns a copy, so the lock is not held during a slow encode and a replacement set meanwhile
// does not change the set an export has already fetched.
FQProxyExporter::Writers currentWriters()
{
    WriterSlot &slot = writerSlot();
    const std::lock_guard lock(slot.mutex);
    return slot.replacement ? *slot.replacement : FQProxyExporter::defaultWriters();
}

// An empty hidden file beside the destination, removed again unless kept. It is created with the
// mode an ordinary new file gets (0666 less the umask), so that the renamed proxy is not left
// readable by its owner alone, as a mkstemp-style temporary (0600) would leave it.
class HiddenTemporary
{
public:
    // Only remembers the destination; nothing exists on disk until create() succeeds.
    explicit HiddenTemporary(const QString &destination)
        : m_destination(destination)
    { }
    // Two copies would both unlink the same path, so the object cannot be copied.
    HiddenTemporary(const HiddenTemporary &) = delete;
    HiddenTemporary &operator=(const HiddenTemporary &) = delete;
    ~HiddenTemporary()
    {
        // m_path stays empty when create() failed, so there is nothing to remove. After keep() the
        // temporary name has been renamed away and must not be unlinked.
        if (!m_path.isEmpty() && !m_kept)
            ::unlink(QFile::encodeName(m_path).constData());
    }

    bool create()
    {
        const QFileInfo destination(m_destination);
        for (int attempt = 0; attempt < 100; ++attempt) {
            // For "a.heic" and the random value 0xbeef the name is ".a.heic.0000beef". Staying in
            // the destination's directory keeps the later rename on one file system.
            const QString candidate = destination.dir().filePath(
                QLatin1Char('.') + destination.fileName() + QLatin1Char('.')
                + QString::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, QLatin1Char('0')));
            // O_EXCL makes the call fail if the name exists, so two exports to the same
            // destination cannot share a temporary.
            const int fd = ::open(QFile::encodeName(candidate).constData(),
                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                // Only the name is reserved here. The descriptor is already closed, and the HEIC
                // writer opens the path again itself.
                m_path = candidate;
                return true;
            }
            // Only a name collision is worth another random name; other errors, such as a missing
            // directory, end the attempt.
            if (errno != EEXIST)
                return false;
        }
        return false;
    }
    QString path() const { return m_path; }
    // To be called only after the rename has succeeded, otherwise the temporary stays behind.
    void keep() { m_kept = true; }

private:
    QString m_destination;
    QString m_path;
    bool m_kept = false;
};

// Both the HDR and the SDR path use these values, so the two kinds of proxy share one look.
FQAdjustValues neutralValues()
{
    // Slider i of FQDevelopSliders fills adjust[i], so the table and the array must keep the same
    // order.
    FQAdjustValues values;
    for (size_t i = 0; i < FQDevelopSliders.size(); ++i)
        values.adjust[i] = FQDevelopSliders[i].defaultValue;
    values.preserveColors = true;
    values.printSim = false;
    values.printL0 = 0;
    values.printL1 = 1;
    values.desatWhiteMax = 1;
    values.curveOn = false;
    values.hslOn = false;
    values.cmyk = false;
    values.lutImage = nullptr;
    values.lutSize = 0;
    return values;
}

// Develops to scene-linear half floats band by band, collects PQ codes for the whole image and
// writes them to path.
std::optional<Failure> developHDR(const FQImage &image, const QString &path)
{
    const int w = image->width();
    const int h = image->height();
    if (w < 1 || h < 1)
        return Failure { 3, QStringLiteral("Immagine vuota") };
    // Each pixel takes four 16-bit values, 8 bytes, so 2^61 pixels would need 2^64 bytes and
    // overflow a 64-bit size.
    if (uint64_t(w) * uint64_t(h) >= (uint64_t(1) << 61))
        return Failure { 3, QStringLiteral("Immagine troppo grande") };
    const std::shared_ptr<const FQDevelopEffect> effect = FQSharedDevelopEffect();
    if (!effect)
        return Failure { 3, QStringLiteral("Shader di sviluppo non compilato") };

    FQPQImage out;
    out.width = w;
    out.height = h;
    std::vector<uint16_t> band;
    try {
        out.rgba.resize(size_t(w) * size_t(h) * 4);
    } catch (const std::bad_alloc &) {
        return Failure { 3, QStringLiteral("Memoria esaurita") };
    }
    try {
        // Sized for a full band even if the image is shorter. At a width of 6000 this is 6000 ×
        // 512 × 4 values, about 25 MB.
        band.resize(size_t(w) * kExportBandRows * 4);
    } catch (const std::bad_alloc &) {
        return Failure { 3, QStringLiteral("Superficie raster non creata") };
    }

    FQDevelopShaderBuilder builder(effect);
    builder.setChild("src", { image, Affine() });
    const FQImage mask = FQMakeHighlightMask(image);
    // hasMask is handed to the uniforms below, so the mask child has to be set first.
    const bool hasMask = FQSetDevelopMaskChild(builder, mask, Affine(), w, h);
    // The output must be linear because encodePQPixel applies its own roll-off and transfer curve.
    FQSetDevelopUniforms(builder, neutralValues(), /*outputLinear=*/true,
        /*preserveHighlights=*/true, hasMask,
        /*edrHeadroom=*/1.0f);
    const std::shared_ptr<const FQDevelopShader> shader = builder.makeShader();
    if (!shader)
        return Failure { 3, QStringLiteral("Shader di sviluppo non istanziato") };

    // One reused band buffer: the full image never exists twice in half floats.
    for (const auto &[y0, rows] : FQProxyExporter::hdrBands(h)) {
        // The band buffer starts at row 0 for each band, while the output row is y0 + j: row 3 of
        // the second band lands in row 515.
        shader->shadeRows(w, y0, y0 + rows, band.data(), size_t(w) * 4);
        for (int j = 0; j < rows; ++j) {
            const uint16_t *src = band.data() + size_t(j) * size_t(w) * 4;
            uint16_t *dst = out.rgba.data() + (size_t(y0 + j) * size_t(w)) * 4;
            for (int x = 0; x < w; ++x) {
                const auto pixel = FQProxyExporter::encodePQPixel(halfToFloatFast(src[4 * x]),
                    halfToFloatFast(src[4 * x + 1]), halfToFloatFast(src[4 * x + 2]));
                std::copy(pixel.begin(), pixel.end(), dst + 4 * x);
            }
        }
    }

    // One copy serves both attempts, so the first writer and its fallback come from the same set.
    const FQProxyExporter::Writers writers = currentWriters();
    const QString error = writers.heif10(path, out);
    if (error.isEmpty())
        return std::nullopt;
    developLog(QStringLiteral("[FQWriteHEIC10PQ] writeHEIF10 failed: %1").arg(error));
    // The default fallback writes the same pixels without the output profile option, and reopening
    // the path truncates what the first attempt left. The first error only reaches the log.
    if (writers.heif10Fallback(path, out).isEmpty())
        return std::nullopt;
    return Failure { 4, QStringLiteral("Scrittura HEIC 10-bit PQ fallita") };
}

// Develops the full image at once, since the dithering takes the whole buffer. The size comes back
// from the develop step and is checked before it is used for the allocation.
std::optional<Failure> developSDR(const FQImage &image, const QString &path)
{
    DevelopedPixels halves;
    int32_t w = 0, h = 0;
    if (!FQDevelopToHalfPixels(image, neutralValues(), /*preserveHighlights=*/true, halves, w, h)
        || w <= 0 || h <= 0)
        return Failure { 3, QStringLiteral("Develop (SDR) fallito") };
    std::vector<uint8_t> rgba8;
    try {
        rgba8.resize(size_t(w) * size_t(h) * 4);
    } catch (const std::bad_alloc &) {
        return Failure { 3, QStringLiteral("Memoria esaurita") };
    }
    FQHalfToRGBA8Dithered(halves.data(), size_t(w) * size_t(h), rgba8.data(), w);
    DevelopedPixels().swap(halves); // released at once
    // There is a single attempt here, and the writer's own error text is replaced by the general
    // message.
    if (!currentWriters().heif8(path, w, h, rgba8.data()).isEmpty())
        return Failure { 4, QStringLiteral("Scrittura HEIC (SDR) fallita") };
    return std::nullopt;
}

} // namespace

float FQProxyExporter::pqRollOff(float v) { return FQPQRollOff(v); }

float FQProxyExporter::pqEncode(float y) { return FQPQEncode(y); }

std::array<uint16_t, 4> FQProxyExporter::encodePQPixel(float r, float g, float b)
{
    std::array<uint16_t, 4> out {};
    FQHDREncodeLinearToPQ16(r, g, b, out.data());
    return out;
}

// A height of 1200 gives (0, 512), (512, 512) and (1024, 176). A height of zero or less gives no
// bands.
std::vector<std::pair<int, int>> FQProxyExporter::hdrBands(int height)
{
    std::vector<std::pair<int, int>> bands;
    for (int y0 = 0; y0 < height; y0 += kExportBandRows)
        bands.emplace_back(y0, std::min(kExportBandRows, height - y0));
    return bands;
}

FQProxyExporter::Writers FQProxyExporter::defaultWriters()
{
    Writers w;
    w.heif10 = [](const QString &path, const FQPQImage &image) {
        return heic::write10BitPQ(path, image, kHeif10Quality, /*withOutputProfile=*/true);
    };
    w.heif10Fallback = [](const QString &path, const FQPQImage &image) {
        return heic::write10BitPQ(path, image, kHeif10Quality, /*withOutputProfile=*/false);
    };
    w.heif8 = [](const QString &path, int width, int height, const uint8_t *rgba8) {
        return heic::write8BitSRGB(path, width, height, rgba8, kHeif8Quality);
    };
    return w;
}

// All three writers must be set; a partly filled set also restores the defaults, so
// currentWriters() does not hand out a replacement with an empty function.
void FQProxyExporter::setWritersForTesting(const Writers &writers)
{
    WriterSlot &slot = writerSlot();
    const std::lock_guard lock(slot.mutex);
    if (writers.heif10 && writers.heif10Fallback && writers.heif8)
        slot.replacement = writers;
    else
        slot.replacement.reset();
}

bool FQProxyExporter::exportNeutralProxy(const QString &rawPath, const QString &destinationPath,
    int64_t longEdge, bool hdrPQ, int64_t *writtenLongEdge, FQProxyExportError *error)
{
    // Cleared first, so that every failing return leaves 0.
    if (writtenLongEdge != nullptr)
        *writtenLongEdge = 0;
    // This return comes before the removal further down, so an existing destination file is left
    // alone.
    if (rawPath.isEmpty() || destinationPath.isEmpty() || longEdge <= 0) {
        if (error != nullptr)
            *error = FQProxyExportError { QStringLiteral("FQProxyExporter"), 1,
                QStringLiteral("Argomenti non validi") };
        return false;
    }

    std::optional<Failure> failure;
    int64_t written = 0;
    try {
        // Running the steps in a lambda means its locals are gone, and an unfinished temporary
        // unlinked, before the failure is handled below.
        const auto run = [&]() -> std::optional<Failure> {
            RawBridgeImage *raw = FQDecodeRawForProxy(rawPath, longEdge);
            if (raw == nullptr)
                return Failure { 2, QStringLiteral("LibRaw non decodifica il file") };
            FQImage image = FQImageTakingRawBridge(raw);
            if (!image)
                return Failure { 2, QStringLiteral("Conversione in F16 fallita") };
            image = FQDownscaleImage(image, longEdge);
            if (!image)
                return Failure { 3, QStringLiteral("Ridimensionamento fallito") };

            // A hidden temporary beside the destination, renamed over it only when complete, so a
            // reader never sees a half-written proxy.
            const Failure writeFailure { 4,
                hdrPQ ? QStringLiteral("Scrittura HEIC 10-bit PQ fallita")
                      : QStringLiteral("Scrittura HEIC (SDR) fallita") };
            // Declared before the develop so that each later return or exception removes the file.
            HiddenTemporary temporary(destinationPath);
            if (!temporary.create())
                return writeFailure;
            const QString temporaryPath = temporary.path();
            if (auto developed
                = hdrPQ ? developHDR(image, temporaryPath) : developSDR(image, temporaryPath))
                return developed;
            // On POSIX systems the rename replaces an existing destination in one step.
            if (std::rename(QFile::encodeName(temporaryPath).constData(),
                    QFile::encodeName(destinationPath).constData())
                != 0)
                return writeFailure;
            temporary.keep();
            // Taken from the downscaled image, not from the request, so the caller learns the real
            // size.
            written = std::max(image->width(), image->height());
            return std::nullopt;
        };
        failure = run();
    } catch (const std::bad_alloc &) {
        failure = Failure { 3, QStringLiteral("Memoria esaurita") };
    } catch (...) {
        failure = Failure { 3, QStringLiteral("Export del proxy fallito") };
    }

    if (failure) {
        // This also removes an older proxy at that path, so a failed export does not leave an
        // outdated one behind.
        QFile::remove(destinationPath);
        if (error != nullptr)
            *error = FQProxyExportError { QStringLiteral("FQProxyExporter"), failure->code,
                failure->message };
        return false;
    }
    if (writtenLongEdge != nullptr)
        *writtenLongEdge = written;
    return true;
}

} // namespace fq
