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
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

#include <functional>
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

// The sidecar lock against a rename: a write that waited for the lock while the photo and its
// sidecar were renamed says so and writes nothing, rather than making a sidecar under the old
// name that would attach itself to the next photo of that name.
TEST_F(XMPProtectedSidecarTest, AWriteThatWaitedWhileThePhotoWasRenamedWritesNothing)
{
    for (const ProtectedEdit &edit : protectedEdits()) {
        SidecarFolder folder;
        const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
        const QString sidecar = folder.writeText(QStringLiteral("IMG_1.xmp"), existingSidecar());
        const QByteArray before = SidecarFolder::read(sidecar);
        std::optional<XMPWriteError> error;
        test::editWhileWriterWaits(
            sidecar, [&] { error = edit.run(image); },
            [&] {
                ASSERT_TRUE(QFile::rename(image, folder.file(QStringLiteral("IMG_2.CR2"))));
                ASSERT_TRUE(QFile::rename(sidecar, folder.file(QStringLiteral("IMG_2.xmp"))));
            });
        ASSERT_TRUE(error) << edit.name << ": reported done";
        EXPECT_EQ(error->code, XMPWriteError::Code::ImageMoved) << edit.name;
        EXPECT_EQ(error->description(),
            QStringLiteral("“IMG_1.CR2” was renamed or moved while its sidecar was being changed: the change was not saved."))
            << edit.name;
        EXPECT_EQ(folder.entries(), (QStringList { "IMG_2.CR2", "IMG_2.xmp" })) << edit.name;
        EXPECT_EQ(SidecarFolder::read(folder.file(QStringLiteral("IMG_2.xmp"))), before) << edit.name;
        XMPSidecarManager::invalidateAllMemos();
    }
}

// A photo that is not there (a shared copy whose original stays on the owner's computer) still
// gets its sidecar: only a photo that went away while the write waited is refused.
TEST_F(XMPProtectedSidecarTest, APhotoThatWasNeverThereStillGetsItsSidecar)
{
    SidecarFolder folder;
    const QString image = folder.file(QStringLiteral("IMG_1.CR2"));
    ASSERT_TRUE(XMPRatingService().setRating(3, image));
    EXPECT_EQ(folder.entries(), QStringList { "IMG_1.xmp" });
}

} // namespace
} // namespace fq
