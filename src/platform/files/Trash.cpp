/*
 * Moves a file or folder to the Trash through Qt and accepts the result only when Qt names an
 * absolute place for it; otherwise it tries to undo the move and answers an error text.
 */
#include "platform/files/Trash.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include <cstdio>

namespace fq::trash {

Expected<QString, QString> moveToTrash(const QString &path)
{
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    QFile file(path);
    if (!file.moveToTrash())
        return makeUnexpected(file.errorString().isEmpty()
                ? QStringLiteral("Could not move “%1” to the Trash.").arg(path)
                : QStringLiteral("Could not move “%1” to the Trash: %2").arg(path, file.errorString()));
    // On success moveToTrash() points the QFile at the new place, so from here on fileName() no
    // longer answers path.
    const QString placed = file.fileName();
    if (QFileInfo(placed).isAbsolute())
        return placed;
    // rename() rather than a copy: the item went there by a rename on the same disk.
    if (std::rename(QFile::encodeName(placed).constData(), QFile::encodeName(path).constData()) != 0)
        qWarning("Trash: “%s” was filed at “%s” and could not be put back",
            qUtf8Printable(path), qUtf8Printable(QFileInfo(placed).absoluteFilePath()));
    return makeUnexpected(QStringLiteral("Could not find the Trash for “%1”.").arg(path));
}

} // namespace fq::trash
