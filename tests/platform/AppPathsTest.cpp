/*
 * Checks where the application's data and cache folders end up under different environment
 * variables and with a test root. Each test sets its variables through a scoped object that puts
 * the old values back, while the fixture lifts the suite's redirection before the test and sets it
 * again afterwards.
 */
#include "platform/paths/AppPaths.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <gtest/gtest.h>

using namespace fq;

namespace {

// Sets (or unsets, for nullptr) an environment variable for one test and restores it afterwards.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char *name, const char *value)
        : m_name(name)
        , m_hadValue(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (m_hadValue)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char *m_name;
    // qgetenv() returns an empty array both for an unset and for an empty variable, so this flag
    // is needed to restore the right one of the two.
    bool m_hadValue;
    QByteArray m_old;
};

// The suite runs with AppPaths redirected to the test home; these tests look at the real rules.
class AppPathsTest : public ::testing::Test
{
protected:
    void SetUp() override { AppPaths::setRootForTesting(QString()); }
    void TearDown() override { AppPaths::setRootForTesting(test::testHomePath()); }
};

} // namespace

TEST_F(AppPathsTest, FollowsXdgVariables)
{
    const ScopedEnvironment data("XDG_DATA_HOME", "/srv/data");
    // The trailing slash must not show up doubled in the result.
    const ScopedEnvironment cache("XDG_CACHE_HOME", "/srv/cache/");
    EXPECT_EQ(AppPaths::applicationSupport(), "/srv/data/Fenquill");
    EXPECT_EQ(AppPaths::dataHome(), "/srv/data");
    EXPECT_EQ(AppPaths::caches(), "/srv/cache/Fenquill");
}

TEST_F(AppPathsTest, FallsBackToHomeWhenUnsetOrRelative)
{
    const ScopedEnvironment data("XDG_DATA_HOME", nullptr);
    // The XDG rules require absolute paths, so a relative value counts as unset.
    const ScopedEnvironment cache("XDG_CACHE_HOME", "relative/cache");
    EXPECT_EQ(AppPaths::applicationSupport(), QDir::homePath() + "/.local/share/Fenquill");
    EXPECT_EQ(AppPaths::dataHome(), QDir::homePath() + "/.local/share");
    EXPECT_EQ(AppPaths::caches(), QDir::homePath() + "/.cache/Fenquill");
}

TEST_F(AppPathsTest, TestRootRedirectsBoth)
{
    AppPaths::setRootForTesting("/tmp/fq-root");
    EXPECT_EQ(AppPaths::applicationSupport(), "/tmp/fq-root/data/Fenquill");
    EXPECT_EQ(AppPaths::dataHome(), "/tmp/fq-root/data");
    EXPECT_EQ(AppPaths::caches(), "/tmp/fq-root/cache/Fenquill");
    // After the reset the folder depends on the environment of the run, so the checks look only at
    // its ending and that the test root is gone.
    AppPaths::setRootForTesting(QString());
    EXPECT_TRUE(AppPaths::caches().endsWith("/Fenquill"));
    EXPECT_FALSE(AppPaths::caches().startsWith("/tmp/fq-root"));
}
