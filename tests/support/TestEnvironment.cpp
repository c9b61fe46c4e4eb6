#include "support/TestEnvironment.h"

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

} // namespace fq::test
