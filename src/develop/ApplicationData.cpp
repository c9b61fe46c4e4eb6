/*
 * Finds the folder of shipped data files. A path set by a test wins; otherwise the candidate
 * folders beside the binary are checked on disk at each call, so nothing is cached.
 */
#include "develop/ApplicationData.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <mutex>

namespace fq {

namespace {

std::mutex &overrideMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString &overridePath()
{
    static QString path;
    return path;
}

} // namespace

QString ApplicationData::directory()
{
    {
        // The lock covers both the test and the copy of the path, and is released before the disk
        // is touched.
        const std::lock_guard lock(overrideMutex());
        if (!overridePath().isEmpty())
            return overridePath();
    }
    const QString binaryFolder = QCoreApplication::applicationDirPath();
    for (const QString &candidate : { binaryFolder + QStringLiteral("/../share/fenquill"),
             binaryFolder + QStringLiteral("/data") }) {
        if (QFileInfo(candidate).isDir())
            return QDir::cleanPath(candidate);
    }
    return QString();
}

void ApplicationData::setDirectoryForTesting(const QString &path)
{
    const std::lock_guard lock(overrideMutex());
    overridePath() = path;
}

} // namespace fq
