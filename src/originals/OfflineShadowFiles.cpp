/*
 * Loads sidecar files as raw bytes, decodes them to text and computes their digests, with a digest
 * taken over the bytes so that it does not depend on the encoding found.
 */
#include "originals/OfflineShadowFiles.h"

#include "utils/Log.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QStringDecoder>

namespace fq::offline_shadow {

namespace {

constexpr qint64 kSidecarByteLimit = 16 * 1024 * 1024;

} // namespace

void log(const QString &line)
{
    BufferedLogger::shared().log(line);
}

std::optional<QByteArray> readSmallFile(const QString &path)
{
    QFile file(path);
    // The size is checked before reading, so an oversized file is not loaded; exactly 16 MB still
    // passes.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kSidecarByteLimit)
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got before a failure, so without this check a truncated file
    // would pass for a whole one.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

QString decodeText(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end of the bytes count as an error, which leads to
    // the Latin-1 reading.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

QString digestOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace fq::offline_shadow
