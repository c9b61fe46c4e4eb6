// The temporary home every suite runs in (set up by the shared test main).
#pragma once

#include <QtCore/QString>

namespace fq::test {

// The folder that AppPaths and Defaults point below for the whole run; tests that redirect them
// elsewhere restore this afterwards.
QString testHomePath();
void setTestHomePath(const QString &path);

// The settings as the program's next start reads them: written to their file and read back from it.
void reopenSettingsAsAtNextStart();

} // namespace fq::test
