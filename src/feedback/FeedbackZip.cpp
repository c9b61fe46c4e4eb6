// The single-file ZIP archive; see FeedbackZip.h.
#include "feedback/FeedbackZip.h"

#include <QtCore/QtEndian>

#include <zlib.h>

#include <array>

namespace fq::feedbackZip {

namespace {

// Builds a one-entry ZIP in a byte array. zipSingleFile() checks the name and length, takes the
// checksum of the plain bytes, chooses between deflated and plain data, then appends the local
// header, the data, the central directory record and the end record in that order. The later
// records hold sizes and offsets measured from what is already written, so the order of the
// appends matters. The functions share no state.
constexpr qint64 maxDataLength = 0xFFFFFFEFll;
constexpr std::uint16_t utf8NameFlag = 0x0800;
constexpr std::uint16_t versionNeeded = 20;
constexpr std::uint32_t regularFileMode644 = 0x81A40000u;

void put16(QByteArray &out, std::uint16_t value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray &out, std::uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

bool isSafeName(const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
        || name.contains(QChar(0)))
        return false;
    return name != QLatin1String(".") && name != QLatin1String("..");
}

} // namespace

// The table holds the CRC of each byte value, so the main loop takes a byte per step instead of a
// bit. Starting from all ones and inverting at the end is part of the ZIP checksum: "123456789"
// gives 0xCBF43926, empty data gives 0.
std::uint32_t crc32(const QByteArray &data)
{
    std::array<std::uint32_t, 256> table {};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ std::uint8_t(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::optional<QByteArray> deflateRaw(const QByteArray &data)
{
    z_stream stream {};
    // Negative window bits: a bare stream without the zlib header and trailer.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    // deflateBound() gives the worst-case size, so one deflate() call with Z_FINISH has room to
    // complete; another result than Z_STREAM_END counts as failure.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const qsizetype written = qsizetype(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END || written == 0)
        return std::nullopt;
    out.truncate(written);
    return out;
}

std::uint32_t dosDateTime(const QDateTime &localTime)
{
    const QDate date = localTime.date();
    const QTime time = localTime.time();
    // Packs hour, minute and half seconds as 5, 6 and 5 bits, so odd seconds round down. 13:45:31
    // gives 26624 + 1440 + 15 = 28079.
    const std::uint32_t dosTime = std::uint32_t(time.hour() * 2048 + time.minute() * 32 + time.second() / 2);
    const int year = std::max(date.year(), 1980);
    const std::uint32_t dosDate = std::uint32_t((year - 1980) * 512 + date.month() * 32 + date.day());
    return dosDate * 65536u + dosTime;
}

std::optional<QByteArray> zipSingleFile(const QString &name, const QByteArray &data, QDateTime now)
{
    if (data.size() > maxDataLength || !isSafeName(name))
        return std::nullopt;
    const QByteArray encodedName = name.toUtf8();
    if (encodedName.isEmpty() || encodedName.size() > 65535)
        return std::nullopt;
    const std::uint32_t checksum = crc32(data);
    const std::optional<QByteArray> deflated = deflateRaw(data);
    // Deflated data must be strictly smaller to be used. Empty data still deflates to a couple of
    // bytes, so it is stored.
    const bool compress = deflated && deflated->size() < data.size();
    const QByteArray &entry = compress ? *deflated : data;
    const std::uint16_t method = compress ? 8 : 0;
    const std::uint32_t stamp = dosDateTime(now.isValid() ? now : QDateTime::currentDateTime());

    QByteArray out;
    // Fixed parts: 30 bytes of local header, 46 of directory record, 22 of end record; the name
    // appears twice.
    out.reserve(30 + encodedName.size() * 2 + entry.size() + 46 + 22);
    // These 26 bytes are identical in the local header and the directory record; writing both
    // through one lambda keeps them in agreement.
    const auto common = [&] {
        put16(out, versionNeeded);
        put16(out, utf8NameFlag);
        put16(out, method);
        put16(out, std::uint16_t(stamp & 0xFFFF));
        put16(out, std::uint16_t(stamp >> 16));
        put32(out, checksum);
        put32(out, std::uint32_t(entry.size()));
        put32(out, std::uint32_t(data.size()));
        put16(out, std::uint16_t(encodedName.size()));
        put16(out, 0); // extra field length
    };
    out.append("PK\x03\x04", 4);
    common();
    out.append(encodedName);
    out.append(entry);

    const std::uint32_t directoryOffset = std::uint32_t(out.size());
    out.append("PK\x01\x02", 4);
    put16(out, versionNeeded); // made by
    common();
    put16(out, 0); // comment length
    put16(out, 0); // disk number start
    put16(out, 0); // internal attributes
    put32(out, regularFileMode644);
    put32(out, 0); // offset of the local header
    out.append(encodedName);
    const std::uint32_t directorySize = std::uint32_t(out.size()) - directoryOffset;

    out.append("PK\x05\x06", 4);
    put16(out, 0);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    put32(out, directorySize);
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

} // namespace fq::feedbackZip
