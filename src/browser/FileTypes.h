// Which files the browser lists as images, and the display name of a file type: the vocabulary
// shared by the scans, the catalog, the facets and the sort.
#pragma once

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace fq {

// The eleven type identifiers a scan lists as images.
const QSet<QString> &imageTypeIdentifiers();
// Lower-case extensions of sidecar files: "xmp", "acr".
const QSet<QString> &sidecarExtensions();

// The type identifier of a file-name extension (any case); empty when the extension names no
// known data type.
QString typeIdentifierForExtension(const QString &extension);
// Whether `type` is `other` or conforms to it ("public.heic" conforms to "public.image").
bool typeConforms(const QString &type, const QString &other);

// Camera raw files (supported or not) are images; otherwise the extension's type must conform to
// one of `typeIdentifiers`.
bool isImageFileURL(const QString &url, const QSet<QString> &typeIdentifiers);
// isImageFileURL against imageTypeIdentifiers(), memoised per lower-case extension. Any thread.
bool isImageFileURLCached(const QString &url);
// The same for a file whose extension, lower-cased, is `lowerExtension` ("" for none).
bool isImageExtensionCached(const QString &lowerExtension);

// The image files directly in a folder, by name, as a scan lists them. Any thread; reads the disk.
QStringList imageFilesIn(const QString &folder);

// "JPEG image", "PNG image", "TIFF image", "HEIC image", "<EXT> image", or "Other" for no
// extension.
QString fileTypeName(const QString &extension);
// fileTypeName of the path's extension.
QString fileTypeNameOfPath(const QString &path);

} // namespace fq
