/*
 * Turns a photo on disk by a quarter. rotate() resolves links, settles interrupted work, takes a
 * lock within the process and one across processes, and notes the file's signature. JPEG bytes go
 * through rotateJpeg, while PNG and TIFF are decoded, turned and encoded anew with the metadata
 * copied back. The result is flushed to a locked staging file, the signature is checked again, and
 * turnjournal::commit puts it in place with any sidecar change. The turn is announced before the
 * work begins, so each failure announces the opposite turn to take it back.
 */
#include "commands/ImageRotationService.h"

#include "commands/FileMoves.h"
#include "commands/InterruptedWork.h"
#include "commands/JpegRotation.h"
#include "commands/PixelRotation.h"
#include "commands/TurnJournal.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/BoundedFileReader.h"
#include "platform/files/FileLock.h"
#include "platform/files/FilePath.h"
#include "platform/files/WriteAll.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "utils/FileMonitor.h"
#include "utils/Log.h"
#include "xmp/Exiv2Image.h"
#include "xmp/RawExtensions.h"
#include "xmp/XMPOrientationService.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QScopeGuard>
#include <QtCore/QUuid>
#include <QtGui/QColorSpace>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>

#include <exiv2/exiv2.hpp>
#include <tiffio.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fq {
namespace {

using RotationError = ImageRotationService::RotationError;

enum class Format { jpeg, png, tiff, other };

// The first bytes decide, not the extension. A file that cannot be opened or is too short to match
// comes out as `other`, which rotate() refuses.
Format sniff(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Format::other;
    const QByteArray head = file.read(8);
    if (head.startsWith("\xFF\xD8\xFF"))
        return Format::jpeg;
    if (head.startsWith("\x89PNG\r\n\x1A\n"))
        return Format::png;
    // The length is given because the signatures contain a zero byte: without it "MM\0*" would end
    // after "MM" and match far too much.
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
        return Format::tiff;
    return Format::other;
}

// What a failed step hands to rotate(): the error for the caller and the rest of the log line,
// which starts with the "]" that closes the tag.
struct Failure {
    RotationError error;
    QString logLine; // after "❌ [tag"
};

// The log line each error has when no step gives a more precise one.
Failure failureOf(RotationError error)
{
    switch (error) {
    case RotationError::cannotReadImage:
        return { error, QStringLiteral("] ROTATION FAILED: Cannot read image") };
    case RotationError::cannotCreateImage:
        return { error, QStringLiteral("] ROTATION FAILED: Cannot create rotated image") };
    case RotationError::unsupportedFormat:
        return { error, QStringLiteral("] ROTATION FAILED: Unsupported format") };
    // Both fall out of the switch to the general line below; steps that know more build their own
    // Failure.
    case RotationError::cannotWriteImage:
    case RotationError::cannotReplaceOriginal:
        break;
    }
    return { error, QStringLiteral("] ROTATION FAILED: Cannot write temp file") };
}

// --- PNG through Qt ---

Expected<QByteArray, Failure> rotatePng(const QString &path, int turns)
{
    QImageReader reader(path);
    // Pixels are wanted as stored. The EXIF orientation is copied into the result later, so
    // applying it here as well would turn the picture twice.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    // The size is checked before decoding, so an oversized picture costs no pixel memory. The
    // product is taken in 64 bits: 50000 x 50000 = 2500000000 would overflow an int.
    if (!reader.canRead() || !size.isValid()
        || qint64(size.width()) * size.height() > ImageRotationService::pixelCeiling)
        return makeUnexpected(failureOf(RotationError::cannotReadImage));
    // Only one image is written back, so a file holding several is refused rather than cut down to
    // the first.
    if (reader.imageCount() > 1)
        return makeUnexpected(failureOf(RotationError::unsupportedFormat));
    QImage image;
    if (!reader.read(&image))
        return makeUnexpected(failureOf(RotationError::cannotReadImage));
    const QImage rotated = ImageRotationService::rotatedImage(image, turns);
    if (rotated.isNull())
        return makeUnexpected(failureOf(RotationError::cannotCreateImage));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(rotated))
        return makeUnexpected(failureOf(RotationError::cannotWriteImage));
    return bytes;
}

// --- TIFF through libtiff, sample for sample ---

struct MemoryTiff {
    // The output "file" libtiff writes through the callbacks below. `position` plays the part of
    // the file offset.
    QByteArray data;
    qint64 position = 0;
};

// The output is opened with "w" and built from nothing, so reads answer zero bytes.
tmsize_t memRead(thandle_t, void *, tmsize_t) { return 0; }
// Grows the buffer only when the write ends beyond it. With 108 bytes held, 4 bytes written at
// position 4 overwrite in place, while 100 written at position 108 make it 208.
tmsize_t memWrite(thandle_t handle, void *buffer, tmsize_t size)
{
    auto *memory = static_cast<MemoryTiff *>(handle);
    const qint64 end = memory->position + size;
    if (end > memory->data.size())
        memory->data.resize(end);
    std::memcpy(memory->data.data() + memory->position, buffer, size_t(size));
    memory->position = end;
    return size;
}
// Moves the offset without touching the data. A negative offset arrives wrapped in the unsigned
// type, and the cast to qint64 restores it.
toff_t memSeek(thandle_t handle, toff_t offset, int whence)
{
    auto *memory = static_cast<MemoryTiff *>(handle);
    qint64 base = whence == SEEK_CUR ? memory->position : whence == SEEK_END ? memory->data.size() : 0;
    memory->position = base + qint64(offset);
    return toff_t(memory->position);
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t handle) { return toff_t(static_cast<MemoryTiff *>(handle)->data.size()); }
// Zero tells libtiff that mapping is not available, so it uses the other callbacks.
int memMap(thandle_t, void **, toff_t *) { return 0; }
void memUnmap(thandle_t, void *, toff_t) { }

void quietTiff(const char *, const char *, va_list) { }

// Reads every row into one packed buffer, turns whole pixels as blocks of bytes and writes a new
// TIFF in memory. Sample values are never converted, so 16-bit and floating-point data keep their
// exact bits.
Expected<QByteArray, Failure> rotateTiff(const QString &path, int turns)
{
    const Failure cannotRead = failureOf(RotationError::cannotReadImage);
    const Failure unsupported = failureOf(RotationError::unsupportedFormat);
    // These handlers are global to libtiff, so messages for its other users in the process are
    // silenced too.
    TIFFSetErrorHandler(quietTiff);
    TIFFSetWarningHandler(quietTiff);
    std::unique_ptr<TIFF, void (*)(TIFF *)> in(TIFFOpen(QFile::encodeName(path).constData(), "r"), TIFFClose);
    if (!in)
        return makeUnexpected(cannotRead);
    // Pages and frames after the first would be lost: refuse before writing anything.
    if (TIFFNumberOfDirectories(in.get()) != 1)
        return makeUnexpected(unsupported);
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 1, planar = PLANARCONFIG_CONTIG, photometric = 0, compression = COMPRESSION_NONE;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(in.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(in.get(), TIFFTAG_IMAGELENGTH, &height)
        || !TIFFGetField(in.get(), TIFFTAG_PHOTOMETRIC, &photometric))
        return makeUnexpected(cannotRead);
    TIFFGetFieldDefaulted(in.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(in.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(in.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(in.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(in.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (width == 0 || height == 0 || qint64(width) * height > ImageRotationService::pixelCeiling)
        return makeUnexpected(cannotRead);
    // Pixels are moved as blocks of whole bytes, so each sample must fill whole bytes and a
    // pixel's samples must lie together. Tiles do not fit the scanline calls, and JPEG data would
    // lose quality by being encoded again.
    if (bits % 8 != 0 || bits == 0 || planar != PLANARCONFIG_CONTIG || TIFFIsTiled(in.get())
        || compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG)
        return makeUnexpected(unsupported);
    // Three samples of 16 bits make 3 * 16 / 8 = 6 bytes a pixel, and a row 4000 pixels wide takes
    // 24000 bytes.
    const int pixelBytes = samples * bits / 8;
    const qint64 rowBytes = qint64(width) * pixelBytes;
    // TIFFReadScanline fills as many bytes as libtiff reckons for a row. If that differed from
    // rowBytes, as with subsampled colour, rows would overlap or run past the buffer.
    if (TIFFScanlineSize64(in.get()) != uint64_t(rowBytes))
        return makeUnexpected(unsupported);
    QByteArray pixels(rowBytes * height, Qt::Uninitialized);
    // Rows are read in ascending order, because compressed strips can only be decoded from their
    // start onward.
    for (uint32_t row = 0; row < height; ++row)
        if (TIFFReadScanline(in.get(), pixels.data() + row * rowBytes, row) < 0)
            return makeUnexpected(cannotRead);

    RotatedPixels rotated = rotatePixels(
        reinterpret_cast<const uchar *>(pixels.constData()), int(width), int(height), pixelBytes, rowBytes, turns);

    // Declared before `out`, so that it outlives it: closing the TIFF still calls back into this
    // buffer.
    MemoryTiff memory;
    std::unique_ptr<TIFF, void (*)(TIFF *)> out(TIFFClientOpen("rotation", "w", &memory, memRead, memWrite,
                                                    memSeek, memClose, memSize, memMap, memUnmap),
        TIFFClose);
    const Failure cannotWrite = failureOf(RotationError::cannotWriteImage);
    if (!out)
        return makeUnexpected(cannotWrite);
    TIFFSetField(out.get(), TIFFTAG_IMAGEWIDTH, uint32_t(rotated.width));
    TIFFSetField(out.get(), TIFFTAG_IMAGELENGTH, uint32_t(rotated.height));
    TIFFSetField(out.get(), TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(out.get(), TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(out.get(), TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(out.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(out.get(), TIFFTAG_SAMPLEFORMAT, sampleFormat);
    // A codec that this libtiff can read but not write, or lacks, gives way to Deflate, which is
    // lossless too.
    TIFFSetField(out.get(), TIFFTAG_COMPRESSION, TIFFIsCODECConfigured(compression) ? compression : COMPRESSION_ADOBE_DEFLATE);
    uint16_t predictor = 0;
    // The predictor belongs to the codec, and libtiff knows the tag only once the compression is
    // set, so this has to follow the line above.
    if (TIFFGetField(in.get(), TIFFTAG_PREDICTOR, &predictor))
        TIFFSetField(out.get(), TIFFTAG_PREDICTOR, predictor);
    uint16_t extraCount = 0;
    uint16_t *extra = nullptr;
    if (TIFFGetField(in.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra))
        TIFFSetField(out.get(), TIFFTAG_EXTRASAMPLES, extraCount, extra);
    uint32_t iccSize = 0;
    void *icc = nullptr;
    // The profile's memory belongs to `in`, as do the extra samples and colour map, so `in` must
    // stay open while they are copied.
    if (TIFFGetField(in.get(), TIFFTAG_ICCPROFILE, &iccSize, &icc))
        TIFFSetField(out.get(), TIFFTAG_ICCPROFILE, iccSize, icc);
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (photometric == PHOTOMETRIC_PALETTE && TIFFGetField(in.get(), TIFFTAG_COLORMAP, &red, &green, &blue))
        TIFFSetField(out.get(), TIFFTAG_COLORMAP, red, green, blue);
    // The strip size is worked out from the tags already set, so it comes after the dimensions and
    // sample layout.
    TIFFSetField(out.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(out.get(), 0));
    const qint64 outRow = qint64(rotated.width) * pixelBytes;
    for (int row = 0; row < rotated.height; ++row)
        if (TIFFWriteScanline(out.get(), rotated.data.data() + row * outRow, uint32_t(row)) < 0)
            return makeUnexpected(cannotWrite);
    if (!TIFFWriteDirectory(out.get()))
        return makeUnexpected(cannotWrite);
    // Closing can still write to `memory`, so it happens before the bytes are returned and not in
    // the destructor, which would run after the copy.
    out.reset();
    return memory.data;
}

// --- metadata ---

// Tags that describe the layout of the pixels in a TIFF: they belong to the new file.
bool isTiffStructureTag(const std::string &key)
{
    // Copied from the source, these would contradict the new file: a 6000 x 4000 picture is 4000 x
    // 6000 after the turn, with strips at other offsets.
    static const char *const tags[] = { "ImageWidth", "ImageLength", "BitsPerSample", "Compression",
        "PhotometricInterpretation", "StripOffsets", "SamplesPerPixel", "RowsPerStrip", "StripByteCounts",
        "PlanarConfiguration", "Predictor", "ExtraSamples", "SampleFormat", "TileWidth", "TileLength",
        "TileOffsets", "TileByteCounts", "ColorMap", "SubIFDs", "NewSubfileType", "SubfileType",
        "JPEGInterchangeFormat", "JPEGInterchangeFormatLength", "InterColorProfile" };
    for (const char *tag : tags)
        if (key == std::string("Exif.Image.") + tag)
            return true;
    return false;
}

// Copies the source's EXIF, IPTC, XMP and ICC profile into the encoded bytes.
std::optional<QByteArray> withMetadataOf(const QString &sourcePath, const QByteArray &encoded, Format format)
{
    // A source without a metadata reader is no failure: the encoded bytes are returned as they
    // are. An empty optional means the metadata could not be written, and rotate() then gives up.
    const std::unique_ptr<Exiv2::Image> source = openExiv2Image(sourcePath);
    if (!source)
        return encoded;
    try {
        auto target = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(encoded.constData()), long(encoded.size()));
        if (!target.get())
            return std::nullopt;
        target->readMetadata();
        Exiv2::ExifData exif = source->exifData();
        if (format == Format::tiff) {
            for (auto it = exif.begin(); it != exif.end();)
                it = isTiffStructureTag(it->key()) ? exif.erase(it) : std::next(it);
        }
        target->setExifData(exif);
        target->setIptcData(source->iptcData());
        // The packet is carried over as text when there is one, so properties that would not
        // survive parsing and writing again are kept. The flag makes Exiv2 write that packet and
        // not its parsed form.
        if (!source->xmpPacket().empty()) {
            target->setXmpPacket(source->xmpPacket());
            target->writeXmpFromPacket(true);
        } else {
            target->setXmpData(source->xmpData());
        }
        // rotateTiff has already copied a TIFF's profile.
        if (source->iccProfileDefined() && format != Format::tiff) {
            Exiv2::DataBuf icc(source->iccProfile()->pData_, source->iccProfile()->size_);
            target->setIccProfile(icc, false);
        }
        target->writeMetadata();
        Exiv2::BasicIo &io = target->io();
        // The image lives in memory, so the finished file is read back from its own io, from the
        // first byte to the last.
        io.open();
        io.seek(0, Exiv2::BasicIo::beg);
        Exiv2::DataBuf bytes = io.read(long(io.size()));
        io.close();
        return QByteArray(reinterpret_cast<const char *>(bytes.pData_), int(bytes.size_));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// --- staging and replacing ---

// The file's mode, owner (where permitted) and extended attributes, onto the staging file.
void copyAttributes(const QByteArray &original, int fd)
{
    struct stat info {};
    if (::stat(original.constData(), &info) == 0) {
        ::fchmod(fd, info.st_mode & 07777);
        if (::fchown(fd, info.st_uid, info.st_gid) != 0) { } // another owner needs privileges
    }
    const ssize_t listSize = ::listxattr(original.constData(), nullptr, 0);
    if (listSize <= 0)
        return;
    QByteArray names(listSize, '\0');
    // The first call only measured the list. Should it have grown since, this one answers -1 and
    // the loop below does not run.
    const ssize_t got = ::listxattr(original.constData(), names.data(), size_t(listSize));
    // The list holds names that each end in a zero byte: for "user.a" and "user.b" the starts are
    // 0 and 7.
    for (qsizetype start = 0; start < got;) {
        const char *name = names.constData() + start;
        const ssize_t valueSize = ::getxattr(original.constData(), name, nullptr, 0);
        if (valueSize >= 0) {
            QByteArray value(valueSize, '\0');
            // An attribute whose size changed between the two calls is skipped rather than copied
            // in part.
            if (::getxattr(original.constData(), name, value.data(), size_t(valueSize)) == valueSize)
                ::fsetxattr(fd, name, value.constData(), size_t(valueSize), 0);
        }
        start += qsizetype(std::strlen(name)) + 1;
    }
}

// Queued to the main thread, because rotate() may run on another. Posting the opposite number of
// turns cancels an earlier request.
void postRequested(const QString &imageURL, int turns)
{
    DispatchQueue::main().async([imageURL, turns] {
        NotificationCenter::defaultCenter().post(notification::ImageRotationRequested, nullptr,
            { { QString(userInfoKey::imageURL), imageURL }, { QString(userInfoKey::quarterTurns), turns } });
    });
}

} // namespace

void ImageRotationService::sweepStagingOnce(const QString &folder)
{
    {
        const std::lock_guard guard(m_sweptLock);
        if (m_sweptFolders.contains(folder))
            return;
        // The folder is marked before it is swept and the lock is let go first, so turns in other
        // folders do not wait for the disk work.
        m_sweptFolders.insert(folder);
    }
    AtomicFile::removeStaleTemporariesWithPrefix(folder, AtomicFile::rotationStagingStemPrefix);
}

ImageRotationService &ImageRotationService::shared()
{
    static ImageRotationService service;
    return service;
}

QString ImageRotationService::stagingPrefix(const QString &imageURL)
{
    return QFile::decodeName(AtomicFile::temporaryPathStart(imageURL, AtomicFile::rotationStagingStemPrefix));
}

QImage ImageRotationService::rotatedImage(const QImage &image, int turns)
{
    // Only the low two bits count: 4 and -4 give 0 and return the image as it is, while -1 gives
    // 3, three quarter turns clockwise.
    if ((turns & 3) == 0 || image.isNull())
        return image;
    QImage source = image;
    // Below 8 bits several pixels share a byte and cannot be moved as blocks, so they are widened
    // first.
    if (source.depth() < 8)
        source = source.convertToFormat(source.isGrayscale() ? QImage::Format_Grayscale8 : QImage::Format_ARGB32);
    const RotatedPixels rotated
        = rotatePixels(source.constBits(), source.width(), source.height(), source.depth() / 8, source.bytesPerLine(), turns);
    QImage result(rotated.width, rotated.height, source.format());
    if (result.isNull())
        return {};
    const qint64 rowBytes = qint64(rotated.width) * (source.depth() / 8);
    // Copied row by row, because QImage pads each line to a multiple of 4 bytes and the turned
    // data is packed: 3 pixels of 24 bits take 9 bytes there and 12 here.
    for (int row = 0; row < rotated.height; ++row)
        std::memcpy(result.scanLine(row), rotated.data.data() + row * rowBytes, size_t(rowBytes));
    result.setColorTable(source.colorTable());
    result.setColorSpace(source.colorSpace());
    // A quarter turn swaps width and height, so the two resolutions change places; a half turn
    // leaves them.
    const bool odd = (turns & 1) != 0;
    result.setDotsPerMeterX(odd ? source.dotsPerMeterY() : source.dotsPerMeterX());
    result.setDotsPerMeterY(odd ? source.dotsPerMeterX() : source.dotsPerMeterY());
    return result;
}

// Every failure leaves through `failed`, and nothing touches the photo before the commit. The call
// works synchronously and can wait for locks and the disk.
Expected<void, ImageRotationService::RotationError> ImageRotationService::rotate(
    const QString &imageURL, Direction direction)
{
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    const int turns = direction == Direction::clockwise ? 1 : -1;
    const QString name = path::lastComponent(imageURL);
    BufferedLogger &log = BufferedLogger::shared();
    log.log(QStringLiteral("🔄 [%1] ROTATION START: %2 (%3)").arg(tag, name, turns > 0 ? "CW" : "CCW"));
    postRequested(imageURL, turns);
    // Tells `failed` whether monitoring was stopped and has to be started again; failures before
    // that point must leave it alone.
    bool monitoring = true;
    auto failed = [&](const Failure &failure) -> Expected<void, RotationError> {
        log.log(QStringLiteral("❌ [") + tag + failure.logLine);
        postRequested(imageURL, -turns);
        if (!monitoring)
            FileMonitor::shared().startMonitoring(imageURL);
        return makeUnexpected(failure.error);
    };

    // A photo that is a link: the file it leads to is turned, and the link stays.
    const auto target = AtomicFile::linkTarget(imageURL);
    if (!target)
        return failed(failureOf(RotationError::cannotReadImage));
    const QString photo = *target;
    const QString folder = path::deletingLastComponent(photo);
    // A turn or rename of this folder that was killed halfway is finished (or undone) before this
    // one reads anything, and copies killed turns left go.
    finishInterruptedWork(folder);
    sweepStagingOnce(folder);

    // A second turn of this file waits here until the first has replaced it, then reads its result.
    const PathLocks::Guard fileLock = m_fileLocks.lock(path::standardized(photo));
    // And so does a turn of it by another process, or a rename: the folder may be shared, or two
    // windows open.
    const FileLock processLock(photo);
    // Stopped only once both locks are held, and started again on success or failure, so the
    // monitor does not watch the turn's own replacement of the file.
    FileMonitor::shared().stopMonitoring(imageURL);
    monitoring = false;

    struct stat status {
    };
    if (::stat(QFile::encodeName(photo).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return failed(failureOf(RotationError::cannotReadImage));
    // The file as read: a rename, or another program's copy into it or rename over it, before the
    // turn puts its result in place abandons the turn rather than bringing the old name back or
    // replacing the other program's photo.
    const FileSignature read = FileSignature::of(status);
    const Format format = sniff(photo);
    // The name is checked for raw files as well, because many raw formats begin with the bytes of
    // a TIFF and sniff() would accept them.
    if (isRawFile(imageURL) || format == Format::other) {
        // Readable perhaps, but not a format this program writes.
        if (format == Format::other && QImageReader(photo).format().isEmpty() && !isRawFile(imageURL))
            return failed(failureOf(RotationError::cannotReadImage));
        return failed({ RotationError::cannotWriteImage, QStringLiteral("] ROTATION FAILED: Cannot create destination") });
    }
    // The turn is of the picture as shown: under a mirrored orientation its stored pixels turn
    // the other way round.
    const bool shownMirrored = XMPOrientationService::shared().effectiveOrientation(imageURL).mirrored;
    // A mirror reverses the sense of a turn: clockwise (1) on a mirrored picture becomes -1 for
    // the stored pixels.
    const int pixelTurns = shownMirrored ? -turns : turns;
    // Other names of the file keep sharing it: its new bytes are written into it, and what it held
    // is kept to put back should that fail.
    const bool inPlace = status.st_nlink > 1;
    QByteArray original;
    std::optional<QByteArray> bytes;
    std::optional<XMPWriter::SidecarLock> sidecarLock;
    std::optional<TurnPlan::SidecarTurn> sidecarTurn;
    std::optional<XMPOrientation> sidecarBefore;
    std::optional<int> fileCode; // the EXIF orientation the turn writes
    // A JPEG is turned from these bytes, and a file with several names needs them to be put back.
    // Inside this block `read` hides the signature of the same name, which is compared further
    // down.
    if (format == Format::jpeg || inPlace) {
        auto read = readBoundedRegularFile(photo, std::numeric_limits<qint64>::max());
        if (!read)
            return failed(failureOf(RotationError::cannotReadImage));
        original = std::move(*read);
    }
    if (format == Format::jpeg) {
        // Takes the turn as shown plus the mirror flag, not pixelTurns, which only the PNG and
        // TIFF paths use.
        auto rotated = rotateJpeg(original, turns, shownMirrored);
        if (!rotated)
            return failed(failureOf(rotated.error()));
        fileCode = rotated.value().orientationCode;
        // A code is present when the turn was put in the EXIF orientation because the blocks could
        // not be turned without loss.
        if (const std::optional<int> code = fileCode) {
            log.log(QStringLiteral("↪️ [%1] ROTATION IN EXIF ORIENTATION: %2 now %3 (blocks not turned: %4)")
                        .arg(tag, name, QString::number(*code), rotated.value().notLosslessReason));
            // This program shows a sidecar's orientation in place of the file's: it takes the same
            // turn, in the same step. Held from its read until both are written.
            sidecarLock.emplace(XMPWriter::sidecarURL(imageURL));
            // Forgotten after the lock is taken, so the orientation read next is not one
            // remembered from before it.
            XMPSidecarManager::invalidateMemo(imageURL);
            sidecarBefore = XMPOrientationService::shared().sidecarOrientation(imageURL);
            if (sidecarBefore) {
                // Asked before the staging file exists, so a sidecar that cannot be written stops
                // the turn with both files unchanged.
                if (const auto refused = XMPWriter::writeRefusal(imageURL))
                    return failed({ RotationError::cannotWriteImage,
                        QStringLiteral("] ROTATION FAILED: the sidecar's orientation cannot be written (")
                            + refused->description() + u')' });
                // A sidecar that would only repeat the file's new value goes.
                const XMPOrientation after = sidecarBefore->then(XMPOrientation(false, turns));
                // An empty second value means removal: if the file now says 6 and the turned
                // sidecar would too, the sidecar goes; if it would say 3, then 3 is written.
                sidecarTurn = TurnPlan::SidecarTurn { sidecarBefore->exifValue(),
                    after == XMPOrientation::fromEXIFValue(*code) ? std::nullopt : std::optional<int>(after.exifValue()) };
            } else {
                // With no orientation of its own the sidecar is not touched, so others need not
                // wait for it.
                sidecarLock.reset();
            }
        }
        bytes = std::move(rotated.value().bytes);
    } else {
        auto encoded = format == Format::tiff ? rotateTiff(photo, pixelTurns) : rotatePng(photo, pixelTurns);
        if (!encoded)
            return failed(encoded.error());
        bytes = withMetadataOf(photo, encoded.value(), format);
        if (!bytes)
            return failed(failureOf(RotationError::cannotWriteImage));
    }

    // The staging file's name is new to every turn (so a turn of this image by another process
    // never meets it), made with O_EXCL (never through a link someone left there) and written
    // through the one descriptor that made it.
    QByteArray stagingName = AtomicFile::temporaryPathStart(photo, AtomicFile::rotationStagingStemPrefix) + "XXXXXX";
    const int fd = ::mkostemp(stagingName.data(), O_CLOEXEC);
    if (fd < 0)
        return failed({ RotationError::cannotWriteImage, QStringLiteral("] ROTATION FAILED: no writable staging location") });
    // Held until the turn is in place: a copy nobody holds was left by a turn that was killed, and
    // the next listing of the folder removes it.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    // Runs at each exit below, including after the commit; closing the descriptor is also what
    // releases its lock.
    const auto closeStaging = qScopeGuard([fd] { ::close(fd); });
    bool written = files::writeAll(fd, bytes->constData(), bytes->size());
    if (written) {
        // Set before the flush, so that mode, owner and extended attributes reach the disk along
        // with the bytes.
        copyAttributes(QFile::encodeName(photo), fd);
        // On disk before the rename: a crash after it must find the new bytes, not an empty file.
        written = m_flush ? m_flush(fd) : ::fsync(fd) == 0;
    }
    if (!written) {
        ::unlink(stagingName.constData());
        return failed(failureOf(RotationError::cannotWriteImage));
    }
    // Compared as late as possible, after the slow encoding and flushing. Links are not followed,
    // so a link put in the photo's place counts as a change too.
    if (fileSignature(photo, /*follow=*/false) != read) {
        ::unlink(stagingName.constData());
        return failed({ RotationError::cannotReplaceOriginal,
            QStringLiteral("] ROTATION ABANDONED (original intact): the file was renamed or replaced meanwhile") });
    }
    const TurnPlan plan { photo, imageURL, QFile::decodeName(stagingName), *bytes, inPlace, original, read, sidecarTurn, m_stepHook };
    if (auto committed = turnjournal::commit(plan); !committed)
        return failed({ committed.error().error, committed.error().logLine });
    if (sidecarTurn) {
        // When the sidecar's value goes, the file's own code is what is shown from now on.
        // `fileCode` and `sidecarBefore` are both set whenever `sidecarTurn` is.
        const XMPOrientation after = XMPOrientation::fromEXIFValue(sidecarTurn->after.value_or(*fileCode));
        log.log(QStringLiteral("↪️ [%1] SIDECAR ORIENTATION: %2 now %3").arg(tag, name, QString::number(after.exifValue())));
        XMPOrientationService::shared().announceRotation(imageURL, *sidecarBefore, after, turns, !sidecarTurn->after);
    }
    // Called before the notification below, so its work is done by the time observers load the
    // photo again.
    if (m_invalidateLevels)
        m_invalidateLevels(imageURL);
    // Posted directly on the calling thread, unlike the request at the start, which is queued to
    // the main thread.
    NotificationCenter::defaultCenter().post(
        notification::ImageRotationChanged, nullptr, { { QString(userInfoKey::imageURL), imageURL } });
    log.log(QStringLiteral("✅ [%1] ROTATION COMPLETED: %2 (cache: regenerated)").arg(tag, name));
    FileMonitor::shared().startMonitoring(imageURL);
    return {};
}

} // namespace fq
