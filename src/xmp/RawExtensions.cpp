#include "xmp/RawExtensions.h"

#include "platform/files/FilePath.h"

namespace fq {

// The type tables are never destroyed: background readers may still consult them while the
// program exits.
const QSet<QString> &rawExtensions()
{
    static const QSet<QString> &set = *new QSet<QString> { QStringLiteral("cr2"), QStringLiteral("cr3"),
        QStringLiteral("nef"), QStringLiteral("arw"), QStringLiteral("raf"), QStringLiteral("dng"),
        QStringLiteral("orf"), QStringLiteral("rw2"), QStringLiteral("pef"), QStringLiteral("srw"),
        QStringLiteral("kdc") };
    return set;
}

const QSet<QString> &unsupportedRawExtensions()
{
    static const QSet<QString> &set = *new QSet<QString> { QStringLiteral("x3f") };
    return set;
}

bool isRawFile(const QString &path)
{
    return rawExtensions().contains(path::extension(path).toLower());
}

} // namespace fq
