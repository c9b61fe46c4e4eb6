// The develop settings' lines of the program log, with a sink that tests can watch.
#pragma once

#include <QtCore/QString>

#include <functional>

namespace fq {

// Sends one line to the program's buffered log (and to the test sink when one is set).
void developLog(const QString &line);

// Every line developLog sends also goes to the sink; an empty function removes it.
void setDevelopLogSinkForTesting(std::function<void(const QString &)> sink);

} // namespace fq
