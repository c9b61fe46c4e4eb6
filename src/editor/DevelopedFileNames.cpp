// The developed-file name series; see DevelopedFileNames.h.
#include "editor/DevelopedFileNames.h"

#include "platform/files/FilePath.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include <sys/stat.h>

namespace fq {

namespace {

// A name counts as taken by anything at it, a dangling symbolic link included.
bool nameTaken(const QString &path)
{
    struct stat info {};
    // lstat looks at the link itself; stat would follow a dangling one and report nothing there.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Number 1 is the bare name, so the series runs "x_dev.tif", "x_dev 2.tif". An empty extension
// adds no dot.
QString numberedName(const QString &folder, const QString &base, qint64 number,
    const QString &extension)
{
    QString name = number <= 1 ? base : base + QLatin1Char(' ') + QString::number(number);
    if (!extension.isEmpty())
        name += QLatin1Char('.') + extension;
    return path::appending(folder, name);
}

} // namespace

QString developedURLWithSuffix(
    const QString &editedPath, const QString &suffix, const QString &extension)
{
    const QString folder = path::deletingLastComponent(editedPath);
    const QString base = path::deletingExtension(path::lastComponent(editedPath)) + suffix;
    // Ends only at a free name: with "x_dev.tif" and "x_dev 2.tif" present, the third pass returns
    // "x_dev 3.tif".
    for (qint64 number = 1;; ++number) {
        const QString candidate = numberedName(folder, base, number, extension);
        if (!nameTaken(candidate))
            return candidate;
    }
}

QString developedNameAfter(const QString &chosenPath, int index)
{
    const QString folder = path::deletingLastComponent(chosenPath);
    const QString extension = path::extension(chosenPath);
    QString base = path::deletingExtension(path::lastComponent(chosenPath));
    qint64 number = 1;
    // At most nine digits, so the conversion cannot overflow, and no leading zero: "x_dev 02"
    // stays a plain base, since renumbering would not reproduce it.
    static const QRegularExpression numbered(QStringLiteral("^(.*) ([1-9][0-9]{0,8})$"));
    const QRegularExpressionMatch match = numbered.match(base);
    // A trailing 1 is part of the base because numberedName never writes it. "x_dev 1.tif" thus
    // gives itself at index 0 and "x_dev 1 2.tif" at index 1.
    if (match.hasMatch() && match.captured(2).toLongLong() >= 2) {
        number = match.captured(2).toLongLong();
        base = match.captured(1);
    }
    return numberedName(folder, base, number + index, extension);
}

} // namespace fq
