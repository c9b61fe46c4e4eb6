// The palette's attachment intake: how long a large picture or a large file keeps the caller busy
// (the intake runs in the caller's turn), on a 6000 × 4000 noise picture and a 50 MB file; and the
// intake of each kind of file a user attaches, with the document decoder the program installs:
// pictures Qt reads as they are (PNG, SVG), pictures over the limit re-encoded (a 24 MP JPEG),
// converted ones (TIFF, HEIC through libheif) and a PDF's first page through poppler beside a ZIP
// of the original. Medians of five.
#include "cache/ImageIODecoder.h"
#include "cache/LevelWriter.h"
#include "cache/VectorDocumentRenderer.h"
#include "feedback/FeedbackAttachments.h"

#include <benchmark/benchmark.h>

#include <QtCore/QDataStream>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>

#include <algorithm>
#include <cstdio>

namespace {

// The alpha byte is forced to 0xff and the other 24 bits are random, so neighbouring pixels share
// nothing a compressor could use. The fixed seed repeats the same pixels on each run, which keeps
// timings comparable.
QImage benchNoisePicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return image;
}

void BM_EncodeNoisePicture6000x4000(benchmark::State &state)
{
    // Built before the loop, so generating 24 million random pixels stays out of the measured
    // time.
    const QImage picture = benchNoisePicture(6000, 4000);
    for (auto _ : state) {
        auto encoded = fq::feedbackAttachments::encodeImageForFeedback(picture);
        benchmark::DoNotOptimize(encoded);
    }
}
// A fixed count keeps the library from calling the function repeatedly to estimate one, which
// would rebuild the picture each time.
BENCHMARK(BM_EncodeNoisePicture6000x4000)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ZipFiftyMegabyteFile(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.psd"));
    {
        // The inner scope closes the file, and so flushes it, before the loop reads it by path.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        // Starts as zeros, and only its first half is ever overwritten. fillRange counts 32-bit
        // words, not bytes: 1048576 / 8 = 131072 words, which are 524288 bytes, exactly half the
        // block.
        QByteArray block(1 << 20, '\0');
        QRandomGenerator random(3);
        for (int mb = 0; mb < 50; ++mb) {
            // Half noise, half zeros: an archive of about 25 MB, refused over the limit.
            random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 8);
            file.write(block);
        }
    }
    for (auto _ : state) {
        // The result is not inspected, so a refusal is timed just as an accepted attachment would
        // be.
        auto made = fq::feedbackAttachments::makeFileAttachments(path);
        benchmark::DoNotOptimize(made);
    }
}
BENCHMARK(BM_ZipFiftyMegabyteFile)->Unit(benchmark::kMillisecond)->Iterations(2);

// One folder for the whole process, so a fixture written for the first repetition is still there
// for the later ones. It is deleted when the static is destroyed at exit.
QTemporaryDir &intakeFolder()
{
    static QTemporaryDir folder;
    return folder;
}

// Smooth gradients, discs and a little noise: compresses as a photograph does.
QImage intakePhotoLike(int width, int height)
{
    // A new QImage holds uninitialised pixels; the gradient fill covers the full rectangle before
    // anything reads them.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(230, 180, 120));
    gradient.setColorAt(1, QColor(30, 60, 110));
    painter.fillRect(image.rect(), gradient);
    QRandomGenerator random(5);
    painter.setPen(Qt::NoPen);
    for (int disc = 0; disc < 80; ++disc) {
        painter.setBrush(QColor::fromHsv(random.bounded(360), 150, random.bounded(256)));
        painter.drawEllipse(QPointF(random.bounded(width), random.bounded(height)), width / 18.0, height / 22.0);
    }
    // Painting has to end before the loop below writes to the scan lines directly.
    painter.end();
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Ranges from -6 to 6. The same offset goes to all three channels, so the grain
            // changes brightness rather than colour. Clamping stops a wrap: 253 + 5 becomes 255,
            // not 2.
            const int n = int(random.bounded(13)) - 6;
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255),
                std::clamp(qBlue(p) + n, 0, 255));
        }
    }
    return image;
}

// Qt writes no TIFF here: a baseline file, uncompressed 8-bit RGB in one strip, as scanners write.
void writeIntakeTIFF(const QString &path, const QImage &image)
{
    const quint32 width = quint32(image.width());
    const quint32 height = quint32(image.height());
    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // Must equal the number of entry() calls below, because both offsets are computed from it.
    constexpr quint16 entries = 10;
    // Header 8, entry count 2, ten entries of 12 and the next-directory pointer 4 put the bit
    // depths at byte 134. Their three 16-bit values take 6 bytes, so pixels start at 140.
    const quint32 bitsOffset = 8 + 2 + entries * 12 + 4;
    const quint32 pixelsOffset = bitsOffset + 6;
    out.writeRawData("II", 2);
    out << quint16(42) << quint32(8) << entries;
    const auto entry = [&out](quint16 tag, quint16 type, quint32 count, quint32 value) {
        out << tag << type << count;
        // A single 16-bit value sits in the first two bytes of the four-byte field and is padded
        // after it. Other entries fill the field with a 32-bit value or with an offset to data
        // stored elsewhere.
        if (type == 3 && count == 1)
            out << quint16(value) << quint16(0);
        else
            out << value;
    };
    // TIFF wants directory entries in ascending tag order, so a new one has to be inserted by its
    // number.
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    // Three 16-bit depths need 6 bytes and do not fit in the field, so this entry holds their
    // offset.
    entry(258, 3, 3, bitsOffset);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, pixelsOffset);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, height);
    entry(279, 4, 1, width * height * 3);
    entry(284, 3, 1, 1);
    // The zero ends the chain of directories; the three depths then land at bitsOffset.
    out << quint32(0) << quint16(8) << quint16(8) << quint16(8);
    // Rows are copied one at a time because QImage pads each to a multiple of 4 bytes, while the
    // strip must be packed. A width of 3001 would give 9003 bytes of pixels in a 9004-byte row.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < rgb.height(); ++y)
        out.writeRawData(reinterpret_cast<const char *>(rgb.constScanLine(y)), int(width * 3));
    QFile tiff(path);
    if (tiff.open(QIODevice::WriteOnly))
        tiff.write(file);
}

// Writes the file on first request and picks its content by extension; later calls return the
// existing path. An extension without a branch yields a path to no file.
QString intakeFixture(const QString &name)
{
    const QString path = intakeFolder().filePath(name);
    if (QFileInfo::exists(path))
        return path;
    const QString extension = QFileInfo(name).suffix();
    if (extension == QLatin1String("png")) {
        // About 2 MB: sent as it is, with a preview read back.
        intakePhotoLike(1800, 1200).save(path, "PNG");
    } else if (extension == QLatin1String("jpg")) {
        // A 24 MP camera JPEG over the limit: re-encoded down the ladder.
        intakePhotoLike(6000, 4000).save(path, "JPEG", 97);
    } else if (extension == QLatin1String("tiff")) {
        writeIntakeTIFF(path, intakePhotoLike(3000, 2000));
    } else if (extension == QLatin1String("heic")) {
        // An empty string means success. A failure is only printed, and the path is returned all
        // the same.
        const QString error = fq::LevelWriter::encode8Bit(path, intakePhotoLike(4032, 3024), false);
        if (!error.isEmpty())
            std::fprintf(stderr, "HEIC fixture: %s\n", qPrintable(error));
    } else if (extension == QLatin1String("pdf")) {
        QPdfWriter writer(path);
        writer.setResolution(300);
        // Declared after the writer, so it is destroyed first and finishes the document while the
        // writer still exists.
        QPainter painter(&writer);
        painter.setFont(QFont(QStringLiteral("Sans"), 14));
        for (int line = 0; line < 60; ++line)
            painter.drawText(200, 200 + line * 50, QStringLiteral("Line %1 of a layout proof with some text").arg(line));
        painter.drawImage(QRect(200, 3300, 1800, 1200), intakePhotoLike(900, 600));
    } else if (extension == QLatin1String("svg")) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1600\" height=\"1000\">\n");
        QRandomGenerator random(9);
        // The colour is zero-padded to six hex digits, so 255 becomes 0000ff. Radii run from 4 to
        // 63.
        for (int shape = 0; shape < 2000; ++shape)
            file.write(QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"#%4\" opacity=\"0.6\"/>\n")
                           .arg(random.bounded(1600))
                           .arg(random.bounded(1000))
                           .arg(4 + random.bounded(60))
                           .arg(random.bounded(0x1000000), 6, 16, QLatin1Char('0'))
                           .toUtf8());
        file.write("</svg>\n");
    }
    return path;
}

// The decoder the program installs (src/app): a PDF's first page, else what the cache decodes.
QImage intakeDocumentDecoder(const QString &path, const QByteArray &)
{
    // The suffix is lowered first, so a name ending in .PDF takes this route too.
    if (QFileInfo(path).suffix().toLower() == QLatin1String("pdf"))
        return fq::renderPDFFirstPage(path, 2048);
    // A null image tells the caller that nothing could be decoded.
    return fq::ImageIODecoder::canDecode(path) ? fq::ImageIODecoder::decodeThumbnail(path, 4096) : QImage();
}

// Each repetition calls this function again, but the fixture is written before the timed loop and
// only once.
void BM_AttachFile(benchmark::State &state, const char *name)
{
    fq::feedbackAttachments::setDocumentDecoder(&intakeDocumentDecoder);
    const QString path = intakeFixture(QString::fromLatin1(name));
    qint64 sent = 0;
    qsizetype made = 0;
    for (auto _ : state) {
        auto result = fq::feedbackAttachments::makeFileAttachments(path);
        if (const auto *attachments = std::get_if<QList<fq::ZUNOFeedbackAttachment>>(&result)) {
            made = attachments->size();
            // Reset on each pass so the counter describes one intake, not a sum over iterations.
            sent = 0;
            for (const auto &attachment : *attachments)
                sent += attachment.data.size();
        } else {
            // Returning here leaves the counters unset, so a failed intake reports no sizes.
            state.SkipWithError(qPrintable(std::get<fq::ZUNOAttachError>(result).description));
            return;
        }
    }
    // Decimal megabytes: the TIFF's 18000140 bytes show as about 18.
    state.counters["file_mb"] = QFileInfo(path).size() / 1e6;
    state.counters["sent_mb"] = sent / 1e6;
    state.counters["attachments"] = double(made);
}
// One intake per repetition makes each of the five a separate sample for the library's median.
// Wall-clock time also counts waiting and work done on other threads.
BENCHMARK_CAPTURE(BM_AttachFile, png_2mb, "photo.png")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_AttachFile, jpeg_24mp, "camera.jpg")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
// 3000 × 2000 pixels at 3 bytes each give the 18 MB in the name.
BENCHMARK_CAPTURE(BM_AttachFile, tiff_6mp_18mb, "scan.tiff")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_AttachFile, heic_12mp, "phone.heic")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_AttachFile, pdf_first_page, "proof.pdf")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_AttachFile, svg_2000_shapes, "drawing.svg")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Has to exist before the PDF fixture draws text, since Qt's fonts need a GUI application.
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
