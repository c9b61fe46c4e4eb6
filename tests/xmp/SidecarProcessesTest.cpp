// Two processes changing one sidecar at once: each read-merge-write waits for the other's, so no
// keyword, rating or label either of them wrote is lost.
#include "SidecarTestSupport.h"

#include "xmp/XMPParser.h"
#include "xmp/XMPRatingService.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QSet>

#include <gtest/gtest.h>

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

TEST(SidecarProcessesTest, TwoWritersOfOneSidecarLoseNothing)
{
    test::SidecarFolder folder;
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    QList<QProcess *> writers;
    for (const QString &tag : { QStringLiteral("a"), QStringLiteral("b") }) {
        auto *process = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(sidecarWriterImageVariable), image);
        environment.insert(QString::fromLatin1(sidecarWriterTagVariable), tag);
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--gtest_filter=SidecarWriterProcess.*") });
        writers.append(process);
    }
    for (QProcess *process : writers) {
        EXPECT_TRUE(process->waitForFinished(240'000)) << "a writer did not end";
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
        delete process;
    }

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
