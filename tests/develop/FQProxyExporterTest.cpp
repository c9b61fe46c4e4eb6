// Neutral proxy export: argument and decode failures, sizes, the PQ encoding numbers, the band
// split, the HEIC colour tags read back, writer fallback and the never-partial destination.
#include "develop/proxy/FQProxyExporter.h"
#include "develop/DevelopLog.h"
#include "support/DngWriter.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <libheif/heif.h>

#include <cmath>

using fq::FQProxyExporter;
using fq::FQProxyExportError;

namespace {

class FQProxyExporterTest : public ::testing::Test
{
protected:
    // The writers and the log sink are shared by the whole program, and the lambdas of some tests
    // refer to their locals, so both are cleared after each test.
    void TearDown() override
    {
        FQProxyExporter::setWritersForTesting({});
        fq::setDevelopLogSinkForTesting({});
    }

    // Writes a small synthetic raw file whose brightness rises to the right, downwards and from
    // channel to channel. At the default size it runs from 0.05 to 0.05 + 0.38 + 0.189 + 0.2 =
    // 0.819, so it stays below 1. Each call writes the same source.dng.
    QString raw(int width = 96, int height = 64)
    {
        fq::test::DngSpec spec;
        spec.width = width;
        spec.height = height;
        spec.scene = [](int x, int y, int c) { return 0.05 + 0.004 * x + 0.003 * y + 0.1 * c; };
        const QString path = m_dir.filePath(QStringLiteral("source.dng"));
        EXPECT_TRUE(fq::test::writeDng(path, spec));
        return path;
    }
    // Its known content, "old proxy", lets a test tell whether the earlier file is still in place.
    QString existing(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old proxy");
        return path;
    }
    // Files in the folder other than the given ones: no temporary may be left behind.
    QStringList leftovers(const QStringList &expected) const
    {
        // Hidden files are listed too, because the exporter's temporary has a name that starts
        // with a dot.
        QStringList names = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
        for (const QString &e : expected)
            names.removeAll(e);
        return names;
    }

    QTemporaryDir m_dir;
};

// The defaults mark what was not found: -1 in the colour fields means that no nclx profile could
// be read, so a missing tag cannot pass for a real value.
struct HeifInfo {
    bool read = false;
    int width = 0, height = 0, bits = 0;
    int primaries = -1, transfer = -1, matrix = -1;
};

HeifInfo readHeif(const QString &path)
{
    HeifInfo info;
    heif_context *ctx = heif_context_alloc();
    heif_image_handle *handle = nullptr;
    // The handle is requested only if the file could be read, and released only if it was
    // obtained; the context is freed on either path.
    if (heif_context_read_from_file(ctx, QFile::encodeName(path).constData(), nullptr).code
            == heif_error_Ok
        && heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok) {
        info.read = true;
        info.width = heif_image_handle_get_width(handle);
        info.height = heif_image_handle_get_height(handle);
        info.bits = heif_image_handle_get_luma_bits_per_pixel(handle);
        heif_color_profile_nclx *nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx) {
            info.primaries = nclx->color_primaries;
            info.transfer = nclx->transfer_characteristics;
            info.matrix = nclx->matrix_coefficients;
            heif_nclx_color_profile_free(nclx);
        }
        heif_image_handle_release(handle);
    }
    heif_context_free(ctx);
    return info;
}

} // namespace

TEST(FQProxyExporterMath, PQEncodingNumbers)
{
    // PQ covers 0 to 10000 cd/m², so 0.0203 is 203 cd/m², which encodes to about 0.5807.
    EXPECT_NEAR(FQProxyExporter::pqEncode(0.0203f), 0.5807f, 2e-4);
    const auto white = FQProxyExporter::encodePQPixel(1, 1, 1);
    // Scene white, 1.0, is placed at that same level: 0.5807 of 65535 is about 38055. The fourth
    // value is alpha, at full.
    EXPECT_NEAR(white[0], 38055, 2);
    EXPECT_NEAR(white[1], 38055, 2);
    EXPECT_NEAR(white[2], 38055, 2);
    EXPECT_EQ(white[3], 65535);
    // The roll-off limits highlights to 1000 cd/m², and 1000 / 203 is 4.9261. Even an input of 100
    // ends there.
    EXPECT_NEAR(FQProxyExporter::pqRollOff(100.0f), 4.9261083f, 1e-5);
    // A tolerance of 0 asks for the exact value: 4.0 is still below the part of the curve that
    // bends.
    EXPECT_NEAR(FQProxyExporter::pqRollOff(4.0f), 4.0f, 0);
    const auto bright = FQProxyExporter::encodePQPixel(100, 100, 100);
    // 0.7518 is the PQ code of 1000 cd/m², so the roll-off is applied before the encoding.
    EXPECT_NEAR(bright[0] / 65535.0, 0.7518, 3e-4);
    EXPECT_EQ(FQProxyExporter::pqEncode(0.0f), 0.0f);
    // Negative input is clamped to zero, as it would have no PQ value.
    EXPECT_EQ(FQProxyExporter::encodePQPixel(-1, -1, -1)[1], 0);
}

TEST(FQProxyExporterMath, BandsOf512Rows)
{
    const auto bands = FQProxyExporter::hdrBands(1000);
    ASSERT_EQ(bands.size(), 2u);
    // Each pair is the first row and the number of rows, so the last band holds the remaining 1000
    // - 512 = 488.
    EXPECT_EQ(bands[0], std::make_pair(0, 512));
    EXPECT_EQ(bands[1], std::make_pair(512, 488));
    // An exact multiple must not add an empty band at the end.
    EXPECT_EQ(FQProxyExporter::hdrBands(512).size(), 1u);
}

TEST_F(FQProxyExporterTest, InvalidArgumentsTouchNothing)
{
    const QString destination = existing(QStringLiteral("proxy.heic"));
    FQProxyExportError error;
    // A start value other than 0 shows that a failed export resets the count.
    int64_t written = 77;
    EXPECT_FALSE(
        FQProxyExporter::exportNeutralProxy(raw(), destination, 0, false, &written, &error));
    EXPECT_EQ(error.domain, QStringLiteral("FQProxyExporter"));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.message, QStringLiteral("Argomenti non validi"));
    EXPECT_EQ(written, 0);
    // Bad arguments are refused before any work begins, so the old proxy survives, unlike after a
    // failed decode.
    EXPECT_TRUE(QFile::exists(destination));
    // Also passes a null pointer for the written size, which is optional.
    EXPECT_FALSE(
        FQProxyExporter::exportNeutralProxy(raw(), QString(), 100, false, nullptr, &error));
    EXPECT_EQ(error.code, 1);
}

TEST_F(FQProxyExporterTest, UndecodableSourceRemovesOldProxy)
{
    const QString jpeg = m_dir.filePath(QStringLiteral("photo.jpg"));
    QFile f(jpeg);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A valid JPEG, so the failure comes from its not being a raw file and not from damaged data.
    f.write(fq::test::makeJpeg(64, 48));
    f.close();
    const QString destination = existing(QStringLiteral("proxy.heic"));
    FQProxyExportError error;
    EXPECT_FALSE(
        FQProxyExporter::exportNeutralProxy(jpeg, destination, 256, true, nullptr, &error));
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.message, QStringLiteral("LibRaw non decodifica il file"));
    // The old proxy goes when the source cannot be decoded, so it cannot be taken for a current
    // one.
    EXPECT_FALSE(QFile::exists(destination));
}

TEST_F(FQProxyExporterTest, SdrAndHdrProxiesWithTheirColourTags)
{
    const QString source = raw(96, 64);
    const QString sdr = m_dir.filePath(QStringLiteral("sdr.heic"));
    int64_t written = 0;
    FQProxyExportError error;
    ASSERT_TRUE(FQProxyExporter::exportNeutralProxy(source, sdr, 48, false, &written, &error))
        << error.message.toStdString();
    // The reported size is the longer edge: 96 x 64 limited to 48 gives 48 x 32.
    EXPECT_EQ(written, 48);
    const HeifInfo sdrInfo = readHeif(sdr);
    ASSERT_TRUE(sdrInfo.read);
    EXPECT_EQ(sdrInfo.width, 48);
    EXPECT_EQ(sdrInfo.height, 32);
    EXPECT_EQ(sdrInfo.bits, 8);
    // Primaries 1 are BT.709 and transfer 13 is the sRGB curve.
    EXPECT_EQ(sdrInfo.primaries, 1);
    EXPECT_EQ(sdrInfo.transfer, 13);
    // The proxy gets the mode of any new file (umask applied), not a private temporary's 0600.
    const QString plain = existing(QStringLiteral("plain.bin"));
    // Compared with a file this process creates itself, so the check holds under any umask.
    EXPECT_EQ(QFileInfo(sdr).permissions(), QFileInfo(plain).permissions());
    QFile::remove(plain);

    const QString hdr = existing(QStringLiteral("hdr.heic"));
    // The destination exists already and must be replaced. The limit of 8000 lies far above the
    // source's 96 pixels.
    ASSERT_TRUE(FQProxyExporter::exportNeutralProxy(source, hdr, 8000, true, &written, &error))
        << error.message.toStdString();
    EXPECT_EQ(written, 96); // not enlarged
    const HeifInfo hdrInfo = readHeif(hdr);
    ASSERT_TRUE(hdrInfo.read);
    EXPECT_EQ(hdrInfo.width, 96);
    EXPECT_EQ(hdrInfo.bits, 10);
    // Primaries 9 are BT.2020, transfer 16 is PQ, and matrix 9 is BT.2020 with non-constant
    // luminance. A reader needs these tags to show the 10-bit values correctly.
    EXPECT_EQ(hdrInfo.primaries, 9);
    EXPECT_EQ(hdrInfo.transfer, 16);
    EXPECT_EQ(hdrInfo.matrix, 9);
    EXPECT_TRUE(leftovers(
        { QStringLiteral("source.dng"), QStringLiteral("sdr.heic"), QStringLiteral("hdr.heic") })
                    .isEmpty());
}

TEST_F(FQProxyExporterTest, TenBitWriterFailureFallsBackWithLogLine)
{
    QStringList lines;
    fq::setDevelopLogSinkForTesting([&lines](const QString &line) { lines << line; });
    FQProxyExporter::Writers writers = FQProxyExporter::defaultWriters();
    // A writer reports failure by returning a text, which ends up in the log line checked below.
    writers.heif10
        = [](const QString &, const fq::FQPQImage &) { return QStringLiteral("encoder gone"); };
    FQProxyExporter::setWritersForTesting(writers);
    const QString destination = m_dir.filePath(QStringLiteral("proxy.heic"));
    ASSERT_TRUE(FQProxyExporter::exportNeutralProxy(raw(), destination, 64, true));
    EXPECT_TRUE(
        lines.contains(QStringLiteral("[FQWriteHEIC10PQ] writeHEIF10 failed: encoder gone")));
    // The fallback still delivers 10 bits; it does not drop to the 8-bit format.
    EXPECT_EQ(readHeif(destination).bits, 10);

    // Both writers failing: code 4, the old proxy is gone and no temporary is left.
    writers.heif10Fallback = writers.heif10;
    FQProxyExporter::setWritersForTesting(writers);
    FQProxyExportError error;
    int64_t written = 5;
    // The destination now holds the proxy from the export above, so its absence afterwards shows
    // that the failure removed it.
    EXPECT_FALSE(
        FQProxyExporter::exportNeutralProxy(raw(), destination, 64, true, &written, &error));
    EXPECT_EQ(error.code, 4);
    EXPECT_EQ(error.message, QStringLiteral("Scrittura HEIC 10-bit PQ fallita"));
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(QFile::exists(destination));
    EXPECT_TRUE(leftovers({ QStringLiteral("source.dng") }).isEmpty());
}

TEST_F(FQProxyExporterTest, OldProxyStaysWholeUntilTheNewOneIsComplete)
{
    // The writer never writes the destination itself: while it works, readers still see the old
    // proxy, and the finished file replaces it in one step.
    const QString destination = existing(QStringLiteral("proxy.heic"));
    FQProxyExporter::Writers writers = FQProxyExporter::defaultWriters();
    // The real writer is kept so that the wrapper can note the path, look at the destination and
    // then still produce a valid file.
    const auto sdr = writers.heif8;
    QStringList paths;
    QByteArray seenDuringWrite;
    writers.heif8 = [&](const QString &path, int width, int height, const uint8_t *rgba8) {
        paths << path;
        // Reads the destination in the middle of the export, when the new file has been started
        // but not finished.
        QFile old(destination);
        if (old.open(QIODevice::ReadOnly))
            seenDuringWrite = old.readAll();
        return sdr(path, width, height, rgba8);
    };
    FQProxyExporter::setWritersForTesting(writers);
    int64_t written = 0;
    ASSERT_TRUE(FQProxyExporter::exportNeutralProxy(raw(), destination, 32, false, &written));
    ASSERT_EQ(paths.size(), 1);
    EXPECT_NE(QFileInfo(paths[0]).absoluteFilePath(), QFileInfo(destination).absoluteFilePath());
    // The temporary lies in the destination's own folder, hence on the same file system, where a
    // rename can replace the old file in one step.
    EXPECT_EQ(QFileInfo(paths[0]).absolutePath(), QFileInfo(destination).absolutePath());
    EXPECT_TRUE(QFileInfo(paths[0]).fileName().startsWith(QLatin1Char('.')));
    EXPECT_EQ(seenDuringWrite, QByteArray("old proxy"));
    // A width of 32 shows that the new proxy has taken the place of the old text.
    EXPECT_EQ(readHeif(destination).width, 32);
    EXPECT_TRUE(
        leftovers({ QStringLiteral("source.dng"), QStringLiteral("proxy.heic") }).isEmpty());
}
