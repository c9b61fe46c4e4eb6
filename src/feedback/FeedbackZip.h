// A ZIP archive of one file, made in memory: the file's bytes deflated when that makes them
// smaller, else stored; a UTF-8 name; no data descriptor, extra fields, comments or ZIP64.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QString>

#include <cstdint>
#include <optional>

namespace fq::feedbackZip {

// The archive, or nothing when the name is not one safe file name (empty, longer than 65,535
// UTF-8 bytes, or holding a folder separator, a NUL or only dots) or the data is too long for the
// 32-bit size fields. `now` stamps the entry (the current local time when invalid).
std::optional<QByteArray> zipSingleFile(const QString &name, const QByteArray &data, QDateTime now = {});

// The ZIP CRC-32 (reflected polynomial 0xEDB88320).
std::uint32_t crc32(const QByteArray &data);
// A bare DEFLATE stream, or nothing when the encoder fails.
std::optional<QByteArray> deflateRaw(const QByteArray &data);
// MS-DOS date in the upper half, time in the lower; years before 1980 count as 1980.
std::uint32_t dosDateTime(const QDateTime &localTime);

} // namespace fq::feedbackZip
