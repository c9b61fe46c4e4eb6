// Two processes turning one image at once: each turn waits for the other's to replace the file
// and reads its result, so every turn counts, in the pixels and in the EXIF orientation alike.
#include "commands/ImageRotationService.h"

#include "JpegFixtures.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QTransform>

#include <gtest/gtest.h>
#include <turbojpeg.h>

namespace fq {
namespace {

constexpr char rotationFolderVariable[] = "FQ_ROTATION_FOLDER";
constexpr int turnsPerProcess = 25; // two processes: fifty quarter turns, a half turn in all

QImage turnedPixels(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

// The body of each turning process: this test binary started again with the folder set.
TEST(RotationProcess, TurnsBothImages)
{
    const QString folder = qEnvironmentVariable(rotationFolderVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "run by RotationProcessesTest";
    ImageRotationService service;
    for (int turn = 0; turn < turnsPerProcess; ++turn) {
        for (const char *name : { "turned.png", "odd.jpg" }) {
            const auto turned = service.rotate(QDir(folder).filePath(QLatin1String(name)),
                ImageRotationService::Direction::clockwise);
            ASSERT_TRUE(turned) << name << " turn " << turn << " failed: " << int(turned.error());
        }
    }
}

TEST(RotationProcessesTest, TurnsOfOneImageByTwoProcessesAllCount)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Pixels turned (a lossless format) and, for a JPEG whose blocks do not fit, the orientation.
    const QString png = folder.filePath(QStringLiteral("turned.png"));
    const QImage original = test::structuredPicture(32, 16);
    ASSERT_TRUE(original.save(png, "png"));
    const QString jpeg = folder.filePath(QStringLiteral("odd.jpg"));
    {
        QFile out(jpeg);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(test::encodeJpeg(test::structuredPicture(41, 23), TJSAMP_420, 85));
    }

    QList<QProcess *> turners;
    for (int index = 0; index < 2; ++index) {
        auto *process = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(rotationFolderVariable), folder.path());
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=RotationProcess.*") });
        turners.append(process);
    }
    for (QProcess *process : turners) {
        EXPECT_TRUE(process->waitForFinished(240'000)) << "a turning process did not end";
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0) << "a turn failed";
        delete process;
    }
    EXPECT_EQ(turnedPixels(png), original.convertToFormat(QImage::Format_RGB32).transformed(QTransform().rotate(180)))
        << "a turn was lost";
    EXPECT_EQ(readFileEXIFOrientation(jpeg), 3) << "a half turn from none is orientation 3";
    // Neither a staging file nor a lock is left beside the images.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
        QStringList({ QStringLiteral("odd.jpg"), QStringLiteral("turned.png") }));
}

} // namespace
} // namespace fq
