// Listed images and grid entries; see ImageFile.h.
#include "browser/ImageFile.h"

#include "platform/files/FilePath.h"
#include "utils/metadata/ImageProperties.h"

namespace fq {

// Builds image values and grid entries, and extracts the images or their paths from a mixed list
// of entries. make copies the listing's facts into an ImageFile, BrowserItem::image wraps it, and
// imagesOf and imageURLsOf take it out again, skipping folders and keeping the order. Only
// pixelSize reads a file, and only when no cached size is present.
ImageFile ImageFile::make(const QString &url, const QUuid &folderID,
    const QDateTime &modificationDate, std::optional<qint64> byteSize, bool hasXMPSidecar,
    std::optional<XMPMetadata> xmp, std::optional<QSizeF> cachedSize)
{
    ImageFile image;
    image.id = url;
    image.url = url;
    image.folderID = folderID;
    image.modificationDate = modificationDate;
    image.byteSize = byteSize;
    image.hasXMPSidecar = hasXMPSidecar;
    // Without XMP the box stays null even if hasXMPSidecar is true, so test the box before using
    // it.
    if (xmp)
        image.xmpBox = std::make_shared<const XMPMetadataBox>(std::move(*xmp));
    image.cachedSize = cachedSize;
    return image;
}

QString ImageFile::name() const
{
    return path::lastComponent(url);
}

std::optional<QSizeF> ImageFile::pixelSize() const
{
    if (cachedSize)
        return cachedSize;
    const std::optional<QVariantMap> properties = readImageProperties(url);
    if (!properties)
        return std::nullopt;
    const QVariant width = properties->value(QLatin1String(imageProperty::PixelWidth));
    const QVariant height = properties->value(QLatin1String(imageProperty::PixelHeight));
    bool widthOk = false;
    bool heightOk = false;
    const qlonglong w = width.toLongLong(&widthOk);
    const qlonglong h = height.toLongLong(&heightOk);
    // An absent or non-numeric property also fails the conversion, so a size is returned only when
    // both sides are known.
    if (!widthOk || !heightOk)
        return std::nullopt;
    return QSizeF(double(w), double(h));
}

BrowserItem BrowserItem::folder(const QString &url)
{
    BrowserItem item;
    item.m_isFolder = true;
    item.m_folderURL = url;
    return item;
}

BrowserItem BrowserItem::image(ImageFile image)
{
    BrowserItem item;
    item.m_image = std::move(image);
    return item;
}

// The prefix keeps a folder and an image apart even if their paths are equal.
QString BrowserItem::id() const
{
    return m_isFolder ? QStringLiteral("folder-") + m_folderURL
                      : QStringLiteral("image-") + m_image.id;
}

QList<ImageFile> imagesOf(const QList<BrowserItem> &items)
{
    QList<ImageFile> images;
    // Reserves for the case that every entry is an image; folders just leave spare room.
    images.reserve(items.size());
    for (const BrowserItem &item : items) {
        if (item.isImage())
            images.append(item.imageFile());
    }
    return images;
}

QStringList imageURLsOf(const QList<BrowserItem> &items)
{
    QStringList urls;
    urls.reserve(items.size());
    for (const BrowserItem &item : items) {
        if (item.isImage())
            urls.append(item.imageFile().url);
    }
    return urls;
}

} // namespace fq
