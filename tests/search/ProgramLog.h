// What the program log holds so far, for tests of the lines a reading writes.
#pragma once

#include "utils/BufferedLogger.h"
#include "utils/FileLogger.h"

#include <QtCore/QFile>
#include <QtCore/QString>

namespace fq::test {

// How often the program log holds `piece` so far.
inline qsizetype timesLogged(const QString &piece)
{
    BufferedLogger::shared().flushSync();
    QFile file(FileLogger::shared().logFileURL());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).count(piece) : 0;
}

} // namespace fq::test
