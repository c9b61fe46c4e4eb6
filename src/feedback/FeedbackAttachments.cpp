// The attachment intake's files and pictures; see FeedbackAttachments.h.
#include "feedback/FeedbackAttachments.h"

#include "feedback/FeedbackZip.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QLocale>
#include <QtCore/QSet>
#include <QtGui/QImageReader>
#include <QtGui/QPainter>

#include <cmath>
#include <mutex>

namespace fq::feedbackAttachments {

namespace {

// Makes attachments that fit the size limits out of files, or an error text that says why it could
// not. Pictures, told by their extension, go out unchanged when their type is sent directly and
// they are small enough; otherwise they are decoded and encoded again as PNG or JPEG. Other files
// are zipped, with a rasterised preview in front when one can be made. Decoding tries Qt's readers
// first and then the installed decoder, which is the one piece of changeable shared state and has
// its own lock. Sizes are checked before files are read, so an oversized file is refused early.
const QHash<QString, QString> &directImageTypes()
{
    static const QHash<QString, QString> types {
        { QStringLiteral("png"), QStringLiteral("image/png") },
        { QStringLiteral("jpg"), QStringLiteral("image/jpeg") },
        { QStringLiteral("jpeg"), QStringLiteral("image/jpeg") },
        { QStringLiteral("gif"), QStringLiteral("image/gif") },
        { QStringLiteral("webp"), QStringLiteral("image/webp") },
        { QStringLiteral("svg"), QStringLiteral("image/svg+xml") },
    };
    return types;
}

// Compares exactly, so the extension must come in lower case and without its dot, as
// makeFileAttachments passes it.
bool isConvertibleImageExtension(const QString &extension)
{
    static const QSet<QString> extensions { QStringLiteral("tiff"), QStringLiteral("tif"), QStringLiteral("heic"),
        QStringLiteral("heif"), QStringLiteral("bmp"), QStringLiteral("ico"), QStringLiteral("jp2"),
        QStringLiteral("jpe"), QStringLiteral("pict") };
    return extensions.contains(extension);
}

// Guards the function held by installedDecoder, both when it is replaced and when it is copied for
// a call.
std::mutex decoderLock;
// Created on first use and empty until setDocumentDecoder stores something; callers hold
// decoderLock while they use the reference.
DocumentDecoder &installedDecoder()
{
    static DocumentDecoder decoder;
    return decoder;
}

// A picture larger than this is read at a reduced size: what is attached fits 5,242,880 bytes
// anyway, and a panorama or a poster scan would otherwise take gigabytes to decode.
constexpr qint64 maxDecodedPixels = 50'000'000;

// Reads the picture from `device`, at a reduced size when its header says it is larger than
// maxDecodedPixels.
QImage readBoundedPicture(QIODevice *device)
{
    QImageReader reader(device);
    // Applies the orientation stored in the file, so the picture comes out upright even though
    // re-encoding drops that metadata.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > maxDecodedPixels) {
        // The factor acts on both sides, hence the square root. For 10000 × 10000 pixels it is
        // about 0.7071, which gives 7071 × 7071, just under the limit. Rounding down keeps the
        // product within it, and the minimum of 1 keeps a very thin picture from losing a side.
        const double scale = std::sqrt(double(maxDecodedPixels) / (double(size.width()) * size.height()));
        reader.setScaledSize(QSize(std::max(1, int(size.width() * scale)), std::max(1, int(size.height() * scale))));
    }
    return reader.read();
}

QImage decodeWithInstalledDecoder(const QString &path, const QByteArray &data)
{
    DocumentDecoder decoder;
    {
        // The decoder is copied under the lock and called after its release. A slow decode
        // therefore blocks nobody, and replacing the decoder meanwhile does not destroy the copy
        // that is running.
        std::lock_guard guard(decoderLock);
        decoder = installedDecoder();
    }
    return decoder ? decoder(path, data) : QImage();
}

// The bytes decoded by Qt's readers, else by the installed decoder (PDF pages, HEIC).
QImage decodeAttachmentData(const QString &path, const QByteArray &data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImage image = readBoundedPicture(&buffer);
    if (!image.isNull())
        return image;
    return decodeWithInstalledDecoder(path, data);
}

// The file decoded where it lies, never read whole into memory; the installed decoder reads it
// itself (it bounds its own size).
QImage decodeAttachmentFile(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QImage image = readBoundedPicture(&file);
        if (!image.isNull())
            return image;
    }
    // Empty data tells the decoder that it has to open the path itself.
    return decodeWithInstalledDecoder(path, {});
}

QImage redrawBitmap(const QImage &image, double scale)
{
    // The size is taken in points, that is pixels divided by the device pixel ratio. A 2000 × 1000
    // picture with ratio 2 counts as 1000 × 500, so scale 0.5 makes 500 × 250, and even scale 1.0
    // halves its pixel sides.
    const QSizeF points = image.deviceIndependentSize();
    const int width = std::max(1, int(std::lround(points.width() * scale)));
    const int height = std::max(1, int(std::lround(points.height() * scale)));
    QImage bitmap(width, height, QImage::Format_ARGB32_Premultiplied);
    // QImage is null when its memory cannot be had; painting on it would fail, so the caller gets
    // a null picture.
    if (bitmap.isNull())
        return {};
    bitmap.fill(Qt::transparent);
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The source rectangle is in pixels, so the whole picture is drawn whatever its device pixel
    // ratio.
    painter.drawImage(QRectF(0, 0, width, height), image, QRectF(image.rect()));
    return bitmap;
}

QByteArray encodeAttachmentBitmap(const QImage &bitmap, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG has no alpha: the picture goes on white, as a viewer would show it.
    if (qstrcmp(format, "JPEG") == 0) {
        QImage flat(bitmap.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        // The painter is a temporary that ends with this statement, so it has let go of the
        // picture before save reads it.
        QPainter(&flat).drawImage(0, 0, bitmap);
        if (!flat.save(&buffer, format, quality))
            return {};
        return bytes;
    }
    if (!bitmap.save(&buffer, format, quality))
        return {};
    return bytes;
}

QString withExtensionReplaced(const QString &fileName, bool jpeg)
{
    // Just the last suffix is replaced: "scan.v2.tiff" becomes "scan.v2.jpg" or "scan.v2.png".
    return QFileInfo(fileName).completeBaseName() + (jpeg ? QStringLiteral(".jpg") : QStringLiteral(".png"));
}

std::optional<QByteArray> readWholeAttachmentFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = file.readAll();
    // readAll returns empty bytes on failure too, so an empty file and a failed read are treated
    // alike.
    if (data.isEmpty())
        return std::nullopt;
    return data;
}

ZUNOAttachError couldNotBeRead()
{
    return { QStringLiteral("could not be read") };
}

// The file's size as the file system states it, before any byte is read; nothing for a file that
// cannot be read or holds nothing.
std::optional<qint64> readableFileSize(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable() || info.size() <= 0)
        return std::nullopt;
    return info.size();
}

} // namespace

QString byteCountText(qint64 bytes)
{
    if (bytes == 1)
        return QStringLiteral("1 byte");
    if (bytes < 1000)
        return QStringLiteral("%1 bytes").arg(bytes);
    static const char *const units[] = { "KB", "MB", "GB", "TB" };
    double value = double(bytes);
    int unit = -1;
    // Units step by 1000, not 1024: 5,242,880 bytes become 5242.88 KB, then 5.24288 MB, shown as
    // 5.2 MB with the locale's decimal mark. At least 1000 bytes arrive here, so the loop runs
    // once or more and unit is a valid index afterwards; it stops at TB however large the value
    // is.
    while (value >= 1000 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    const QLocale locale;
    // Kilobytes are shown whole, larger units with one decimal: 45,600 bytes read as 46 KB.
    const int decimals = unit == 0 ? 0 : 1;
    return locale.toString(value, 'f', decimals) + u' ' + QLatin1String(units[unit]);
}

std::optional<QString> fileExtensionForMIME(const std::optional<QString> &mime)
{
    if (!mime)
        return std::nullopt;
    static const QHash<QString, QString> extensions {
        { QStringLiteral("image/png"), QStringLiteral("png") },
        { QStringLiteral("image/jpeg"), QStringLiteral("jpg") },
        { QStringLiteral("image/jpg"), QStringLiteral("jpg") },
        { QStringLiteral("image/gif"), QStringLiteral("gif") },
        { QStringLiteral("image/webp"), QStringLiteral("webp") },
        { QStringLiteral("image/svg+xml"), QStringLiteral("svg") },
        { QStringLiteral("image/tiff"), QStringLiteral("tiff") },
        { QStringLiteral("image/heic"), QStringLiteral("heic") },
        { QStringLiteral("image/heif"), QStringLiteral("heic") },
        { QStringLiteral("image/bmp"), QStringLiteral("bmp") },
        { QStringLiteral("application/pdf"), QStringLiteral("pdf") },
        { QStringLiteral("application/postscript"), QStringLiteral("eps") },
        { QStringLiteral("application/illustrator"), QStringLiteral("ai") },
        { QStringLiteral("application/vnd.adobe.illustrator"), QStringLiteral("ai") },
    };
    // Letter case does not matter, but the rest must match exactly: a type followed by parameters,
    // as in "image/png; name=x", finds nothing.
    const auto found = extensions.constFind(mime->toLower());
    if (found == extensions.constEnd())
        return std::nullopt;
    return *found;
}

bool isAcceptedExtension(const QString &extension)
{
    static const QSet<QString> accepted { QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
        QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("svg"), QStringLiteral("tiff"),
        QStringLiteral("tif"), QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("bmp"),
        QStringLiteral("ico"), QStringLiteral("psd"), QStringLiteral("jp2"), QStringLiteral("pdf"),
        QStringLiteral("eps"), QStringLiteral("ai"), QStringLiteral("sketch"), QStringLiteral("indd"),
        QStringLiteral("afdesign"), QStringLiteral("cdr"), QStringLiteral("zip") };
    // Lowers the case itself, so callers may pass the extension as the file has it.
    return accepted.contains(extension.toLower());
}

// Replaces the earlier decoder for later calls. An empty function switches decoding off:
// decodeWithInstalledDecoder then returns a null picture.
void setDocumentDecoder(DocumentDecoder decoder)
{
    std::lock_guard guard(decoderLock);
    installedDecoder() = std::move(decoder);
}

std::optional<EncodedImage> encodeImageForFeedback(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    const QImage full = redrawBitmap(image, 1.0);
    if (full.isNull())
        return std::nullopt;
    // Lossless PNG is tried first and at full size; -1 asks for Qt's default compression. The
    // result carries no note, so callers that re-encode supply their own wording.
    const QByteArray png = encodeAttachmentBitmap(full, "PNG", -1);
    if (!png.isEmpty() && png.size() <= maxBytes)
        return EncodedImage { png, QStringLiteral("image/png"), std::nullopt };
    // Scales run from large to small and the first JPEG that fits is returned, so the picture
    // keeps as much detail as these steps allow. If 1.0 and 0.75 are too big and 0.5 fits, a 4000
    // × 3000 picture with ratio 1 goes out as 2000 × 1500, noted as scaled to 50%.
    for (const double scale : { 1.0, 0.75, 0.5, 0.35, 0.25, 0.15 }) {
        // Each step redraws from the original picture instead of the previous step, so the loss
        // from scaling does not add up.
        const QImage bitmap = scale == 1.0 ? full : redrawBitmap(image, scale);
        if (bitmap.isNull())
            continue;
        const QByteArray jpeg = encodeAttachmentBitmap(bitmap, "JPEG", 80);
        if (jpeg.isEmpty() || jpeg.size() > maxBytes)
            continue;
        const QString note = scale == 1.0
            ? QStringLiteral("recompressed to JPEG to fit ") + byteCountText(maxBytes)
            : QStringLiteral("scaled to %1% JPEG to fit ").arg(int(std::lround(scale * 100))) + byteCountText(maxBytes);
        return EncodedImage { jpeg, QStringLiteral("image/jpeg"), note };
    }
    // Reached when no step could be encoded within the limit, not even the smallest.
    return std::nullopt;
}

std::variant<ZUNOFeedbackAttachment, ZUNOAttachError> makeImageFileAttachment(const QString &path)
{
    const QFileInfo info(path);
    const QString extension = info.suffix().toLower();
    // The size is settled before anything is opened, as the checks below choose between refusing,
    // sending as it is and decoding.
    const std::optional<qint64> size = readableFileSize(path);
    if (!size)
        return couldNotBeRead();
    // SVG is never re-encoded: one over the limit is refused unread.
    if (extension == QLatin1String("svg") && *size > maxBytes)
        return ZUNOAttachError { QStringLiteral("SVG is %1, over the %2 per-file limit")
                .arg(byteCountText(*size), byteCountText(maxBytes)) };
    // Applies to every picture type, including those that would be scaled down, and comes before
    // the decode.
    if (*size > maxPictureFileBytes)
        return ZUNOAttachError { QStringLiteral("is %1, too large to make an attachment of — attach a smaller copy")
                .arg(byteCountText(*size)) };
    const auto direct = directImageTypes().constFind(extension);
    // Only a picture sent as it is needs its bytes; any other is decoded from its file.
    if (direct != directImageTypes().constEnd() && *size <= maxBytes) {
        const std::optional<QByteArray> data = readWholeAttachmentFile(path);
        if (!data)
            return couldNotBeRead();
        ZUNOFeedbackAttachment attachment;
        attachment.name = info.fileName();
        attachment.mime = *direct;
        attachment.data = *data;
        // The preview may be null when nothing can decode the bytes. The attachment is still made,
        // since what is sent is the file itself.
        attachment.preview = decodeAttachmentData(path, *data);
        return attachment;
    }
    // Two kinds arrive here: directly sendable pictures that are over the limit, and types that
    // need conversion.
    const QImage image = decodeAttachmentFile(path);
    if (direct != directImageTypes().constEnd()) {
        // A failed decode needs no check of its own, because a null picture gives no encoding and
        // ends in the same error.
        const std::optional<EncodedImage> encoded = encodeImageForFeedback(image);
        if (!encoded)
            return ZUNOAttachError { QStringLiteral("is %1, over the %2 limit, and could not be recompressed")
                    .arg(byteCountText(*size), byteCountText(maxBytes)) };
        ZUNOFeedbackAttachment attachment;
        // The extension follows the new encoding, not the old file: a large "photo.jpg" whose
        // redrawn PNG fits becomes "photo.png".
        attachment.name = withExtensionReplaced(info.fileName(), encoded->mime == QLatin1String("image/jpeg"));
        attachment.mime = encoded->mime;
        attachment.data = encoded->data;
        attachment.preview = image;
        // The encoder leaves a note for JPEG but none for a PNG that fitted, so the fallback text
        // covers that case.
        attachment.note = encoded->note.value_or(QStringLiteral("recompressed to fit ") + byteCountText(maxBytes));
        return attachment;
    }
    const std::optional<EncodedImage> encoded
        = image.isNull() || image.width() <= 0 || image.height() <= 0 ? std::nullopt : encodeImageForFeedback(image);
    if (!encoded)
        return ZUNOAttachError { QStringLiteral("“.%1” is not an image format we can send — attach a PNG, JPEG or SVG "
                                                "(or paste a screenshot)")
                .arg(extension) };
    const bool jpeg = encoded->mime == QLatin1String("image/jpeg");
    ZUNOFeedbackAttachment attachment;
    attachment.name = withExtensionReplaced(info.fileName(), jpeg);
    attachment.mime = encoded->mime;
    attachment.data = encoded->data;
    attachment.preview = image;
    // Both notes are joined when the conversion also had to shrink the picture, as in "converted
    // from .heic to JPEG, scaled to 50% JPEG to fit" and the limit.
    QString note = QStringLiteral("converted from .%1 to %2").arg(extension, jpeg ? QStringLiteral("JPEG") : QStringLiteral("PNG"));
    if (encoded->note)
        note += QStringLiteral(", ") + *encoded->note;
    attachment.note = note;
    return attachment;
}

std::variant<ZUNOFeedbackAttachment, ZUNOAttachError> makeZippedOriginal(
    const QString &name, const QByteArray &data, const QImage &preview)
{
    const std::optional<QByteArray> archive = feedbackZip::zipSingleFile(name, data);
    if (!archive)
        return ZUNOAttachError { QStringLiteral("could not be zipped") };
    // The limit is on the archive, not on the data put into it, so a larger original passes if it
    // compresses well enough.
    if (archive->size() > maxBytes)
        return ZUNOAttachError { QStringLiteral("zipped it is %1 (from %2), over the %3 per-attachment limit — zip it "
                                                "yourself and share it another way")
                .arg(byteCountText(archive->size()), byteCountText(data.size()), byteCountText(maxBytes)) };
    ZUNOFeedbackAttachment attachment;
    // The full name is kept under the new suffix: "plan.ai" becomes "plan.ai.zip", and the
    // original extension stays visible.
    attachment.name = name + QStringLiteral(".zip");
    // The report's check lets archives through under the picture type it knows.
    attachment.mime = QStringLiteral("image/png");
    attachment.data = *archive;
    attachment.preview = preview;
    attachment.isArchive = true;
    attachment.note = QStringLiteral("original attached zipped as “%1.zip” (%2)").arg(name, byteCountText(archive->size()));
    return attachment;
}

std::variant<QList<ZUNOFeedbackAttachment>, ZUNOAttachError> makeFileAttachments(const QString &path)
{
    const QFileInfo info(path);
    const QString extension = info.suffix().toLower();
    // Pictures end here with one attachment or an error; they are not zipped, even when they
    // cannot be converted.
    if (directImageTypes().contains(extension) || isConvertibleImageExtension(extension)) {
        auto one = makeImageFileAttachment(path);
        if (auto *error = std::get_if<ZUNOAttachError>(&one))
            return *error;
        return QList<ZUNOFeedbackAttachment> { std::get<ZUNOFeedbackAttachment>(std::move(one)) };
    }
    const std::optional<qint64> size = readableFileSize(path);
    if (!size)
        return couldNotBeRead();
    // Refused before the read below, which brings the whole file into memory.
    if (*size > maxZippedOriginalBytes)
        return ZUNOAttachError { QStringLiteral("is %1, over the %2 per-attachment limit — zip it yourself and share it "
                                                "another way")
                .arg(byteCountText(*size), byteCountText(maxBytes)) };
    const std::optional<QByteArray> data = readWholeAttachmentFile(path);
    if (!data)
        return couldNotBeRead();
    std::optional<ZUNOFeedbackAttachment> preview;
    // PostScript is never rasterised here: it may run code.
    const bool postScript = extension == QLatin1String("eps") || extension == QLatin1String("ps");
    // The bytes are already loaded for the archive, so the preview is decoded from them. A file
    // that cannot be decoded is no error; it goes out without a preview.
    const QImage image = postScript ? QImage() : decodeAttachmentData(path, *data);
    if (!image.isNull() && image.width() > 0 && image.height() > 0) {
        if (const std::optional<EncodedImage> encoded = encodeImageForFeedback(image)) {
            const bool jpeg = encoded->mime == QLatin1String("image/jpeg");
            ZUNOFeedbackAttachment made;
            made.name = withExtensionReplaced(info.fileName(), jpeg);
            made.mime = encoded->mime;
            made.data = encoded->data;
            made.preview = image;
            made.note = QStringLiteral("preview rasterized to ") + (jpeg ? QStringLiteral("JPEG") : QStringLiteral("PNG"));
            preview = std::move(made);
        }
    }
    // The archive gets the picture as its own preview just when the preview attachment was made.
    auto zipped = makeZippedOriginal(info.fileName(), *data, preview ? image : QImage());
    if (auto *error = std::get_if<ZUNOAttachError>(&zipped)) {
        // A failed archive is fatal when there is nothing else to send. With a preview, that goes
        // out alone and its note says why the original is absent.
        if (!preview)
            return *error;
        // The note was set when the preview was made, so reading it here is valid.
        preview->note = *preview->note + QStringLiteral("; original NOT attached — ") + error->description;
        return QList<ZUNOFeedbackAttachment> { *preview };
    }
    QList<ZUNOFeedbackAttachment> made;
    // The preview comes before the archive: "drawing.pdf" can give "drawing.png" followed by
    // "drawing.pdf.zip".
    if (preview)
        made.append(*preview);
    made.append(std::get<ZUNOFeedbackAttachment>(std::move(zipped)));
    return made;
}

} // namespace fq::feedbackAttachments
