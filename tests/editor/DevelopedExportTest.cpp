// The save job and the developed-pixels job: the names exports take, the file decoded when the
// view holds no raster, the status texts, the main-queue deliveries and the pixel formats.
#include "editor/DevelopedExport.h"
#include "editor/DevelopedFileNames.h"
#include "editor/DevelopedPixels.h"
#include "editor/ExportColor.h"

#include "ExportTestSupport.h"
#include "support/IccTestProfiles.h"
#include "support/DngWriter.h"
#include "support/MainQueuePump.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <tiffio.h>

namespace {

using namespace fq;
using fq::test::folderEntries;
using fq::test::positionRaster;
using fq::test::snapshotOf;

// Gives each test a folder of its own, removed with the fixture, so the numbering of export names
// starts afresh every time.
class DevelopedExportTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // No file is created under this name. It supplies the folder and the stem of the exports, and
    // a snapshot with this path and no raster therefore fails to decode.
    QString edited() const { return m_dir.filePath(QStringLiteral("IMG_0042.CR3")); }

    // Picks the destination just before the job and waits for the job's status text, so a second
    // call already sees the file of the first and moves on to the next number.
    QString save(const FQDevelopSnapshot &snapshot, FQExportMode mode)
    {
        return FQRunSaveJob(
            snapshot, false, 1, mode, FQExportDestination(snapshot.path, mode), {});
    }

    // Returns void because ASSERT_TRUE leaves the function with a plain return. Opening for
    // writing empties an existing file, so the content is exactly the bytes given.
    static void touch(const QString &path, const QByteArray &bytes = "taken")
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A DNG whose left half is bright: after an orientation of 6 the bright part is on top.
    QString brightLeftDng(int width, int height) const
    {
        fq::test::DngSpec spec;
        spec.width = width;
        spec.height = height;
        // Brightness depends on the column alone: at a width of 64, columns 0 to 31 get 0.8 and
        // the others 0.05. A turned or cropped result can thus be recognised from single pixels.
        spec.scene = [width](int x, int, int) { return x < width / 2 ? 0.8 : 0.05; };
        const QString path = m_dir.filePath(QStringLiteral("shot.dng"));
        // This function returns a value, so the check cannot be an ASSERT; a failed write is
        // recorded and the path is still returned.
        EXPECT_TRUE(fq::test::writeDng(path, spec));
        return path;
    }

    QTemporaryDir m_dir;
};

TEST_F(DevelopedExportTest, ExportsTakeTheNextFreeNamesOfTheirSeries)
{
    const FQDevelopSnapshot snapshot = snapshotOf(positionRaster(20, 10), edited());
    EXPECT_EQ(save(snapshot, FQExportMode::TIFF), QStringLiteral("Saved: IMG_0042_dev.tif"));
    // Both TIFF modes draw from one series, hence number 2 here and 3 below. The HDR export has
    // another suffix and extension and starts unnumbered.
    EXPECT_EQ(save(snapshot, FQExportMode::TIFFsRGB), QStringLiteral("Saved: IMG_0042_dev 2.tif"));
    EXPECT_EQ(save(snapshot, FQExportMode::TIFF), QStringLiteral("Saved: IMG_0042_dev 3.tif"));
    EXPECT_EQ(save(snapshot, FQExportMode::HDR),
        QStringLiteral("Saved HDR: IMG_0042_dev_hdr.heic"));
    // The numbered names sort first because a space comes before a dot. The list also shows that
    // no temporary file stayed behind.
    EXPECT_EQ(folderEntries(m_dir.path()),
        (QStringList { QStringLiteral("IMG_0042_dev 2.tif"), QStringLiteral("IMG_0042_dev 3.tif"),
            QStringLiteral("IMG_0042_dev.tif"), QStringLiteral("IMG_0042_dev_hdr.heic") }));
}

TEST_F(DevelopedExportTest, ANameTakenAfterTheChoiceIsNeverReplaced)
{
    const FQDevelopSnapshot snapshot = snapshotOf(positionRaster(20, 10), edited());
    touch(m_dir.filePath(QStringLiteral("IMG_0042_dev.tif")));
    const QString chosen = FQExportDestination(edited(), FQExportMode::TIFF);
    EXPECT_EQ(chosen, m_dir.filePath(QStringLiteral("IMG_0042_dev 2.tif")));
    // Someone else writes both the chosen name and the next one before the export renames.
    touch(chosen, "other 2");
    touch(m_dir.filePath(QStringLiteral("IMG_0042_dev 3.tif")), "other 3");
    // The job is handed "dev 2", finds it and "dev 3" taken, and ends at 4. The choice made
    // earlier is therefore only a starting point, and the name has to be settled again when the
    // file is put in place.
    EXPECT_EQ(FQRunSaveJob(snapshot, false, 1, FQExportMode::TIFF, chosen, {}),
        QStringLiteral("Saved: IMG_0042_dev 4.tif"));
    QFile other(chosen);
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), QByteArray("other 2"));
    // The four are the first touched file, the two written by someone else and the new export.
    EXPECT_EQ(folderEntries(m_dir.path()).size(), 4);

    // The second argument is how many steps to go on. An unnumbered name counts as 1, so one step
    // gives 2, and two steps from 9 give 11. A trailing " 1" is not a series number, as series go
    // on with 2, so it is kept as part of the stem and gets a number of its own.
    EXPECT_EQ(developedNameAfter(QStringLiteral("/p/x_dev.tif"), 1), QStringLiteral("/p/x_dev 2.tif"));
    EXPECT_EQ(developedNameAfter(QStringLiteral("/p/x_dev 9.tif"), 2), QStringLiteral("/p/x_dev 11.tif"));
    EXPECT_EQ(developedNameAfter(QStringLiteral("/p/x_dev 1.tif"), 1), QStringLiteral("/p/x_dev 1 2.tif"));
    // A stem of the user's may hold what looks like a placeholder.
    EXPECT_EQ(developedNameAfter(QStringLiteral("/p/x%1_dev.tif"), 1), QStringLiteral("/p/x%1_dev 2.tif"));
}

TEST_F(DevelopedExportTest, FailuresEndWithTheirStatusAndLeaveNothing)
{
    // With no raster the job turns to the file at the path, which does not exist.
    FQDevelopSnapshot noSource = snapshotOf(nullptr, edited());
    EXPECT_EQ(save(noSource, FQExportMode::TIFF), QStringLiteral("Save failed (decoding)"));
    FQDevelopSnapshot noEffect = snapshotOf(positionRaster(4, 4), edited());
    noEffect.effect = nullptr;
    EXPECT_EQ(save(noEffect, FQExportMode::TIFF), QStringLiteral("Save failed (decoding)"));
    FQDevelopSnapshot badProfile = snapshotOf(positionRaster(4, 4), edited());
    // In the sRGB mode an unreadable profile ends the job. In the plain TIFF mode the same bytes
    // are tolerated and sRGB is declared, as the table in the next test shows.
    badProfile.profileICC = QByteArray("junk");
    EXPECT_EQ(save(badProfile, FQExportMode::TIFFsRGB), QStringLiteral("Unreadable profile"));

    // At 300 by 200 pixels the 16-bit RGB data is 360,000 bytes, so the limit of 4096 is reached
    // while the file is being written and not before.
    const FQDevelopSnapshot snapshot = snapshotOf(positionRaster(300, 200), edited());
    QString tiff, heic;
    {
        const fq::test::ScopedFileSizeLimit limit(4096);
        tiff = save(snapshot, FQExportMode::TIFF);
        heic = save(snapshot, FQExportMode::HDR);
    }
    // The texts are compared after the block, when the limit object is gone.
    EXPECT_EQ(tiff, QStringLiteral("TIFF write failed"));
    EXPECT_EQ(heic, QStringLiteral("HEIC write failed"));
    EXPECT_EQ(folderEntries(m_dir.path()), QStringList());
}

TEST_F(DevelopedExportTest, TheTIFFDeclaresTheSelectedProfileOnlyInProfileMode)
{
    FQDevelopSnapshot snapshot = snapshotOf(positionRaster(10, 10), edited());
    snapshot.profileICC = fq::test::wideGamutProfile();
    struct Case {
        FQExportMode mode;
        QByteArray profile;
        QByteArray declared;
    };
    // Plain TIFF mode declares the selected profile byte for byte if it can be read, and sRGB if
    // it is junk or empty. The last row gets sRGB through its mode.
    const Case cases[] = {
        { FQExportMode::TIFF, snapshot.profileICC, snapshot.profileICC },
        { FQExportMode::TIFF, QByteArray("junk"), FQSRGBICCData() },
        { FQExportMode::TIFF, QByteArray(), FQSRGBICCData() },
        { FQExportMode::TIFFsRGB, QByteArray(), FQSRGBICCData() },
    };
    for (const Case &c : cases) {
        snapshot.profileICC = c.profile;
        const QString status = save(snapshot, c.mode);
        ASSERT_TRUE(status.startsWith(QStringLiteral("Saved: "))) << status.toStdString();
        // Skips the seven characters of "Saved: ". Every round writes the next number of the
        // series, so the name has to come from the status.
        const QString written = m_dir.filePath(status.mid(7));
        // A unique_ptr does not call its deleter for null, so a failed open never reaches
        // TIFFClose.
        std::unique_ptr<TIFF, void (*)(TIFF *)> tiff(
            TIFFOpen(QFile::encodeName(written).constData(), "r"), TIFFClose);
        ASSERT_TRUE(tiff);
        uint32_t size = 0;
        void *data = nullptr;
        ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &size, &data));
        // The bytes belong to libtiff and last only as long as the handle, so they are compared
        // while it is open.
        EXPECT_EQ(QByteArray(static_cast<const char *>(data), qsizetype(size)), c.declared);
    }
}

TEST_F(DevelopedExportTest, TheTIFFHoldsThePluginsResult)
{
    // Two bands and several strips: the strips of the first band must wait for the plug-in.
    FQDevelopSnapshot snapshot = snapshotOf(positionRaster(1500, 520), edited());
    snapshot.ofxIdentifier = QStringLiteral("com.example.white");
    // The output comes back in a buffer of its own, as the host hands it over.
    snapshot.ofxRender = [](const QString &, std::vector<float> &frame, int32_t w, int32_t h,
                             const QVariantMap &) -> std::optional<QString> {
        // Assigning a new vector moves the pixels to another address. Code that kept the old data
        // pointer across the call would write stale pixels, and the white check below would fail.
        frame = std::vector<float>(std::size_t(w) * std::size_t(h) * 4, 1.0f);
        // No text means success; the saved status below depends on it.
        return std::nullopt;
    };
    ASSERT_EQ(save(snapshot, FQExportMode::TIFF), QStringLiteral("Saved: IMG_0042_dev.tif"));
    std::unique_ptr<TIFF, void (*)(TIFF *)> tiff(
        TIFFOpen(QFile::encodeName(m_dir.filePath(QStringLiteral("IMG_0042_dev.tif"))).constData(),
            "r"),
        TIFFClose);
    ASSERT_TRUE(tiff);
    std::vector<uint16_t> row(1500 * 3);
    bool white = true;
    for (uint32_t y = 0; y < 520 && white; ++y) {
        // Rows are read from the top down, because libtiff cannot jump freely between the rows of
        // a compressed strip.
        ASSERT_GE(TIFFReadScanline(tiff.get(), row.data(), y), 0);
        white = std::all_of(row.begin(), row.end(), [](uint16_t v) { return v == 65535; });
    }
    EXPECT_TRUE(white);
}

TEST_F(DevelopedExportTest, WithoutARasterTheFileIsDecodedOrientedAndCropped)
{
    FQDevelopSnapshot snapshot = snapshotOf(nullptr, brightLeftDng(64, 48));
    snapshot.cropR = 0.5f; // the left half of the turned image
    const FQImage source = FQExportSourceImage(snapshot, /*denoise=*/false, /*orientation=*/6);
    ASSERT_TRUE(source);
    // The 64 by 48 picture becomes 48 by 64 when turned, and the crop then halves the width to 24.
    // Cropping before turning would give other sizes.
    EXPECT_EQ(source->width(), 24);
    EXPECT_EQ(source->height(), 64);
    // Orientation 6 turns clockwise: the bright left half is now the top.
    EXPECT_GT(halfToFloatFast(source->pixel(10, 5)[1]), 0.4f);
    EXPECT_LT(halfToFloatFast(source->pixel(10, 58)[1]), 0.2f);

    // Denoising may change pixel values, so only the geometry is compared.
    const FQImage denoised = FQExportSourceImage(snapshot, /*denoise=*/true, 6);
    ASSERT_TRUE(denoised);
    EXPECT_EQ(denoised->width(), 24);
    EXPECT_EQ(denoised->height(), 64);
}

TEST_F(DevelopedExportTest, TheJobRunsInTheBackgroundAndReportsOnTheMainQueue)
{
    const FQDevelopSnapshot snapshot = snapshotOf(positionRaster(40, 1100), edited());
    std::vector<double> progress;
    std::optional<QString> status;
    bool progressOnMain = true;
    // The callbacks write to locals of this test, so the test must not return before the last of
    // them has run; the pump below waits for that.
    FQStartSaveJob(
        snapshot, false, 1, FQExportMode::TIFF, FQExportDestination(edited(), FQExportMode::TIFF),
        [&](double fraction) {
            progressOnMain = progressOnMain && DispatchQueue::main().isCurrent();
            progress.push_back(fraction);
        },
        [&](const QString &text) {
            EXPECT_TRUE(DispatchQueue::main().isCurrent());
            status = text;
        });
    // Still empty even if the job has already finished, because the completion needs the main
    // queue and this thread has not pumped it yet.
    EXPECT_FALSE(status);
    ASSERT_TRUE(fq::test::pumpMainQueueUntil([&] { return status.has_value(); },
        std::chrono::seconds(60)));
    EXPECT_EQ(*status, QStringLiteral("Saved: IMG_0042_dev.tif"));
    EXPECT_TRUE(progressOnMain);
    // Rows are developed in bands of 512 and fill the first nine tenths: 512 of 1100 gives about
    // 0.419, 1024 about 0.838, and the last 76 rows reach 0.9. The final 1.0 closes the job. The
    // doubles are compared exactly, so the order of multiplying and dividing matters.
    EXPECT_EQ(progress,
        (std::vector<double> { 512.0 / 1100 * 0.9, 1024.0 / 1100 * 0.9, 0.9, 1.0 }));
}

TEST_F(DevelopedExportTest, DevelopedPixelsIn16And8Bits)
{
    const FQDevelopSnapshot snapshot = snapshotOf(positionRaster(33, 17));
    const FQDevelopedPixels deep = FQDevelopPixels(snapshot, false, 1, /*eightBit=*/false);
    const FQDevelopedPixels shallow = FQDevelopPixels(snapshot, false, 1, /*eightBit=*/true);
    EXPECT_EQ(deep.width, 33);
    EXPECT_EQ(deep.height, 17);
    // Rows are packed without padding: four channels take 8 bytes per pixel in 16 bits and 4 in 8
    // bits, so 264 and 132 bytes here.
    EXPECT_EQ(deep.bytesPerRow, 33 * 8);
    EXPECT_EQ(shallow.bytesPerRow, 33 * 4);
    EXPECT_EQ(deep.icc, FQSRGBICCData());
    EXPECT_EQ(shallow.icc, FQSRGBICCData());
    // These must be fatal, as the loop below reads both buffers through raw pointers.
    ASSERT_EQ(deep.data.size(), 33 * 17 * 8);
    ASSERT_EQ(shallow.data.size(), 33 * 17 * 4);
    const auto *v16 = reinterpret_cast<const uint16_t *>(deep.data.constData());
    const auto *v8 = reinterpret_cast<const uint8_t *>(shallow.data.constData());
    bool rounded = true;
    for (qsizetype i = 0; i < 33 * 17 * 4; ++i) {
        if (i % 4 == 3) {
            EXPECT_EQ(v16[i], 65535);
            EXPECT_EQ(v8[i], 255);
        }
        // Rounds to nearest in integers: 128 gives 65407 / 65535 = 0, while 129 gives 65662 /
        // 65535 = 1. Simply dropping the low byte would differ.
        rounded = rounded && v8[i] == (uint32_t(v16[i]) * 255 + 32767) / 65535;
    }
    EXPECT_TRUE(rounded);

    // Nothing to develop: everything empty.
    const FQDevelopedPixels none = FQDevelopPixels(snapshotOf(nullptr), false, 1, true);
    EXPECT_TRUE(none.data.isEmpty());
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.bytesPerRow, 0);
    EXPECT_TRUE(none.icc.isEmpty());
}

TEST_F(DevelopedExportTest, DevelopedPixelsOfAnUndecodedViewAreDecodedAndDeliveredOnMain)
{
    FQDevelopSnapshot snapshot = snapshotOf(nullptr, brightLeftDng(64, 48));
    // Orientation 6 makes the picture 48 by 64 with the bright half on top, and this keeps its
    // upper 32 rows.
    snapshot.cropB = 0.5f;
    std::optional<FQDevelopedPixels> delivered;
    FQStartDevelopedPixelsJob(snapshot, false, 6, /*eightBit=*/true,
        [&](const FQDevelopedPixels &pixels) {
            EXPECT_TRUE(DispatchQueue::main().isCurrent());
            delivered = pixels;
        });
    // Returning earlier would leave the completion with a dangling reference to the local above.
    ASSERT_TRUE(fq::test::pumpMainQueueUntil([&] { return delivered.has_value(); },
        std::chrono::seconds(60)));
    EXPECT_EQ(delivered->width, 48);
    EXPECT_EQ(delivered->height, 32);
    EXPECT_EQ(delivered->data.size(), 48 * 32 * 4);
    // All of it is the bright half.
    const auto *v8 = reinterpret_cast<const uint8_t *>(delivered->data.constData());
    // Green of the last pixel, column 47 of row 31, which lies right at the border to the dark
    // half. A crop taken before the turn would show up here.
    EXPECT_GT(v8[(31 * 48 + 47) * 4 + 1], 128);

    // Without a completion nothing runs.
    FQStartDevelopedPixelsJob(snapshot, false, 6, true, {});
}

} // namespace
