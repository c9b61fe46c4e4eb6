// The temporary home every suite runs in (set up by the shared test main).
#pragma once

#include <QtCore/QString>

namespace fq::test {

// The folder that AppPaths and Defaults point below for the whole run; tests that redirect them
// elsewhere restore this afterwards.
QString testHomePath();
void setTestHomePath(const QString &path);

} // namespace fq::test
