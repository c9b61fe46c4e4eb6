// The plug-in effects' three ways into the logs, with one sink that tests can watch.
#pragma once

#include <QtCore/QString>

#include <functional>
#include <source_location>

namespace fq {

// The host's own diagnostics ("[OFX …] …") go to the system log (Qt's message handler: standard
// error or the journal).
void ofxSystemLog(const QString &line);
// Palette and preset lines go to the buffered program log.
void ofxBufferedLog(const QString &line);
// Film-engine client lines go to the synchronous program log with the caller's file and line.
void ofxProgramLog(
    const QString &line, std::source_location where = std::source_location::current());

// Every line of the three also goes to the sink; an empty function removes it.
void setOFXLogSinkForTesting(std::function<void(const QString &)> sink);

} // namespace fq
