// The executable's build id, checked against what the binary utilities read from the file.
#include "platform/build/BuildIdentity.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <gtest/gtest.h>

namespace fq {
namespace {

TEST(BuildIdentityTest, IsTheExecutablesBuildIdNote)
{
    const QString id = build::executableBuildID();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]+$")).match(id).hasMatch()) << id.toStdString();
    // A second call must give the same text as the first.
    EXPECT_EQ(build::executableBuildID(), id);

    const QString readelf = QStandardPaths::findExecutable(QStringLiteral("readelf"));
    // Skipping only here keeps the checks above in force on machines without readelf.
    if (readelf.isEmpty())
        GTEST_SKIP() << "no readelf to compare with";
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // readelf translates its labels; the C locale keeps the English "Build ID:" that the
    // expression below looks for.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.start(readelf, { QStringLiteral("-n"), QCoreApplication::applicationFilePath() });
    // False after 30 seconds or if readelf could not start, so the output is read only from a
    // finished run.
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString notes = QString::fromUtf8(process.readAllStandardOutput());
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Build ID: ([0-9a-f]+)")).match(notes);
    ASSERT_TRUE(match.hasMatch()) << notes.toStdString();
    // The captured hex digits must equal the id character for character, which also fixes its case
    // and length.
    EXPECT_EQ(match.captured(1), id);
}

} // namespace
} // namespace fq
