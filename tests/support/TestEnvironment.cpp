/*
 * Keeps the run's home folder in a function-local static, and reloads settings by syncing them
 * before reopening the same file.
 */
#include "support/TestEnvironment.h"

#include "platform/defaults/Defaults.h"

namespace fq::test {

namespace {
QString &homePath()
{
    static QString path;
    return path;
}
} // namespace

QString testHomePath()
{
    return homePath();
}

void setTestHomePath(const QString &path)
{
    homePath() = path;
}

void reopenSettingsAsAtNextStart()
{
    Defaults::shared().sync();
    Defaults::setStoreForTesting(Defaults::shared().fileName());
}

} // namespace fq::test
