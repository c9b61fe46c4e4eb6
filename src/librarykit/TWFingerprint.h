// The content fingerprint of an image file: its byte size, "-", and the SHA-256 digest of its
// first 131072 bytes in lower-case hexadecimal. It recognises a file that was moved or renamed.
#pragma once

#include "librarykit/TWFileError.h"
#include "platform/Expected.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace fq {

class TWFingerprint
{
public:
    TWFingerprint() = delete;

    static constexpr qsizetype headByteCount = 131072;

    // The size as given (it need not match the head) and the digest of the head bytes as given.
    static QString make(qint64 byteSize, const QByteArray &head);
    static QString ofData(const QByteArray &data);
    // Reads at most headByteCount bytes; the size comes from the file's attributes.
    static Expected<QString, TWFileError> ofFile(const QString &path);
};

} // namespace fq
