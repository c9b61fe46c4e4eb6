// What the feedback palette attaches to a message: pictures sent as they are, re-encoded to fit
// 5,242,880 bytes, converted to PNG or JPEG, or any other file as a rasterised preview plus a ZIP
// of the original.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUuid>
#include <QtGui/QImage>

#include <functional>
#include <optional>
#include <variant>

namespace fq {

struct ZUNOFeedbackAttachment {
    QUuid id = QUuid::createUuid();
    QString name;
    QString mime;
    QByteArray data;
    QImage preview; // null when there is none
    bool isArchive = false;
    std::optional<QString> note;
};

struct ZUNOAttachError {
    QString description;
};

namespace feedbackAttachments {

inline constexpr int maxPending = 6;
inline constexpr qint64 maxBytes = 5'242'880;
// A file that is no picture is zipped only up to this size; a larger one is refused before it is
// read (a 64 MB original zipped under 5,242,880 bytes is already rare).
inline constexpr qint64 maxZippedOriginalBytes = 64 * 1024 * 1024;
// A picture file larger than this is refused before it is read: no picture a message needs is.
inline constexpr qint64 maxPictureFileBytes = 256 * 1024 * 1024;

// Decimal units, as a file manager writes sizes: 5,242,880 bytes read "5.2 MB".
QString byteCountText(qint64 bytes);
// "png" for "image/png" …; nothing for a type without one.
std::optional<QString> fileExtensionForMIME(const std::optional<QString> &mime);
// The extensions taken from a paste or a drop.
bool isAcceptedExtension(const QString &extension);

// Decodes a file the image readers here cannot (a PDF's first page, HEIC); the program installs
// it, and without one only what QImageReader reads makes a preview.
using DocumentDecoder = std::function<QImage(const QString &path, const QByteArray &data)>;
void setDocumentDecoder(DocumentDecoder decoder);

struct EncodedImage {
    QByteArray data;
    QString mime;
    std::optional<QString> note;
};
// PNG when it fits, else JPEG at 80 % on the scales 1, 0.75, 0.5, 0.35, 0.25 and 0.15.
std::optional<EncodedImage> encodeImageForFeedback(const QImage &image);

std::variant<QList<ZUNOFeedbackAttachment>, ZUNOAttachError> makeFileAttachments(const QString &path);
std::variant<ZUNOFeedbackAttachment, ZUNOAttachError> makeImageFileAttachment(const QString &path);
std::variant<ZUNOFeedbackAttachment, ZUNOAttachError> makeZippedOriginal(
    const QString &name, const QByteArray &data, const QImage &preview);

} // namespace feedbackAttachments
} // namespace fq
