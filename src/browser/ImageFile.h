// The two values every browser view works on: one listed image file, and one grid entry (a
// subfolder or an image).
#pragma once

#include "xmp/XMPMetadata.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <memory>
#include <optional>

namespace fq {

// One parsed sidecar shared by every copy of an ImageFile. Never changed after creation: new
// metadata reaches an image as a new box.
struct XMPMetadataBox {
    explicit XMPMetadataBox(XMPMetadata metadata)
        : value(std::move(metadata))
    { }
    const XMPMetadata value;
};
using XMPMetadataBoxRef = std::shared_ptr<const XMPMetadataBox>;

// A plain value identified by `id` (the file's path). Whole values are never compared: match
// images by `id` or `url`.
struct ImageFile {
    QString id; // the path of url
    QString url; // absolute path
    QUuid folderID; // shared by every image of one listing
    QDateTime modificationDate; // content modification date; the listing time when unknown
    std::optional<qint64> byteSize;
    bool hasXMPSidecar = false;
    XMPMetadataBoxRef xmpBox; // empty until the background sidecar fill supplies it
    std::optional<QSizeF> cachedSize;

    // The one way every builder makes an image: id is the URL's path; given XMP goes into a new box.
    static ImageFile make(const QString &url, const QUuid &folderID,
        const QDateTime &modificationDate, std::optional<qint64> byteSize,
        bool hasXMPSidecar = false, std::optional<XMPMetadata> xmp = std::nullopt,
        std::optional<QSizeF> cachedSize = std::nullopt);

    // The last path component.
    QString name() const;
    // cachedSize, else the pixel size the file's header states; none for a file that is not a
    // readable image. Reads the file synchronously and stores nothing.
    std::optional<QSizeF> pixelSize() const;
};

// One grid entry: a subfolder or an image.
class BrowserItem
{
public:
    static BrowserItem folder(const QString &url);
    static BrowserItem image(ImageFile image);

    bool isFolder() const { return m_isFolder; }
    bool isImage() const { return !m_isFolder; }
    // The folder's path, or the image's url.
    const QString &url() const { return m_isFolder ? m_folderURL : m_image.url; }
    // Valid only for an image entry.
    const ImageFile &imageFile() const { return m_image; }
    ImageFile &imageFile() { return m_image; }
    // "folder-" + path, or "image-" + the image's id: the grid keys its cells by it.
    QString id() const;

private:
    bool m_isFolder = false;
    QString m_folderURL;
    ImageFile m_image;
};

// The ImageFiles of the image entries, in order.
QList<ImageFile> imagesOf(const QList<BrowserItem> &items);
// The urls of the image entries, in order.
QStringList imageURLsOf(const QList<BrowserItem> &items);

} // namespace fq
