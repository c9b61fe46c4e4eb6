// The orientation service: rotations relative to the file's own EXIF orientation, what is
// written, logged and posted, the provider for missing disks, and bitmap redrawing.
#include "SidecarTestSupport.h"

#include "platform/notifications/NotificationNames.h"
#include "xmp/XMPOperationsLog.h"
#include "xmp/XMPOrientationService.h"
#include "xmp/XMPParser.h"
#include "xmp/XMPWriteGuard.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

namespace fq {
namespace {

using test::NotificationRecorder;
using test::SidecarFolder;

void setEXIFOrientation(const QString &path, uint16_t code)
{
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    // Reading first fills the in-memory metadata, so the write puts back what the file already
    // held along with the changed tag.
    image->readMetadata();
    // A uint16_t gives the tag a SHORT value, the type EXIF uses for orientation.
    image->exifData()["Exif.Image.Orientation"] = code;
    image->writeMetadata();
}

// Gives the tests a folder for images and sidecars, a service, and a list that collects what the
// operations log receives. The log sink, the orientation provider and the read-only roots are
// static, so whatever a test installs there would outlive it without TearDown.
class XMPOrientationServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initializeExiv2();
        // Entries become operation|file|details, so a test can compare whole log lines. The lambda
        // captures this and must not stay installed once the fixture is gone.
        XMPOperationsLog::sink.set(
            [this](const QString &operation, const QString &file, const QString &details) {
                log.append(operation + u'|' + file + u'|' + details);
            });
    }
    void TearDown() override
    {
        // TearDown also runs when an ASSERT ends a test early, so a provider or read-only root set
        // halfway through a test cannot leak into the next one.
        XMPOperationsLog::sink.resetForTesting();
        XMPOrientationService::fileOrientationProvider.resetForTesting();
        XMPWriteGuard::setReadOnlyRoots({});
    }
    // Parses the sidecar text afresh instead of asking the service, so the tests see what was
    // really written. It gives nullopt both for text that does not parse and for a sidecar without
    // the property.
    std::optional<qint64> storedOrientation(const QString &name)
    {
        XMPParser parser;
        const auto parsed = parser.parse(SidecarFolder::readText(folder.file(name)));
        return parsed ? parsed->tiffOrientation : std::nullopt;
    }

    QStringList log;
    SidecarFolder folder;
    XMPOrientationService service;
};

TEST_F(XMPOrientationServiceTest, RotationIsStoredRelativeToTheFile)
{
    const QString image = folder.writeJPEG(QStringLiteral("IMG_1.JPG"));
    setEXIFOrientation(image, 6);
    EXPECT_EQ(service.fileOrientation(image).exifValue(), 6);
    EXPECT_FALSE(service.sidecarOrientation(image));
    NotificationRecorder posted(notification::XMPOrientationChanged);

    // File orientation 6 is one clockwise turn; one more makes two, which is EXIF 3. The sidecar
    // stores that absolute result, while relativeOrientation gives only the extra turn.
    const auto once = service.rotate(image, 1);
    ASSERT_TRUE(once);
    EXPECT_EQ(once->exifValue(), 3);
    EXPECT_EQ(storedOrientation(QStringLiteral("IMG_1.xmp")), 3);
    EXPECT_TRUE(service.hasOrientationOverride(image));
    EXPECT_EQ(service.relativeOrientation(image), XMPOrientation(false, 1));
    EXPECT_EQ(service.effectiveOrientation(image).exifValue(), 3);

    // The count is now 2 + 3 = 5 turns, which wraps to 1, the file's own 6. An override equal to
    // the file is dropped, not stored.
    const auto back = service.rotate(image, 3);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->exifValue(), 6);
    EXPECT_FALSE(storedOrientation(QStringLiteral("IMG_1.xmp")))
        << "back to the file's own: removed";
    EXPECT_FALSE(service.hasOrientationOverride(image));
    EXPECT_EQ(service.relativeOrientation(image), XMPOrientation::identity);

    // Removing the override is still logged as a change from 3 to 6, with an Italian note saying
    // that the value equals the file's EXIF.
    EXPECT_EQ(log,
        (QStringList { QString::fromUtf8("SET_ORIENTATION|IMG_1.JPG|tiff:Orientation 6 → 3"),
            QString::fromUtf8("SET_ORIENTATION|IMG_1.JPG|tiff:Orientation 3 → 6 (rimossa: "
                              "uguale all'EXIF del file)") }));
    ASSERT_EQ(posted.received().size(), 2);
    EXPECT_EQ(posted.received()[0].userInfo.value(userInfoKey::imageURL).toString(), image);
    EXPECT_EQ(posted.received()[0].userInfo.value(userInfoKey::orientation).toInt(), 3);
    EXPECT_EQ(posted.received()[0].userInfo.value(userInfoKey::quarterTurns).toInt(), 1);
    // quarterTurns carries the turns of this one call, not the total: 3 here, although the image
    // is back where it began.
    EXPECT_EQ(posted.received()[1].userInfo.value(userInfoKey::quarterTurns).toInt(), 3);
}

TEST_F(XMPOrientationServiceTest, WholeTurnsChangeNothingAndNegativeTurnsWrap)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2")); // unreadable: identity
    NotificationRecorder posted(notification::XMPOrientationChanged);
    // Multiples of four wrap to zero turns, so the call succeeds but posts nothing and creates no
    // sidecar.
    for (int k : { 0, 4, -4 })
        EXPECT_EQ(*service.rotate(image, k), XMPOrientation::identity);
    EXPECT_TRUE(posted.received().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("IMG_1.xmp"))));
    // One turn back equals three clockwise, EXIF 8, and the notification carries the wrapped 3
    // instead of -1.
    EXPECT_EQ(service.rotate(image, -1)->exifValue(), 8);
    EXPECT_EQ(posted.received().last().userInfo.value(userInfoKey::quarterTurns).toInt(), 3);
}

TEST_F(XMPOrientationServiceTest, MirroredOrientationsTurnTheOtherWay)
{
    const QString image = folder.writeJPEG(QStringLiteral("IMG_2.JPG"));
    setEXIFOrientation(image, 2);
    // The turn applies before the file's mirroring, which reverses its sense: mirrored with 0
    // turns becomes mirrored with 3, EXIF 5 and not 7.
    EXPECT_EQ(service.rotate(image, 1)->exifValue(), 5);
}

TEST_F(XMPOrientationServiceTest, ResetRemovesOnlyWhatIsThere)
{
    const QString image = folder.touch(QStringLiteral("share/IMG_1.CR2"));
    XMPWriteGuard::setReadOnlyRoots({ folder.file(QStringLiteral("share")) });
    NotificationRecorder posted(notification::XMPOrientationChanged);
    EXPECT_TRUE(service.resetOrientation(image)) << "nothing to reset, even read-only";
    // A refused write returns an error and neither posts nor logs, which the counts at the end of
    // the test rely on.
    EXPECT_EQ(service.rotate(image, 1).error().code, XMPWriteError::Code::ReadOnlyShare);
    XMPWriteGuard::setReadOnlyRoots({});

    ASSERT_TRUE(service.rotate(image, 2));
    ASSERT_TRUE(service.resetOrientation(image));
    EXPECT_FALSE(storedOrientation(QStringLiteral("share/IMG_1.xmp")));
    // Only the successful rotation and the real reset posted. The reset reports the file's own
    // orientation, here 1 because the file is unreadable, and 0 turns.
    ASSERT_EQ(posted.received().size(), 2);
    EXPECT_EQ(posted.received()[1].userInfo.value(userInfoKey::orientation).toInt(), 1);
    EXPECT_EQ(posted.received()[1].userInfo.value(userInfoKey::quarterTurns).toInt(), 0);
    EXPECT_EQ(log.size(), 1) << "a reset is not logged";
}

TEST_F(XMPOrientationServiceTest, EmbeddedOrientationNeverCounts)
{
    const QString image = folder.writeJPEG(QStringLiteral("IMG_3.JPG"));
    XMPMetadata embedded;
    embedded.tiffOrientation = 6;
    embedded.basic = BasicXMPMetadata();
    embedded.basic->rating = 1;
    ASSERT_TRUE(XMPWriter::embedInImage(embedded, image));
    // The orientation was handed over for embedding in the JPEG and no sidecar was written, so the
    // sidecar lookup must stay empty.
    EXPECT_FALSE(service.sidecarOrientation(image));
}

TEST_F(XMPOrientationServiceTest, ProviderAnswersForMissingDisks)
{
    const QString image = folder.file(QStringLiteral("offline/IMG_1.CR2")); // no such file
    XMPOrientationService::fileOrientationProvider.set(
        [&](const QString &path) -> std::optional<XMPOrientation> {
            if (path == image)
                return XMPOrientation::fromEXIFValue(8);
            return std::nullopt;
        });
    // The path has no file behind it, so the 8 can come only from the provider. When the provider
    // has no answer either, as for the second path, the result is identity.
    EXPECT_EQ(service.fileOrientation(image).exifValue(), 8);
    EXPECT_EQ(service.fileOrientation(folder.file(QStringLiteral("other.jpg"))),
        XMPOrientation::identity);
}

TEST_F(XMPOrientationServiceTest, TransformedImageMovesPixelsExactly)
{
    QImage source(300, 200, QImage::Format_ARGB32);
    source.fill(Qt::black);
    // Two marked corners on a non-square image tell a turn from a mirroring and reveal swapped
    // dimensions.
    source.setPixel(0, 0, qRgb(255, 0, 0));
    source.setPixel(299, 0, qRgb(0, 255, 0));
    const QImage turned = XMPOrientationService::orientedImage(source, false, 1);
    // One clockwise turn sends pixel (x, y) to (199 - y, x), so red moves from (0, 0) to (199, 0)
    // and green from (299, 0) to (199, 299).
    ASSERT_EQ(turned.size(), QSize(200, 300));
    EXPECT_EQ(turned.pixel(199, 0), qRgb(255, 0, 0)) << "top-left lands at the top right";
    EXPECT_EQ(turned.pixel(199, 299), qRgb(0, 255, 0));
    // Every orientation agrees with its transform, pixel for pixel.
    for (int code = 1; code <= 8; ++code) {
        const XMPOrientation o = XMPOrientation::fromEXIFValue(code);
        const QImage out
            = XMPOrientationService::orientedImage(source, o.mirrored, o.quarterTurnsCW);
        ASSERT_EQ(out.size(), o.orientedSize(source.size())) << code;
        // The transform works on continuous coordinates, so the green pixel goes in by its centre.
        // After one turn that is (199.5, 299.5), and truncating gives pixel (199, 299).
        const QPointF mapped = o.affineTransform(300, 200).map(QPointF(299.5, 0.5));
        EXPECT_EQ(out.pixel(int(mapped.x()), int(mapped.y())), qRgb(0, 255, 0)) << code;
    }
    // With nothing to change, the result must share the source's pixel buffer; equal pointers show
    // that no pixels were copied.
    EXPECT_EQ(
        XMPOrientationService::transformedImage(source, false, 0)->constBits(), source.constBits());
    EXPECT_FALSE(XMPOrientationService::transformedImage(QImage(), true, 1));
}

} // namespace
} // namespace fq
