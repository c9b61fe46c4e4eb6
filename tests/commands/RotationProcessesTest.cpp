// Two processes turning one image at once: each turn waits for the other's to replace the file
// and reads its result, so every turn counts, in the pixels and in the EXIF orientation alike. A
// turn killed midway leaves its copy to be swept, or, past the point of no return, its journal to
// finish it by.
#include "commands/ImageRotationService.h"

#include "HalfTurns.h"
#include "JpegFixtures.h"
#include "browser/BrowserHooks.h"
#include "browser/FolderListing.h"
#include "commands/TurnJournal.h"
#include "platform/files/AtomicFile.h"
#include "xmp/XMPOrientationService.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtGui/QTransform>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

constexpr char killedTurnFolderVariable[] = "FQ_KILLED_TURN_FOLDER";

// The body of a turn that is killed: this test binary started again with the folder set. It says
// when its staging copy is written, then waits to be killed.
TEST(KilledRotationProcess, StagesATurnAndWaits)
{
    const QString folder = qEnvironmentVariable(killedTurnFolderVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "run by RotationProcessesTest";
    ImageRotationService service;
    service.setFlushForTesting([](int) {
        std::printf("staged\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
        return false;
    });
    (void)service.rotate(QDir(folder).filePath(QStringLiteral("photo.jpg")), ImageRotationService::Direction::clockwise);
}

QStringList hiddenFiles(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name).filter(QRegularExpression(QStringLiteral("^\\.")));
}

void makeOld(const QString &path)
{
    const struct timespec old[2] = { { ::time(nullptr) - 3600, 0 }, { ::time(nullptr) - 3600, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0), 0);
}

// A turn killed before it replaced the image leaves its whole-photo copy behind: the next turn in
// that folder, or the next listing of it, removes it.
TEST(RotationProcessesTest, TheCopyOfAKilledTurnIsSwept)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString photo = folder.filePath(QStringLiteral("photo.jpg"));
    const QByteArray original = test::encodeJpeg(test::structuredPicture(48, 32), TJSAMP_420, 85);
    {
        QFile out(photo);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(original);
    }
    QProcess turner;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(killedTurnFolderVariable), folder.path());
    turner.setProcessEnvironment(environment);
    turner.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=KilledRotationProcess.*") });
    QByteArray said;
    while (!said.contains("staged\n") && turner.waitForReadyRead(120'000))
        said += turner.readAllStandardOutput();
    ASSERT_TRUE(said.contains("staged\n")) << "the turn never staged its copy";
    turner.kill();
    ASSERT_TRUE(turner.waitForFinished(60'000));
    EXPECT_EQ(turner.exitStatus(), QProcess::CrashExit);

    QStringList left = hiddenFiles(folder.path());
    ASSERT_EQ(left.size(), 1) << "no copy was left to sweep";
    EXPECT_TRUE(left.front().startsWith(QStringLiteral(".__temp_rotation__photo.jpg.")));
    makeOld(folder.filePath(left.front()));
    QFile image(photo);
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    EXPECT_EQ(image.readAll(), original) << "the killed turn changed the photo";
    image.close();

    // The next turn in the folder.
    const QString other = folder.filePath(QStringLiteral("other.png"));
    ASSERT_TRUE(test::structuredPicture(8, 8).save(other, "png"));
    ASSERT_TRUE(ImageRotationService().rotate(other, ImageRotationService::Direction::clockwise));
    EXPECT_EQ(hiddenFiles(folder.path()), QStringList());

    // The next listing, for a copy left where no turn comes again.
    const QString stale = ImageRotationService::stagingPrefix(other) + QStringLiteral("Ab12Cd");
    {
        QFile out(stale);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("half a photo");
    }
    makeOld(stale);
    ScanTally tally;
    XMPSidecarManager sidecars;
    (void)listing::listFolder(folder.path(), tally, sidecars);
    EXPECT_EQ(hiddenFiles(folder.path()), QStringList());
}

using test::halfTurnFolderVariable;
using test::halfTurnStepVariable;
using test::sidecarOrientationOf;

// The body of a turn killed halfway: this test binary started again with the folder and the step
// set. It turns "photo.jpg" and says when it reaches the step, then waits to be killed.
TEST(HalfTurnProcess, TurnsUpToAStepAndWaits)
{
    const QString folder = qEnvironmentVariable(halfTurnFolderVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "run by RotationProcessesTest";
    const int stop = qEnvironmentVariableIntValue(halfTurnStepVariable);
    ImageRotationService service;
    service.setStepHookForTesting([stop](TurnStep step) {
        if (int(step) != stop)
            return;
        std::printf("reached\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    });
    (void)service.rotate(QDir(folder).filePath(QStringLiteral("photo.jpg")), ImageRotationService::Direction::clockwise);
}

// A turn killed between its parts is finished, or undone when it had changed nothing, by the next
// listing of the folder: the photo and its sidecar's orientation are never left a turn apart, and
// a photo written into (for its hard links) is never left half written.
TEST(RotationProcessesTest, ATurnKilledHalfwayIsFinishedOrUndoneWhole)
{
    const struct {
        const char *name;
        TurnStep step;
        bool hardLink; // else an EXIF-orientation turn with the sidecar's orientation beside it
        bool finished;
    } cases[] = {
        { "journal written", TurnStep::journalWritten, false, false },
        { "sidecar turned", TurnStep::sidecarTurned, false, true },
        { "photo replaced", TurnStep::photoReplaced, false, true },
        { "hard-linked photo about to be written", TurnStep::journalWritten, true, true },
    };
    // As the program's launch work sets it.
    BrowserHooks::finishInterruptedTurns.set([](const QString &folder) { turnjournal::finishInterrupted(folder); });
    for (const auto &each : cases) {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString photo = folder.filePath(QStringLiteral("photo.jpg"));
        const QString other = folder.filePath(QStringLiteral("other name.jpg"));
        const QSize size = each.hardLink ? QSize(48, 32) : QSize(41, 23);
        {
            QFile out(photo);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(test::encodeJpeg(test::structuredPicture(size.width(), size.height()), TJSAMP_420, 85));
        }
        if (each.hardLink)
            ASSERT_EQ(::link(QFile::encodeName(photo).constData(), QFile::encodeName(other).constData()), 0);
        else
            ASSERT_TRUE(XMPWriter::writeOrientation(6, photo));

        QProcess turner;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(halfTurnFolderVariable), folder.path());
        environment.insert(QString::fromLatin1(halfTurnStepVariable), QString::number(int(each.step)));
        turner.setProcessEnvironment(environment);
        turner.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=HalfTurnProcess.*") });
        QByteArray said;
        while (!said.contains("reached\n") && turner.waitForReadyRead(120'000))
            said += turner.readAllStandardOutput();
        ASSERT_TRUE(said.contains("reached\n")) << each.name << ": the turn never reached its step";
        turner.kill();
        ASSERT_TRUE(turner.waitForFinished(60'000));

        ScanTally tally;
        XMPSidecarManager sidecars;
        (void)listing::listFolder(folder.path(), tally, sidecars);

        EXPECT_EQ(hiddenFiles(folder.path()), QStringList()) << each.name << ": left behind";
        if (each.hardLink) {
            QImageReader reader(photo);
            reader.setAutoTransform(false);
            EXPECT_EQ(reader.size(), QSize(32, 48)) << each.name;
            struct stat first {
            }, second {
            };
            ASSERT_EQ(::stat(QFile::encodeName(photo).constData(), &first), 0);
            ASSERT_EQ(::stat(QFile::encodeName(other).constData(), &second), 0);
            EXPECT_EQ(first.st_ino, second.st_ino) << each.name;
            continue;
        }
        // Clockwise from an upright file shown at 6: the file at 6 and the sidecar at 3, or neither.
        const std::pair<int, std::optional<int>> after { 6, 3 }, before { 1, 6 };
        EXPECT_EQ(std::pair(readFileEXIFOrientation(photo).value_or(1), sidecarOrientationOf(photo)),
            each.finished ? after : before)
            << each.name;
    }
    BrowserHooks::finishInterruptedTurns.resetForTesting();
}

} // namespace
} // namespace fq
