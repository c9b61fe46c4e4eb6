// Texts and file steps of the originals exchange; see OriginalExchangeText.h.
#include "originals/OriginalExchangeText.h"

#include "platform/files/FilePath.h"
#include "platform/files/NewFile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace fq::originals {

// Each control character is replaced by exactly one "?", so the length stays the same and a line
// break in a peer's text cannot start a second log line.
QString peerText(const QString &text)
{
    QString clean = text;
    for (QChar &c : clean) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return clean;
}

QString fileSizeText(qint64 bytes)
{
    if (bytes < 1000)
        return QString::number(bytes) + QStringLiteral(" byte");
    static const char *const units[] = { "KB", "MB", "GB", "TB" };
    // Works in steps of 1000, not 1024: 1536000 is divided to 1536 (KB), then to 1.536 (MB), and
    // reads "1.5 MB".
    double value = double(bytes);
    int unit = -1;
    // Stopping at index 3 keeps the lookup inside the table, so 5000 TB stays in TB.
    while (value >= 1000 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    const QString number = value < 10 ? QString::number(value, 'f', 1) : QString::number(qRound64(value));
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

void ensureStagingFolder(const QString &folder)
{
    // An existing folder also counts as success here, so its permissions are set again on every
    // call.
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
}

void prepareStagingFolder(const QString &folder)
{
    // Must run before anything is staged, since the loop below removes each file it finds directly
    // in the folder.
    ensureStagingFolder(folder);
    // Copies whose placement never ran belong to nobody now.
    const QFileInfoList stale = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &file : stale)
        QFile::remove(file.filePath());
}

Expected<Placement, QString> placeCopy(const QString &source, const QString &destination)
{
    // exists() follows links and is false for a dangling one, so a link is asked about separately
    // and also counts as a taken name.
    if (QFileInfo(destination).exists() || QFileInfo(destination).isSymLink())
        return Placement::alreadyThere;
    QDir().mkpath(path::deletingLastComponent(destination));
    // A temporary beside the destination can be renamed into place without a copy between disks.
    auto temporary = NewFile::createBeside(destination);
    if (!temporary)
        return makeUnexpected(QString::fromLocal8Bit(std::strerror(temporary.error())));
    QFile in(source);
    QFile out(temporary->temporaryPath());
    if (!in.open(QIODevice::ReadOnly))
        return makeUnexpected(in.errorString());
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return makeUnexpected(out.errorString());
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 read = in.read(buffer.data(), buffer.size());
        if (read < 0)
            return makeUnexpected(in.errorString());
        if (read == 0)
            break;
        // A short write, as on a full disk, ends the copy before anything gets the final name.
        if (out.write(buffer.constData(), read) != read)
            return makeUnexpected(out.errorString());
    }
    // QFile buffers its writes, so they are handed over before the file is published.
    out.close();
    const auto published = temporary->publish([&](int) { return destination; }, 1);
    if (!published) {
        // Another program may have taken the name during the copy; the answer is then the same as
        // for the check at the start.
        if (published.error() == EEXIST)
            return Placement::alreadyThere;
        return makeUnexpected(QString::fromLocal8Bit(std::strerror(published.error())));
    }
    return Placement::placed;
}

bool liesInside(const QString &path, const QString &folder)
{
    const QString resolvedFolder = path::resolvingSymlinks(folder);
    // The added slash keeps "/a/foto2" from counting as inside "/a/foto"; the folder itself does
    // not count either.
    return path::resolvingSymlinks(path).startsWith(resolvedFolder + QLatin1Char('/'));
}

} // namespace fq::originals
