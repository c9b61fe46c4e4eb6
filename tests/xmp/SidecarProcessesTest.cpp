// Two processes changing one sidecar at once: each read-merge-write waits for the other's, so no
// keyword, rating or label either of them wrote is lost.
#include "SidecarTestSupport.h"

#include "xmp/XMPParser.h"
#include "xmp/XMPRatingService.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace fq {
namespace {

constexpr char sidecarWriterImageVariable[] = "FQ_SIDECAR_WRITER_IMAGE";
constexpr char sidecarWriterTagVariable[] = "FQ_SIDECAR_WRITER_TAG";
constexpr int writesPerProcess = 120;

QString writerKeyword(const QString &tag, int index)
{
    return tag + u'-' + QString::number(index);
}

// The body of each writer process: this test binary started again with the variables set.
TEST(SidecarWriterProcess, WritesKeywordsRatingsAndLabels)
{
    const QString image = qEnvironmentVariable(sidecarWriterImageVariable);
    const QString tag = qEnvironmentVariable(sidecarWriterTagVariable);
    if (image.isEmpty())
        GTEST_SKIP() << "run by SidecarProcessesTest";
    XMPRatingService &service = XMPRatingService::shared();
    for (int index = 0; index < writesPerProcess; ++index) {
        ASSERT_TRUE(XMPWriter::writeSubjectKeywords({ writerKeyword(tag, index) }, image));
        if (tag == u"a")
            ASSERT_TRUE(service.setRating(index % 5 + 1, image));
        else
            ASSERT_TRUE(service.setColorLabel(index % 2 ? QStringLiteral("Blue") : QStringLiteral("Red"), image));
    }
}

// Runs the writer test `body` of this binary in two processes at once, tagged "a" and "b", each
// with what `prepare` adds to its environment, and waits for both to end well.
void runTwoWriters(const char *body, const std::function<void(const QString &tag, QProcessEnvironment &)> &prepare)
{
    QList<QProcess *> writers;
    for (const QString &tag : { QStringLiteral("a"), QStringLiteral("b") }) {
        auto *process = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(sidecarWriterTagVariable), tag);
        prepare(tag, environment);
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=") + QLatin1String(body) });
        writers.append(process);
    }
    for (QProcess *process : writers) {
        EXPECT_TRUE(process->waitForFinished(240'000)) << "a writer did not end";
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
        delete process;
    }
}

constexpr char firstWriterFolderVariable[] = "FQ_FIRST_SIDECAR_FOLDER";
constexpr int firstWrites = 300;

QString firstWriteImage(const QString &folder, int index)
{
    return folder + QStringLiteral("/IMG_%1.CR2").arg(index);
}

// The body of each writer of first sidecars: the first keyword of every photo of the folder.
TEST(SidecarWriterProcess, WritesTheFirstSidecarOfEveryPhoto)
{
    const QString folder = qEnvironmentVariable(firstWriterFolderVariable);
    const QString tag = qEnvironmentVariable(sidecarWriterTagVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "run by SidecarProcessesTest";
    for (int index = 0; index < firstWrites; ++index)
        ASSERT_TRUE(XMPWriter::writeSubjectKeywords({ tag }, firstWriteImage(folder, index)));
}

// Two writers, each with a runtime folder of its own (as two computers sharing the folder have),
// write the first sidecar of the same photos at once: the second one to write merges.
TEST(SidecarProcessesTest, TwoWritersOfFirstSidecarsFromTwoRuntimeFoldersLoseNothing)
{
    test::SidecarFolder folder;
    for (int index = 0; index < firstWrites; ++index)
        folder.touch(QStringLiteral("IMG_%1.CR2").arg(index));
    QTemporaryDir runtimes;
    runTwoWriters("SidecarWriterProcess.WritesTheFirstSidecarOfEveryPhoto", [&](const QString &tag, QProcessEnvironment &environment) {
        environment.insert(QString::fromLatin1(firstWriterFolderVariable), folder.path());
        const QString runtime = runtimes.filePath(tag);
        QDir().mkpath(runtime);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    });

    QStringList lost;
    for (int index = 0; index < firstWrites; ++index) {
        QFile sidecar(folder.file(QStringLiteral("IMG_%1.xmp").arg(index)));
        ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
        const std::optional<XMPMetadata> metadata = XMPParser().parse(QString::fromUtf8(sidecar.readAll()));
        const QStringList subject = metadata && metadata->dublinCore ? metadata->dublinCore->subject.value_or(QStringList()) : QStringList();
        if (!subject.contains(QStringLiteral("a")) || !subject.contains(QStringLiteral("b")))
            lost.append(sidecar.fileName() + QStringLiteral(": ") + subject.join(u','));
    }
    EXPECT_TRUE(lost.isEmpty()) << lost.size() << " of " << firstWrites << " first sidecars lost a keyword, e.g. "
                                << qPrintable(lost.value(0));
    // The folder's lock leaves nothing behind in it.
    EXPECT_EQ(QDir(folder.path()).entryList({ QStringLiteral(".*") }, QDir::Files | QDir::Hidden), QStringList());
}

TEST(SidecarProcessesTest, TwoWritersOfOneSidecarLoseNothing)
{
    test::SidecarFolder folder;
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    runTwoWriters("SidecarWriterProcess.WritesKeywordsRatingsAndLabels", [&](const QString &, QProcessEnvironment &environment) {
        environment.insert(QString::fromLatin1(sidecarWriterImageVariable), image);
    });

    QFile sidecar(folder.file(QStringLiteral("IMG_1.xmp")));
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    XMPParser parser;
    const std::optional<XMPMetadata> metadata = parser.parse(QString::fromUtf8(sidecar.readAll()));
    ASSERT_TRUE(metadata && metadata->dublinCore && metadata->basic);
    const QStringList subject = metadata->dublinCore->subject.value_or(QStringList());
    const QSet<QString> written(subject.begin(), subject.end());
    QStringList missing;
    for (const QString &tag : { QStringLiteral("a"), QStringLiteral("b") }) {
        for (int index = 0; index < writesPerProcess; ++index) {
            if (!written.contains(writerKeyword(tag, index)))
                missing.append(writerKeyword(tag, index));
        }
    }
    EXPECT_TRUE(missing.isEmpty()) << missing.size() << " keywords lost, e.g. " << qPrintable(missing.value(0));
    EXPECT_EQ(metadata->basic->rating, (writesPerProcess - 1) % 5 + 1);
    EXPECT_EQ(metadata->basic->label, QStringLiteral("Blue"));
    // The lock leaves nothing behind in the photographer's folder.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
        QStringList({ QStringLiteral("IMG_1.CR2"), QStringLiteral("IMG_1.xmp") }));
}

} // namespace
} // namespace fq
