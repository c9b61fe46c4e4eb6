// What the scenarios of several computers share: the backend they meet on and the files they
// write and read.
#pragma once

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <ostream>

namespace fq::testing_support {

enum class Backend { Embedded, Postgres };

inline void PrintTo(Backend backend, std::ostream *stream)
{
    *stream << (backend == Backend::Embedded ? "embedded library" : "PostgreSQL server");
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The picture as a JPEG file's bytes.
inline QByteArray jpegBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

inline bool hasRating(const QString &text, int rating)
{
    return text.contains(QStringLiteral("xmp:Rating=\"%1\"").arg(rating)) || text.contains(QStringLiteral("<xmp:Rating>%1<").arg(rating));
}

} // namespace fq::testing_support
