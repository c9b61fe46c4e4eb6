// A rename against another process's work on the same photo: an edit that another process begins
// while the rename moves the photo is refused, never saved beside nothing; a rename while another
// process turns the photo waits for the turn, so the photo is neither duplicated nor left unturned;
// a rename killed midway, and one that follows a turn killed midway, leave photo and sidecars in
// step once the folder is listed.
#include "commands/FileRenameService.h"
#include "commands/ImageRotationService.h"

#include "HalfTurns.h"
#include "JpegFixtures.h"
#include "browser/BrowserHooks.h"
#include "browser/FolderListing.h"
#include "commands/InterruptedWork.h"
#include "commands/TurnJournal.h"
#include "platform/files/FileLock.h"
#include "xmp/XMPOrientationService.h"
#include "xmp/XMPParser.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImageReader>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace fq {
namespace {

constexpr char writerImageVariable[] = "FQ_RENAME_WRITER_IMAGE";
constexpr char turnerImageVariable[] = "FQ_RENAME_TURNER_IMAGE";

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The body of the writing process: this test binary started again with the image set. On
// "write N" it adds the keyword "kN" to the image's sidecar and says how that went.
TEST(RenameWriterProcess, WritesKeywordsWhenTold)
{
    const QString image = qEnvironmentVariable(writerImageVariable);
    if (image.isEmpty())
        GTEST_SKIP() << "run by RenameProcessesTest";
    for (std::string line; std::getline(std::cin, line) && line.rfind("write ", 0) == 0;) {
        const std::string number = line.substr(6);
        say("start " + number);
        const auto written = XMPWriter::writeSubjectKeywords({ QStringLiteral("k") + QString::fromStdString(number) }, image);
        say((written ? "saved " : "refused ") + number);
    }
}

// Lines of a child process, read as they come.
class Lines
{
public:
    explicit Lines(QProcess &process)
        : m_process(process)
    { }
    // Waits for the line; false when the process ends or goes quiet for minutes first.
    bool waitFor(const QByteArray &line)
    {
        for (;;) {
            const qsizetype end = m_buffer.indexOf('\n');
            if (end >= 0) {
                const QByteArray next = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                m_seen.append(next);
                if (next == line)
                    return true;
                continue;
            }
            if (!m_process.waitForReadyRead(120'000))
                return false;
            m_buffer += m_process.readAllStandardOutput();
        }
    }
    bool saw(const QByteArray &line) const { return m_seen.contains(line); }

private:
    QProcess &m_process;
    QByteArray m_buffer;
    QByteArrayList m_seen;
};

void startChild(QProcess &child, const char *variable, const QString &value, const char *filter)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(variable), value);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setReadChannel(QProcess::StandardOutput);
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=") + QLatin1String(filter) });
}

// Sends the child a line and waits until it is in the pipe.
void tell(QProcess &child, const QByteArray &line)
{
    child.write(line + '\n');
    EXPECT_TRUE(child.waitForBytesWritten(60'000));
}

class RenameProcessesTest : public ::testing::Test
{
protected:
    // "IMG_1.jpg" in the folder, a JPEG of the size given.
    QString writePhoto(QSize size)
    {
        const QString image = folder.filePath(QStringLiteral("IMG_1.jpg"));
        QFile out(image);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(test::encodeJpeg(test::structuredPicture(size.width(), size.height()), TJSAMP_420, 85));
        return image;
    }
    QStringList names() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name); }

    QTemporaryDir folder;
};

TEST_F(RenameProcessesTest, AnEditAnotherProcessBeginsDuringARenameIsRefused)
{
    const QString image = writePhoto({ 16, 16 });
    QProcess writer;
    startChild(writer, writerImageVariable, image, "RenameWriterProcess.*");
    Lines said(writer);
    tell(writer, "write 0");
    ASSERT_TRUE(said.waitFor("saved 0"));

    FileRenameService renamer;
    FileRenameService::Services services;
    // Called once the photo and its sidecar moved, while the rename holds the sidecar's lock.
    services.rekeyCache = [&](const QString &, const QString &) {
        tell(writer, "write 1");
        EXPECT_TRUE(said.waitFor("start 1"));
    };
    renamer.setServices(services);
    const auto renamed = renamer.rename(image, QStringLiteral("IMG_2"));
    ASSERT_TRUE(renamed) << renamed.error().description().toStdString();
    EXPECT_TRUE(said.waitFor("refused 1")) << "an edit of a photo that was renamed away was reported saved";
    writer.closeWriteChannel();
    ASSERT_TRUE(writer.waitForFinished(120'000));
    EXPECT_EQ(writer.exitCode(), 0);

    EXPECT_EQ(names(), (QStringList { "IMG_2.jpg", "IMG_2.xmp" })) << "a sidecar beside no photo";
    QFile sidecar(folder.filePath(QStringLiteral("IMG_2.xmp")));
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    const std::optional<XMPMetadata> kept = XMPParser().parse(QString::fromUtf8(sidecar.readAll()));
    ASSERT_TRUE(kept && kept->dublinCore);
    EXPECT_EQ(kept->dublinCore->subject, QStringList { QStringLiteral("k0") });
}

// The body of the turning process: this test binary started again with the image set. It turns
// the image, saying when its staging copy is written and waiting there for "go".
TEST(RenameTurnerProcess, TurnsWhenTold)
{
    const QString image = qEnvironmentVariable(turnerImageVariable);
    if (image.isEmpty())
        GTEST_SKIP() << "run by RenameProcessesTest";
    ImageRotationService service;
    service.setFlushForTesting([](int fd) {
        say("staged");
        std::string line;
        std::getline(std::cin, line);
        return ::fsync(fd) == 0;
    });
    ASSERT_TRUE(service.rotate(image, ImageRotationService::Direction::clockwise));
}

// Whether a lock of /proc/locks on the file is waited for by someone.
bool someoneWaitsFor(const QString &lockFile)
{
    struct stat status {
    };
    if (::stat(QFile::encodeName(lockFile).constData(), &status) != 0)
        return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    const QByteArray inode = ':' + QByteArray::number(quint64(status.st_ino)) + ' ';
    for (const QByteArray &line : locks.readAll().split('\n')) {
        if (line.contains("->") && line.contains(inode))
            return true;
    }
    return false;
}

TEST_F(RenameProcessesTest, ARenameDuringAnotherProcesssTurnWaitsForIt)
{
    const QString image = writePhoto({ 48, 32 });
    QProcess turner;
    startChild(turner, turnerImageVariable, image, "RenameTurnerProcess.*");
    Lines said(turner);
    ASSERT_TRUE(said.waitFor("staged"));

    std::atomic<bool> finished = false;
    std::optional<Expected<QString, FileRenameError>> renamed;
    std::thread renaming([&] {
        renamed = FileRenameService().rename(image, QStringLiteral("Trip"));
        finished = true;
    });
    // The rename either waits for the turn's lock on the photo or (the fault) goes ahead at once.
    const QString lock = FileLock::runtimeLockPathFor(image);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!finished && !someoneWaitsFor(lock) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    tell(turner, "go");
    renaming.join();
    ASSERT_TRUE(turner.waitForFinished(120'000));
    EXPECT_EQ(turner.exitCode(), 0) << "the turn failed";
    ASSERT_TRUE(renamed && *renamed);

    EXPECT_EQ(names(), QStringList { "Trip.jpg" }) << "the photo was duplicated";
    QImageReader reader(folder.filePath(QStringLiteral("Trip.jpg")));
    reader.setAutoTransform(false);
    EXPECT_EQ(reader.size(), QSize(32, 48)) << "the renamed photo is not the turned one";
}

constexpr char killedRenameFolderVariable[] = "FQ_KILLED_RENAME_FOLDER";
constexpr char killedRenameStepVariable[] = "FQ_KILLED_RENAME_STEP";

// The body of a rename killed midway: this test binary started again with the folder and the
// number of moves set. It renames "IMG_1.CR2" to "Trip" and says when it has made that many moves,
// then waits to be killed.
TEST(KilledRenameProcess, RenamesUpToAStepAndWaits)
{
    const QString folder = qEnvironmentVariable(killedRenameFolderVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "run by RenameProcessesTest";
    const int stop = qEnvironmentVariableIntValue(killedRenameStepVariable);
    FileRenameService service;
    service.setStepHookForTesting([stop](int movesDone) {
        if (movesDone != stop)
            return;
        say("reached");
        for (;;)
            ::pause();
    });
    (void)service.rename(QDir(folder).filePath(QStringLiteral("IMG_1.CR2")), QStringLiteral("Trip"));
}

// Starts this binary's `body` with the variables set, waits for "reached" and kills it.
void killWhenReached(const char *body, const QList<QPair<const char *, QString>> &variables)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : variables)
        environment.insert(QString::fromLatin1(name), value);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=") + QLatin1String(body) });
    Lines said(child);
    ASSERT_TRUE(said.waitFor("reached")) << "the child never reached its step";
    child.kill();
    ASSERT_TRUE(child.waitForFinished(60'000));
}

QStringList filesOf(const QString &folder, QDir::Filters more = {})
{
    return QDir(folder).entryList(QDir::Files | QDir::System | more, QDir::Name);
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void listFolder(const QString &folder)
{
    ScanTally tally;
    XMPSidecarManager sidecars;
    (void)listing::listFolder(folder, tally, sidecars);
}

// kill -9 at each point of a rename of a raw photo with its develop sidecar and another program's
// sidecar: after the next listing, the three have their old names or all three the new one.
TEST_F(RenameProcessesTest, ARenameKilledMidwayIsFinishedOrUndoneWhole)
{
    const struct {
        const char *name;
        int movesDone;
        bool finished;
    } cases[] = {
        { "journal written", 0, false },
        { "photo moved", 1, true },
        { "first sidecar moved", 2, true },
        { "every file moved", 3, true },
    };
    // As the program's launch work sets it.
    BrowserHooks::finishInterruptedTurns.set([](const QString &folder) { finishInterruptedWork(folder); });
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        QTemporaryDir card;
        ASSERT_TRUE(card.isValid());
        const QMap<QString, QByteArray> before {
            { QStringLiteral("IMG_1.CR2"), "raw" },
            { QStringLiteral("IMG_1.xmp"), "develop" },
            { QStringLiteral("IMG_1.CR2.xmp"), "another program's" },
        };
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            QFile out(card.filePath(it.key()));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(it.value());
        }
        killWhenReached("KilledRenameProcess.*",
            { { killedRenameFolderVariable, card.path() }, { killedRenameStepVariable, QString::number(each.movesDone) } });

        listFolder(card.path());
        QMap<QString, QByteArray> expected;
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            expected.insert(each.finished ? QString(it.key()).replace(QStringLiteral("IMG_1"), QStringLiteral("Trip")) : it.key(), it.value());
        QStringList found = filesOf(card.path(), QDir::Hidden);
        found.sort();
        EXPECT_EQ(found, QStringList(expected.keys())) << "names out of step, or a journal left";
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            EXPECT_EQ(bytesOf(card.filePath(it.key())), it.value()) << it.key().toStdString();
    }
    BrowserHooks::finishInterruptedTurns.resetForTesting();
}

using test::halfTurnFolderVariable;
using test::halfTurnStepVariable;
using test::sidecarOrientationOf;

// A turn killed midway, then a rename of its photo before the folder is listed again: the rename
// finishes or undoes the turn first, so the photo and its sidecar are never left a turn apart, nor
// a second photo brought back under the old name.
TEST_F(RenameProcessesTest, ARenameAfterAKilledTurnFinishesTheTurnFirst)
{
    const struct {
        const char *name;
        TurnStep step;
        std::optional<int> sidecarCode; // before the turn; none with a second name (hard link)
        std::pair<int, std::optional<int>> after; // the file's orientation and the sidecar's
    } cases[] = {
        { "killed once its sidecar turned", TurnStep::sidecarTurned, 6, { 6, 3 } },
        { "killed once its sidecar's orientation went", TurnStep::sidecarTurned, 1, { 6, std::nullopt } },
        { "killed before its doubly named photo was written", TurnStep::journalWritten, std::nullopt, { 1, std::nullopt } },
    };
    BrowserHooks::finishInterruptedTurns.set([](const QString &folder) { finishInterruptedWork(folder); });
    for (const auto &each : cases) {
        SCOPED_TRACE(each.name);
        QTemporaryDir card;
        ASSERT_TRUE(card.isValid());
        const QString photo = card.filePath(QStringLiteral("photo.jpg"));
        const QString other = card.filePath(QStringLiteral("other name.jpg"));
        const bool hardLink = !each.sidecarCode;
        const QSize size = hardLink ? QSize(48, 32) : QSize(41, 23);
        {
            QFile out(photo);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(test::encodeJpeg(test::structuredPicture(size.width(), size.height()), TJSAMP_420, 85));
        }
        if (hardLink) {
            ASSERT_EQ(::link(QFile::encodeName(photo).constData(), QFile::encodeName(other).constData()), 0);
        } else {
            ASSERT_TRUE(XMPWriter::writeOrientation(each.sidecarCode, photo));
        }
        killWhenReached("HalfTurnProcess.*",
            { { halfTurnFolderVariable, card.path() }, { halfTurnStepVariable, QString::number(int(each.step)) } });

        const auto renamed = FileRenameService().rename(photo, QStringLiteral("Trip"));
        ASSERT_TRUE(renamed) << renamed.error().description().toStdString();
        listFolder(card.path());

        const QString trip = card.filePath(QStringLiteral("Trip.jpg"));
        QStringList expected { QStringLiteral("Trip.jpg") };
        expected.append(hardLink ? QStringLiteral("other name.jpg") : QStringLiteral("Trip.xmp"));
        expected.sort();
        QStringList found = filesOf(card.path(), QDir::Hidden);
        found.sort();
        EXPECT_EQ(found, expected) << "a second photo, or a journal or copy left";
        if (hardLink) {
            QImageReader reader(trip);
            reader.setAutoTransform(false);
            EXPECT_EQ(reader.size(), QSize(32, 48)) << "the turn was lost";
            struct stat first {
            }, second {
            };
            ASSERT_EQ(::stat(QFile::encodeName(trip).constData(), &first), 0);
            ASSERT_EQ(::stat(QFile::encodeName(other).constData(), &second), 0);
            EXPECT_EQ(first.st_ino, second.st_ino);
            continue;
        }
        EXPECT_EQ(std::pair(readFileEXIFOrientation(trip).value_or(1), sidecarOrientationOf(trip)), each.after)
            << "the photo and its sidecar are a turn apart";
    }
    BrowserHooks::finishInterruptedTurns.resetForTesting();
}

} // namespace
} // namespace fq
