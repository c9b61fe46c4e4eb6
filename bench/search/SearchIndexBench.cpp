// Keeping the index: reconciling 100,000 files (fresh, unchanged, 1 % changed) with the longest
// wait another caller had for the index meanwhile, reading the metadata of one JPEG and of one
// 24 MP raw, and analysing a 1,024-pixel image on one core beside the tesseract command on the
// same image.
#include "search/OnDeviceImageAnalyzer.h"
#include "search/SearchIndex.h"
#include "search/SearchMetadataReader.h"
#include "support/Raw24MP.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

namespace fq {
namespace {

QList<SearchFileStub> libraryFiles(double changedShare)
{
    QList<SearchFileStub> files;
    files.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        const bool changed = i < int(100000 * changedShare);
        files.append({ QStringLiteral("/photos/%1/IMG_%2.jpg").arg(i / 1000).arg(i, 6, 10, QChar(u'0')),
            QStringLiteral("/photos"), changed ? 2.0 : 1.0, 1000 });
    }
    return files;
}

// Another caller asks the index for its row count over and over; the longest answer is how long
// the reconcile kept the index from everyone else.
class QueueProbe
{
public:
    explicit QueueProbe(SearchIndex &index)
        : m_thread([this, &index] {
            while (!m_stop) {
                QElapsedTimer timer;
                timer.start();
                benchmark::DoNotOptimize(index.rowCount());
                m_longest = std::max<qint64>(m_longest, timer.nsecsElapsed());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        })
    { }
    double stop()
    {
        m_stop = true;
        m_thread.join();
        return double(m_longest) / 1e6;
    }

private:
    std::atomic<bool> m_stop { false };
    std::atomic<qint64> m_longest { 0 };
    std::thread m_thread;
};

void BM_Reconcile(benchmark::State &state)
{
    static const char *labels[] = { "fresh", "unchanged", "1 % changed" };
    const QList<SearchFileStub> first = libraryFiles(0);
    const QList<SearchFileStub> next = libraryFiles(state.range(0) == 2 ? 0.01 : 0);
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        SearchIndex index(dir.filePath(QStringLiteral("search.sqlite")));
        if (state.range(0) > 0)
            index.reconcile(first, {});
        QueueProbe probe(index);
        state.ResumeTiming();
        index.reconcile(state.range(0) == 0 ? first : next, {});
        state.PauseTiming();
        longest = std::max(longest, probe.stop());
        state.ResumeTiming();
    }
    state.counters["longest_wait_ms"] = longest;
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_Reconcile)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadMetadataJPEG(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.jpg"));
    QImage image(1024, 768, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.save(path, "JPEG", 90);
    XMPSidecarManager reader;
    for (auto _ : state)
        benchmark::DoNotOptimize(readSearchMetadata(path, reader));
}
BENCHMARK(BM_ReadMetadataJPEG)->Unit(benchmark::kMillisecond);

// A camera raw as the metadata pass meets it: a 6000 x 4000 DNG of about 50 MB with its JPEG
// preview in the first directory, and a sidecar with a rating and keywords beside it.
void BM_ReadMetadataRaw(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.dng"));
    test::DngSpec spec = bench::raw24MPSpec();
    spec.previewJpeg = test::makeJpeg(1600, 1066, 85);
    spec.previewPlacement = test::DngPreviewPlacement::Ifd0;
    if (!test::writeDng(path, spec)) {
        state.SkipWithError("the DNG could not be written");
        return;
    }
    QFile sidecar(dir.filePath(QStringLiteral("a.xmp")));
    if (sidecar.open(QIODevice::WriteOnly))
        sidecar.write(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/" xmp:Rating="4">
<dc:subject><rdf:Bag><rdf:li>mare</rdf:li><rdf:li>tramonto</rdf:li></rdf:Bag></dc:subject>
</rdf:Description></rdf:RDF></x:xmpmeta>)");
    sidecar.close();
    bool complete = true;
    for (auto _ : state) {
        // A new reader each time, as each batch of the pass has: no sidecar read is reused.
        XMPSidecarManager reader;
        const std::optional<SearchMetaRecord> record = readSearchMetadata(path, reader);
        complete = complete && record && record->cameraModel && record->rating == 4 && record->keywords.size() == 2;
        benchmark::DoNotOptimize(record);
    }
    if (!complete)
        state.SkipWithError("the raw's metadata was not read whole");
}
BENCHMARK(BM_ReadMetadataRaw)->Unit(benchmark::kMillisecond);

QImage textImage()
{
    QImage image(1024, 768, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(48);
    painter.setFont(font);
    painter.drawText(80, 200, QStringLiteral("HELLO 2024"));
    painter.drawText(80, 400, QStringLiteral("Spiaggia al tramonto"));
    painter.fillRect(600, 450, 300, 250, QColor(200, 120, 90));
    return image;
}

// One request of the analyser (text, faces, print) against the tesseract command reading the text.
void BM_Analysis(benchmark::State &state)
{
    const QImage image = textImage();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("text.png"));
    image.save(file);
    OnDeviceImageAnalyzer analyzer;
    for (auto _ : state) {
        if (state.range(0) == 0) {
            benchmark::DoNotOptimize(analyzer.analyze(image));
        } else {
            QProcess tesseract;
            tesseract.start(QStringLiteral("tesseract"),
                { file, QStringLiteral("-"), QStringLiteral("-l"), QStringLiteral("ita+eng"), QStringLiteral("--psm"),
                    QStringLiteral("11") });
            // A peer that did not run would be timed as a fast one.
            if (!tesseract.waitForFinished(-1) || tesseract.exitStatus() != QProcess::NormalExit
                || tesseract.exitCode() != 0) {
                const QByteArray why = "the tesseract command did not run: " + tesseract.errorString().toUtf8() + " "
                    + tesseract.readAllStandardError().trimmed();
                std::fprintf(stderr, "%s\n", why.constData());
                state.SkipWithError(why.constData());
                break;
            }
            benchmark::DoNotOptimize(tesseract.readAllStandardOutput());
        }
    }
    state.SetLabel(state.range(0) == 0 ? "analyser" : "tesseract --psm 11");
}
BENCHMARK(BM_Analysis)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace fq

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
