// The XMP data window: which text it shows for sidecars, embedded metadata and nothing, and when
// it opens a window or only an alert.
#include "window/XMPDataWindow.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtWidgets/QPlainTextEdit>
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

namespace {

using namespace fq;

const QString kNothing
    = "=== No XMP Metadata Found ===\n\nThis image does not have XMP sidecar file or "
      "embedded XMP metadata.";

// Gives each test a directory of its own and collects alerts as "message|informative" instead of
// showing them. GoogleTest builds a new fixture object per test, so both start empty.
class XMPDataWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        initializeExiv2();
        XMPDataWindowController::setAlertHandlerForTesting(
            [this](const QString &message, const QString &informative) {
                m_alerts << message + "|" + informative;
            });
    }
    // The handler is installed through a static function and captures this fixture. It must be
    // removed here, or a later alert would write to a destroyed list.
    void TearDown() override { XMPDataWindowController::setAlertHandlerForTesting({}); }

    QString image(const QString &name, const char *format = "JPEG")
    {
        const QString path = m_dir.filePath(name);
        QImage pixels(16, 8, QImage::Format_RGB32);
        pixels.fill(Qt::darkGreen);
        EXPECT_TRUE(pixels.save(path, format));
        // Drops what the manager remembers for this path, so that the lookup under test sees the
        // files the test writes.
        XMPSidecarManager::invalidateMemo(path);
        return path;
    }

    // Returns nothing because ASSERT_TRUE needs a void function; a failure leaves only this
    // helper, not the test. The file is flushed and closed when it goes out of scope.
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    static void embed(const QString &path, bool xmp, bool exif)
    {
        auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        // The existing metadata is read first, so that writing back adds to it instead of
        // replacing it.
        file->readMetadata();
        if (xmp)
            file->xmpData()["Xmp.xmp.Rating"] = 4;
        if (exif)
            file->exifData()["Exif.Image.Make"] = "Fenquill Test";
        file->writeMetadata();
    }

    QTemporaryDir m_dir;
    QStringList m_alerts;
};

TEST_F(XMPDataWindowTest, SidecarWinsOverTheEmbeddedPacketUnderItsOwnName)
{
    const QString jpeg = image("IMG_1.JPG");
    embed(jpeg, /*xmp=*/true, /*exif=*/false);
    // The markup, the ampersand and the final line break must all come through unchanged: the text
    // is shown as it is, neither parsed nor reformatted.
    const QByteArray sidecar = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><!-- kept as is & <b>not</b> "
                               "rich --></x:xmpmeta>\n";
    write("IMG_1.JPG.xmp", sidecar);
    EXPECT_EQ(XMPDataWindowView::displayText(jpeg),
        "=== XMP Sidecar File: IMG_1.JPG.xmp ===\n\n" + QString::fromUtf8(sidecar));
}

TEST_F(XMPDataWindowTest, AnAcrFileIsShownUnderTheSidecarHeading)
{
    const QString jpeg = image("IMG_2.jpg");
    write("IMG_2.acr", "acr text");
    EXPECT_EQ(
        XMPDataWindowView::displayText(jpeg), "=== XMP Sidecar File: IMG_2.acr ===\n\nacr text");
}

TEST_F(XMPDataWindowTest, ASidecarThatIsNotUtf8ShowsOnlyTheError)
{
    const QString jpeg = image("IMG_3.jpg");
    // The bytes FF and FE occur nowhere in valid UTF-8. The space after them also ends the escape,
    // since a "b" directly behind would be read as another hex digit.
    write("IMG_3.xmp", QByteArray("<x>\xff\xfe broken</x>"));
    const QString text = XMPDataWindowView::displayText(jpeg);
    EXPECT_TRUE(text.startsWith("Error reading sidecar XMP file: ")) << text.toStdString();
    // Not even the readable part of the file may appear next to the error.
    EXPECT_FALSE(text.contains("broken"));
}

TEST_F(XMPDataWindowTest, EmbeddedMetadataIsShownAsXMP)
{
    const QString jpeg = image("IMG_4.jpg");
    // The rating is written as XMP and the make only as Exif, so finding the make in the text
    // shows that Exif values are carried over into the XMP shown.
    embed(jpeg, /*xmp=*/true, /*exif=*/true);
    const QString text = XMPDataWindowView::displayText(jpeg);
    EXPECT_TRUE(text.startsWith("=== Embedded XMP Metadata ===\n\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("Rating")) << text.toStdString();
    EXPECT_TRUE(text.contains("Fenquill Test")) << text.toStdString();
}

TEST_F(XMPDataWindowTest, WithoutSidecarOrMetadataOnlyTheAlertAppears)
{
    const QString png = image("plain.png", "PNG");
    EXPECT_EQ(XMPDataWindowView::displayText(png), kNothing);
    EXPECT_EQ(XMPDataWindowController::open(png), nullptr);
    // A file that is no image and a path that does not exist end like an image without metadata:
    // no window, and the same alert each time.
    write("notes.txt", "not an image");
    EXPECT_EQ(XMPDataWindowController::open(m_dir.filePath("notes.txt")), nullptr);
    EXPECT_EQ(XMPDataWindowController::open(m_dir.filePath("missing.jpg")), nullptr);
    const QString alert
        = "No XMP Data|This image does not have XMP sidecar file or embedded XMP metadata.";
    EXPECT_EQ(m_alerts, QStringList({ alert, alert, alert }));
}

TEST_F(XMPDataWindowTest, EachRequestOpensItsOwnWindow)
{
    const QString jpeg = image("IMG_5.jpg");
    write("IMG_5.xmp", "<x/>");
    // Both requests name the same file, so an already open window must not be reused. The pointers
    // own the windows for the rest of the test.
    std::unique_ptr<QWidget> first(XMPDataWindowController::open(jpeg));
    std::unique_ptr<QWidget> second(XMPDataWindowController::open(jpeg));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->windowTitle(), "XMP Data - IMG_5.jpg");
    EXPECT_EQ(first->size(), QSize(800, 600));
    auto *content = first->findChild<QPlainTextEdit *>("XMPDataContent");
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->toPlainText(), "=== XMP Sidecar File: IMG_5.xmp ===\n\n<x/>");
    EXPECT_TRUE(m_alerts.isEmpty());
    // The windows delete themselves on close; release them here instead.
    first->setAttribute(Qt::WA_DeleteOnClose, false);
    second->setAttribute(Qt::WA_DeleteOnClose, false);
}

} // namespace
