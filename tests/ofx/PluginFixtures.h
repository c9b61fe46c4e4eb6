// Plug-in folders for the host tests: copies of the test bundles the build made, broken bundles
// made on the spot, and the test plug-in's record of the actions it received.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace fq::test {

inline constexpr char kTestEffects[] = "FenquillTestEffects";
inline constexpr char kGain[] = "org.fenquill.test.gain";

// A temporary folder to scan, filled bundle by bundle.
class PluginRoot
{
public:
    PluginRoot();
    QString path() const { return m_dir.path(); }

    // Copies the built bundle `name` ("FenquillTestEffects", …) in as `bundleName` (default:
    // "<name>.ofx.bundle"); answers the copied binary's path.
    QString addBuiltBundle(const QString &name, const QString &bundleName = QString());
    // A bundle whose binary folder holds one file with these bytes; answers the file's path.
    QString addBundleWithBinary(const QString &bundleName, const QByteArray &bytes);
    // A bundle whose binary folder exists but is empty.
    void addEmptyBundle(const QString &bundleName);

private:
    QTemporaryDir m_dir;
};

// Suites that share one copy of the test effects bundle: each test scans it afresh, which
// destroys the instances earlier tests left, and the plug-in's log is emptied.
class TestEffectsSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    static QString binary() { return s_binary; }

private:
    static inline std::unique_ptr<PluginRoot> s_root;
    static inline QString s_binary;
};

// The actions the test plug-in loaded from `binaryPath` received since the last call, one line
// each ("<identifier> <action>[ <detail>]").
QStringList takeActionLog(const QString &binaryPath);

// The Source and Output image addresses the last gain render of that plug-in was given.
std::pair<const void *, const void *> lastGainImages(const QString &binaryPath);

} // namespace fq::test
