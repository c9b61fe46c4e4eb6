/*
 * Builds the data and cache paths afresh on each request. A non-empty test root wins, then an
 * absolute XDG variable, then a default below the home directory. The test root is the shared
 * state, read and written under one mutex, so a change shows from the next request on.
 */
#include "platform/paths/AppPaths.h"

#include "platform/files/FilePath.h"

#include <QtCore/QDir>

#include <mutex>

namespace fq {

namespace {

const QString folderName = QStringLiteral("Fenquill");

struct TestRoot {
    std::mutex mutex;
    QString root;
};

TestRoot &testRoot()
{
    static TestRoot instance;
    return instance;
}

// Hands out a copy made under the lock, so callers build their paths without holding it.
QString overriddenRoot()
{
    TestRoot &state = testRoot();
    const std::lock_guard lock(state.mutex);
    return state.root;
}

QString baseDirectory(const char *variable, const char *homeRelativeDefault)
{
    const QString fromEnvironment = qEnvironmentVariable(variable);
    // An unset variable reads as an empty string, which is not absolute, so it falls through to
    // the home default just as a relative one does.
    if (QDir::isAbsolutePath(fromEnvironment))
        return path::standardized(fromEnvironment);
    return path::appending(QDir::homePath(), QString::fromLatin1(homeRelativeDefault));
}

QString folder(const char *testSubfolder, const char *variable, const char *homeRelativeDefault)
{
    const QString root = overriddenRoot();
    if (!root.isEmpty())
        return path::appending(
            path::appending(root, QString::fromLatin1(testSubfolder)), folderName);
    return path::appending(baseDirectory(variable, homeRelativeDefault), folderName);
}

} // namespace

QString AppPaths::applicationSupport()
{
    return folder("data", "XDG_DATA_HOME", ".local/share");
}

QString AppPaths::dataHome()
{
    const QString root = overriddenRoot();
    if (!root.isEmpty())
        return path::appending(root, QStringLiteral("data"));
    return baseDirectory("XDG_DATA_HOME", ".local/share");
}

QString AppPaths::caches()
{
    return folder("cache", "XDG_CACHE_HOME", ".cache");
}

void AppPaths::setRootForTesting(const QString &root)
{
    TestRoot &state = testRoot();
    const std::lock_guard lock(state.mutex);
    state.root = root;
}

} // namespace fq
