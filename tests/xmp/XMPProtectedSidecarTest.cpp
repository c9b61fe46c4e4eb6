// What a photographer's sidecars must never suffer, through every writer of sidecars (rating,
// label, keywords, orientation, develop settings, composed texts): one the user made read-only is
// refused with a clear error and stays byte for byte, also when the program runs as root; one
// that is a symbolic link is edited at its target and stays a link.
#include "SidecarTestSupport.h"

#include "support/SidecarLockRace.h"

#include "platform/notifications/NotificationNames.h"
#include "xmp/XMPOrientationService.h"
#include "xmp/XMPParser.h"
#include "xmp/XMPRatingService.h"
#include "platform/files/FilePath.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPSidecarRedirect.h"
#include "xmp/XMPWriteGuard.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>
#include <sys/stat.h>

namespace fq {
namespace {

using test::NotificationRecorder;
using test::SidecarFolder;

// Another application's sidecar with a rating, a label and a rotation.
QString existingSidecar()
{
    return test::foreignSidecar(QStringLiteral("\n    xmp:Rating='2'\n    xmp:Label='Blue'"
                                               "\n    tiff:Orientation='6'"
                                               "\n    crs:Exposure2012='+0.50'"
                                               "\n    other:Keep='yes'"));
}

struct ProtectedEdit {
    const char *name;
    // Runs the edit through its writer; the error when it failed.
    std::function<std::optional<XMPWriteError>(const QString &image)> run;
    // What the sidecar holds after the edit succeeded.
    std::function<bool(const XMPMetadata &)> done;
};

std::optional<XMPWriteError> errorOf(const XMPWriteResult &result)
{
    return result ? std::nullopt : std::optional<XMPWriteError>(result.error());
}

const QList<ProtectedEdit> &protectedEdits()
{
    static const QList<ProtectedEdit> &all = *new QList<ProtectedEdit> {
        { "rating",
            [](const QString &image) -> std::optional<XMPWriteError> {
                const auto result = XMPRatingService().setRating(4, image);
                if (result)
                    return std::nullopt;
                if (const auto *error = std::get_if<XMPWriteError>(&result.error()))
                    return *error;
                return XMPWriteError {};
            },
            [](const XMPMetadata &m) { return m.basic && m.basic->rating == 4; } },
        { "label",
            [](const QString &image) {
                return errorOf(XMPRatingService().setColorLabel(QStringLiteral("Red"), image));
            },
            [](const XMPMetadata &m) { return m.basic && m.basic->label == u"Red"; } },
        { "label removed",
            [](const QString &image) {
                return errorOf(XMPRatingService().setColorLabel(std::nullopt, image));
            },
            [](const XMPMetadata &m) { return m.basic && !m.basic->label; } },
        { "keywords",
            [](const QString &image) -> std::optional<XMPWriteError> {
                const auto result
                    = XMPWriter::writeSubjectKeywords({ QStringLiteral("sea") }, image);
                return result ? std::nullopt : std::optional<XMPWriteError>(result.error());
            },
            [](const XMPMetadata &m) {
                return m.dublinCore
                    && m.dublinCore->subject == QStringList { QStringLiteral("sea") };
            } },
        { "orientation",
            [](const QString &image) -> std::optional<XMPWriteError> {
                const auto result = XMPOrientationService().rotate(image, 1);
                return result ? std::nullopt : std::optional<XMPWriteError>(result.error());
            },
            [](const XMPMetadata &m) { return m.tiffOrientation == 3; } },
        { "orientation reset",
            [](const QString &image) {
                return errorOf(XMPOrientationService().resetOrientation(image));
            },
            [](const XMPMetadata &m) { return !m.tiffOrientation; } },
        { "develop settings",
            [](const QString &image) {
                XMPMetadata metadata
                    = XMPSidecarManager().readMetadata(image).value_or(XMPMetadata {});
                metadata.cameraRawSettings->exposure2012 = 1.25;
                return errorOf(XMPWriter::writeSidecar(metadata, image));
            },
            [](const XMPMetadata &m) {
                return m.cameraRawSettings && m.cameraRawSettings->exposure2012 == 1.25;
            } },
        { "composed text",
            [](const QString &image) {
                return errorOf(XMPWriter::writeSidecarText(
                    test::foreignSidecar(QStringLiteral("\n    xmp:Rating='5'")),
                    XMPWriter::sidecarURL(image), image));
            },
            [](const XMPMetadata &m) { return m.basic && m.basic->rating == 5; } },
    };
    return all;
}

struct FileIdentity {
    ino_t inode = 0;
    mode_t mode = 0;
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

FileIdentity identityOf(const QString &path)
{
    struct stat status {
    };
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return { status.st_ino, mode_t(status.st_mode & 07777) };
}

class XMPProtectedSidecarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        XMPOrientationService::fileOrientationProvider.set(
            [](const QString &) -> std::optional<XMPOrientation> {
                return XMPOrientation::identity;
            });
    }
    void TearDown() override { XMPOrientationService::fileOrientationProvider.resetForTesting(); }
};

// The tests run as root in CI, where the system would let every one of these writes through.
TEST_F(XMPProtectedSidecarTest, ReadOnlySidecarIsRefusedByEveryWriterAndStaysAsItWas)
{
    for (const ProtectedEdit &edit : protectedEdits()) {
        SidecarFolder folder;
        const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
        const QString sidecar = folder.writeText(QStringLiteral("IMG_1.xmp"), existingSidecar());
        ASSERT_EQ(::chmod(QFile::encodeName(sidecar).constData(), 0444), 0);
        const QByteArray before = SidecarFolder::read(sidecar);
        const FileIdentity identity = identityOf(sidecar);
        NotificationRecorder ratings(notification::XMPRatingChanged);
        NotificationRecorder labels(notification::XMPLabelChanged);
        NotificationRecorder rotations(notification::XMPOrientationChanged);

        const std::optional<XMPWriteError> error = edit.run(image);

        ASSERT_TRUE(error) << edit.name << ": the edit went through";
        EXPECT_EQ(error->code, XMPWriteError::Code::SidecarReadOnly) << edit.name;
        EXPECT_EQ(error->path, sidecar) << edit.name;
        // Alerts show it to the user: English, like the rest of the interface.
        EXPECT_EQ(error->description(),
            QStringLiteral("The sidecar “IMG_1.xmp” is read-only: Fenquill leaves it as it is."))
            << edit.name;
        EXPECT_EQ(SidecarFolder::read(sidecar), before) << edit.name;
        EXPECT_TRUE(identityOf(sidecar) == identity) << edit.name << ": the file was replaced";
        EXPECT_EQ(folder.entries(), (QStringList { "IMG_1.CR2", "IMG_1.xmp" })) << edit.name;
        EXPECT_TRUE(ratings.received().isEmpty()) << edit.name;
        EXPECT_TRUE(labels.received().isEmpty()) << edit.name;
        EXPECT_TRUE(rotations.received().isEmpty()) << edit.name;
        ASSERT_EQ(::chmod(QFile::encodeName(sidecar).constData(), 0644), 0);
    }
}

TEST_F(XMPProtectedSidecarTest, SidecarThatIsALinkIsEditedAtItsTargetAndStaysALink)
{
    for (const ProtectedEdit &edit : protectedEdits()) {
        SidecarFolder folder;
        const QString image = folder.touch(QStringLiteral("photos/IMG_1.CR2"));
        const QString target
            = folder.writeText(QStringLiteral("catalogue/IMG_1.xmp"), existingSidecar());
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
        const QString link = folder.file(QStringLiteral("photos/IMG_1.xmp"));
        ASSERT_EQ(::symlink("../catalogue/IMG_1.xmp", QFile::encodeName(link).constData()), 0);
        XMPSidecarManager::invalidateMemo(image);

        const std::optional<XMPWriteError> error = edit.run(image);

        ASSERT_FALSE(error) << edit.name << ": " << error->description().toStdString();
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << edit.name << ": the link was replaced";
        EXPECT_EQ(QFile::symLinkTarget(link), QFileInfo(target).absoluteFilePath()) << edit.name;
        const std::optional<XMPMetadata> written
            = XMPParser().parse(SidecarFolder::readText(target));
        ASSERT_TRUE(written) << edit.name;
        EXPECT_TRUE(edit.done(*written)) << edit.name << ": the target did not get the edit";
        EXPECT_EQ(identityOf(target).mode, 0640u) << edit.name;
        EXPECT_EQ(QDir(folder.file(QStringLiteral("photos")))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList { "IMG_1.CR2", "IMG_1.xmp" }))
            << edit.name;
        EXPECT_EQ(QDir(folder.file(QStringLiteral("catalogue")))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { "IMG_1.xmp" })
            << edit.name;
        // What the program reads afterwards is what it wrote, through the link.
        const std::optional<XMPMetadata> read = XMPSidecarManager().readMetadata(image);
        ASSERT_TRUE(read) << edit.name;
        EXPECT_TRUE(edit.done(*read)) << edit.name;
    }
}

// A link the user made to another sidecar is written through (above); one that leads to a file
// that is not a sidecar (a settings file, a photo) never gets a packet written over it.
TEST_F(XMPProtectedSidecarTest, LinkToAFileThatIsNotASidecarIsRefusedByEveryWriter)
{
    struct Target {
        const char *name;
        QByteArray bytes;
    };
    const Target targets[] = { { "settings.conf", QByteArray() }, { "notes.txt", "my notes\n" },
        { "IMG_1.jpg", "\xFF\xD8\xFF not really a photo" } };
    for (const ProtectedEdit &edit : protectedEdits()) {
        // A file that holds no XMP has no label or orientation to remove: nothing is written.
        if (QByteArray(edit.name).contains("removed") || QByteArray(edit.name).contains("reset"))
            continue;
        for (const Target &outside : targets) {
            SidecarFolder folder;
            const QString image = folder.touch(QStringLiteral("photos/IMG_1.CR2"));
            const QString target = folder.write(QStringLiteral("elsewhere/") + QLatin1String(outside.name), outside.bytes);
            const QString link = folder.file(QStringLiteral("photos/IMG_1.xmp"));
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
            XMPSidecarManager::invalidateMemo(image);
            NotificationRecorder ratings(notification::XMPRatingChanged);

            const std::optional<XMPWriteError> error = edit.run(image);

            ASSERT_TRUE(error) << edit.name << " over " << outside.name << ": the edit went through";
            EXPECT_EQ(error->code, XMPWriteError::Code::SidecarLinkNotSidecar) << edit.name;
            EXPECT_EQ(error->path, link) << edit.name;
            EXPECT_EQ(error->description(),
                QStringLiteral("The sidecar “IMG_1.xmp” is a link to “%1”, which is not an XMP sidecar: "
                               "Fenquill does not write into it.")
                    .arg(target))
                << edit.name;
            EXPECT_EQ(SidecarFolder::read(target), outside.bytes) << edit.name << " over " << outside.name;
            EXPECT_TRUE(QFileInfo(link).isSymLink()) << edit.name;
            EXPECT_EQ(QDir(folder.file(QStringLiteral("elsewhere"))).entryList(QDir::Files | QDir::Hidden),
                QStringList { QLatin1String(outside.name) })
                << edit.name;
            EXPECT_TRUE(ratings.received().isEmpty()) << edit.name;
        }
    }
}

TEST_F(XMPProtectedSidecarTest, LinkToNothingIsNotFollowedIntoANewFile)
{
    SidecarFolder folder;
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    const QString link = folder.file(QStringLiteral("IMG_1.xmp"));
    // A catalogue on a disk that is not mounted.
    ASSERT_EQ(::symlink("missing-disk/IMG_1.xmp", QFile::encodeName(link).constData()), 0);
    const auto result = XMPWriter::writeSubjectKeywords({ QStringLiteral("sea") }, image);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, XMPWriteError::Code::FileError);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("missing-disk"))));
}

// A FIFO (or a device) left under a sidecar's name is no sidecar: every reader and writer goes
// past it at once, rather than waiting for ever for a program to write into it, and leaves it.
TEST_F(XMPProtectedSidecarTest, AFifoWithTheSidecarsNameBlocksNoEdit)
{
    SidecarFolder folder;
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    const QString fifo = folder.file(QStringLiteral("IMG_1.xmp"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    std::vector<std::pair<const char *, std::function<std::optional<XMPWriteError>()>>> steps {
        { "read", [&]() -> std::optional<XMPWriteError> {
             (void)XMPSidecarManager().readMetadata(image);
             return std::nullopt;
         } },
    };
    for (const ProtectedEdit &edit : protectedEdits())
        steps.emplace_back(edit.name, [&] { return edit.run(image); });
    for (const auto &[name, run] : steps) {
        XMPSidecarManager::invalidateAllMemos();
        std::atomic<bool> finished = false;
        std::optional<XMPWriteError> error;
        std::thread thread([&] {
            error = run();
            finished = true;
        });
        // Only ends a hung test: a step that is not blocked ends within moments.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!finished && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_TRUE(finished) << name << " waits on the FIFO";
        if (!finished) { // lets the blocked open return
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            ::close(writer);
        }
        thread.join();
        if (error) {
            EXPECT_TRUE(error->code == XMPWriteError::Code::SidecarNotReadable || error->code == XMPWriteError::Code::FileError)
                << name << ": " << error->description().toStdString();
        }
        struct stat status {
        };
        ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &status), 0) << name;
        EXPECT_TRUE(S_ISFIFO(status.st_mode)) << name << ": the FIFO was replaced";
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name),
            (QStringList { "IMG_1.CR2", "IMG_1.xmp" }))
            << name;
    }
}

// The sidecar lock against a rename: a write whose photo and sidecar were renamed while it
// waited for the lock, or before it began (by a rename still holding the lock), says so and writes
// nothing, rather than making a sidecar under the old name beside no photo, which would attach
// itself to the next photo of that name.
TEST_F(XMPProtectedSidecarTest, AWriteWhosePhotoWasRenamedWritesNothing)
{
    const struct {
        const char *name;
        bool renamedBeforeTheWrite;
    } moments[] = { { "renamed while the write waited", false }, { "renamed before the write began", true } };
    for (const auto &moment : moments) {
        for (const ProtectedEdit &edit : protectedEdits()) {
            // With no sidecar to be found there is nothing to remove, and nothing is written.
            const bool removes = QByteArray(edit.name).contains("removed") || QByteArray(edit.name).contains("reset");
            if (moment.renamedBeforeTheWrite && removes)
                continue;
            SCOPED_TRACE(std::string(moment.name) + ", " + edit.name);
            SidecarFolder folder;
            const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
            const QString sidecar = folder.writeText(QStringLiteral("IMG_1.xmp"), existingSidecar());
            const QByteArray before = SidecarFolder::read(sidecar);
            const auto rename = [&] {
                ASSERT_TRUE(QFile::rename(image, folder.file(QStringLiteral("IMG_2.CR2"))));
                ASSERT_TRUE(QFile::rename(sidecar, folder.file(QStringLiteral("IMG_2.xmp"))));
            };
            std::optional<XMPWriteError> error;
            if (moment.renamedBeforeTheWrite)
                test::writeAfterWhileLockIsHeld(sidecar, rename, [&] { error = edit.run(image); });
            else
                test::editWhileWriterWaits(sidecar, [&] { error = edit.run(image); }, rename);
            ASSERT_TRUE(error) << "reported done";
            EXPECT_EQ(error->code, XMPWriteError::Code::ImageMoved);
            EXPECT_EQ(error->description(),
                QStringLiteral("“IMG_1.CR2” is no longer there (renamed, moved or removed): the change was not saved."));
            EXPECT_EQ(folder.entries(), (QStringList { "IMG_2.CR2", "IMG_2.xmp" }));
            EXPECT_EQ(SidecarFolder::read(folder.file(QStringLiteral("IMG_2.xmp"))), before);
            XMPSidecarManager::invalidateAllMemos();
        }
    }
}

// A photo that is not there gets no sidecar beside nothing, save where photos are missing on
// purpose: a shared copy, whose photos come after their sidecars, and an unplugged disk, whose
// sidecars are kept elsewhere meanwhile.
TEST_F(XMPProtectedSidecarTest, APhotoThatIsNotThereGetsASidecarOnlyWhereItMayBeMissing)
{
    SidecarFolder folder;
    const QString copies = folder.file(QStringLiteral("copies"));
    QDir().mkpath(copies);
    XMPWriteGuard::addConfinedRoots({ copies });
    const QString shadow = folder.file(QStringLiteral("shadow/IMG_1.xmp"));
    QDir().mkpath(folder.file(QStringLiteral("shadow")));
    XMPSidecarRedirect::resolve.set([&](const QString &image) -> std::optional<QString> {
        if (image.contains(QStringLiteral("/unplugged/")))
            return shadow;
        return std::nullopt;
    });
    const struct {
        const char *name;
        QString image;
        QString sidecar; // empty: refused
    } cases[] = {
        { "a folder of the user's", folder.file(QStringLiteral("photos/IMG_1.CR2")), {} },
        { "a shared copy", copies + QStringLiteral("/Trip/IMG_1.CR2"), copies + QStringLiteral("/Trip/IMG_1.xmp") },
        { "an unplugged disk", folder.file(QStringLiteral("unplugged/IMG_1.CR2")), shadow },
    };
    for (const auto &each : cases) {
        QDir().mkpath(path::deletingLastComponent(each.image));
        const auto rated = XMPRatingService().setRating(3, each.image);
        if (each.sidecar.isEmpty()) {
            ASSERT_FALSE(rated) << each.name;
            const auto *error = std::get_if<XMPWriteError>(&rated.error());
            ASSERT_TRUE(error) << each.name;
            EXPECT_EQ(error->code, XMPWriteError::Code::ImageMoved) << each.name;
            EXPECT_EQ(QDir(path::deletingLastComponent(each.image)).entryList(QDir::Files | QDir::Hidden), QStringList())
                << each.name << ": a sidecar beside nothing";
            continue;
        }
        ASSERT_TRUE(rated) << each.name;
        EXPECT_EQ(XMPParser().parse(SidecarFolder::readText(each.sidecar)).value_or(XMPMetadata {}).basic.value_or(BasicXMPMetadata {}).rating, 3)
            << each.name;
    }
    XMPSidecarRedirect::resolve.resetForTesting();
}

} // namespace
} // namespace fq
