// Files the record kit reads: the error it reports (the system's error number and a text naming
// the path), and whole-file reading with an optional cap.
#pragma once

#include "platform/Expected.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace fq {

struct TWFileError {
    int errorNumber = 0;
    QString message;

    // The failing call's errno, as text that names the path.
    static TWFileError fromErrno(int errorNumber, const QString &path);
};

// Every byte of the file; with a cap, a longer file fails with EFBIG and is not loaded.
Expected<QByteArray, TWFileError> readWholeFile(const QString &path, std::optional<qint64> maxBytes = std::nullopt);

// The bytes as UTF-8 text, or nothing when they are not valid UTF-8.
std::optional<QString> decodeStrictUTF8(const QByteArray &bytes);

} // namespace fq
