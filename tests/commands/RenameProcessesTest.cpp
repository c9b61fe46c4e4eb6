// A rename against another process's work on the same photo: an edit that another process begins
// while the rename moves the photo is refused, never saved beside nothing; a rename while another
// process turns the photo waits for the turn, so the photo is neither duplicated nor left unturned.
#include "commands/FileRenameService.h"
#include "commands/ImageRotationService.h"

#include "JpegFixtures.h"
#include "platform/files/FileLock.h"
#include "xmp/XMPParser.h"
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

} // namespace
} // namespace fq
