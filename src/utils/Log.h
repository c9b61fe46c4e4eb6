// The program log's two entry points for every module.
//
//   fq::logMessage(QStringLiteral("Opened %1").arg(path));   // synchronous: one line now
//   fq::BufferedLogger::shared().log(message);               // buffered: written within a second
//
// The synchronous call records the caller's file and line; use it for rare, important lines.
// Frequent messages (progress, cache, sync, search) go through the buffered logger.
#pragma once

#include "utils/BufferedLogger.h"

#include <QtCore/QString>

#include <source_location>

namespace fq {

// Writes one line to the program log (and the message to standard output). Never fails.
void logMessage(
    const QString &message, std::source_location where = std::source_location::current());
void logMessage(const QString &message, const QString &sourceFilePath, int line);

} // namespace fq
