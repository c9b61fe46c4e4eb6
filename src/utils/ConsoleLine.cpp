/*
 * Joins text and newline into one buffer, so a single write carries both.
 */
#include "utils/ConsoleLine.h"

#include <cstdio>

namespace fq {

void printConsoleLine(const QString &line)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace fq
