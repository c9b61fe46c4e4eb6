// The editor views' diagnostic lines: "[<class>] <text>" to the system log (standard error, and
// the journal when the program runs under systemd), with a sink tests can watch.
#pragma once

#include <QtCore/QString>

#include <functional>

namespace fq {

void rawEditLog(const QString &className, const QString &text);

// Every line also goes to the sink; an empty function removes it.
void setRawEditLogSinkForTesting(std::function<void(const QString &)> sink);

} // namespace fq
