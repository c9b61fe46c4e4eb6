// Step-by-step diagnostic lines that go to standard output rather than the log file.
#pragma once

#include <QtCore/QString>

namespace fq {

// Writes the line and a newline to standard output and flushes, so lines from several threads
// and from the log stay in order.
void printConsoleLine(const QString &line);

} // namespace fq
