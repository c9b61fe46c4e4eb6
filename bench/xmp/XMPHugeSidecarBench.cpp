// A 50 MB sidecar as years of another application's saves leave it: 300,000 history entries and a
// million keywords. A read of it after it changed on disk (nothing held in memory), and the edits
// the program makes of it (a rating, a develop write as the editor saves, a keyword), each a whole
// read, merge and atomic write, the sidecar having been read before as showing the photo reads it.
// One read or edit per repetition (scripts/bench asks for five and prints their median). The peak
// resident size ("peakMB") is the process's: run one benchmark per process (--benchmark_filter)
// to read it.
#include "xmp/XMPRatingService.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

constexpr int kHistoryEntries = 300000;
constexpr int kKeywords = 1000000;

QByteArray hugeSidecar()
{
    QByteArray text;
    text.reserve(56 * 1024 * 1024);
    text += "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
            " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
            "  <rdf:Description rdf:about=''\n"
            "    xmlns:xmp='http://ns.adobe.com/xap/1.0/'\n"
            "    xmlns:xmpMM='http://ns.adobe.com/xap/1.0/mm/'\n"
            "    xmlns:stEvt='http://ns.adobe.com/xap/1.0/sType/ResourceEvent#'\n"
            "    xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'\n"
            "    xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
            "    xmp:Rating='1'\n"
            "    crs:Exposure2012='+0.33'\n"
            "    crs:HasSettings='True'>\n"
            "   <xmpMM:History>\n"
            "    <rdf:Seq>\n";
    for (int i = 0; i < kHistoryEntries; ++i) {
        text += "  <rdf:li stEvt:action='saved' stEvt:instanceID='xmp.iid:"
            + QByteArray::number(i, 16).rightJustified(8, '0') + "' stEvt:when='2024-05-01T10:00:00Z'/>\n";
    }
    text += "    </rdf:Seq>\n"
            "   </xmpMM:History>\n"
            "   <dc:subject>\n"
            "    <rdf:Bag>\n";
    for (int i = 0; i < kKeywords; ++i)
        text += "  <rdf:li>k" + QByteArray::number(i) + "</rdf:li>\n";
    text += "    </rdf:Bag>\n"
            "   </dc:subject>\n"
            "  </rdf:Description>\n"
            " </rdf:RDF>\n"
            "</x:xmpmeta>\n"
            "<?xpacket end='w'?>";
    return text;
}

struct Image {
    QTemporaryDir dir;
    QString image;
    QString sidecar;
    Image()
    {
        image = dir.path() + QStringLiteral("/IMG_1.CR2");
        sidecar = dir.path() + QStringLiteral("/IMG_1.xmp");
        QFile(image).open(QIODevice::WriteOnly);
        QFile file(sidecar);
        if (file.open(QIODevice::WriteOnly))
            file.write(hugeSidecar());
    }
};

void reportPeak(benchmark::State &state, const QString &sidecar)
{
    struct rusage usage {
    };
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peakMB"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["fileMB"] = double(QFile(sidecar).size()) / (1024.0 * 1024.0);
}

// What every reader pays after the file changed on disk: its text read and parsed.
void BM_HugeSidecarRead(benchmark::State &state)
{
    Image image;
    fq::XMPSidecarManager manager;
    for (auto _ : state) {
        fq::XMPSidecarManager::invalidateAllMemos();
        manager.clearCache();
        const auto metadata = manager.readMetadata(image.image);
        if (!metadata || !metadata->basic)
            state.SkipWithError("not read");
        benchmark::DoNotOptimize(metadata);
    }
    reportPeak(state, image.sidecar);
}
BENCHMARK(BM_HugeSidecarRead)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A rating set in the grid, the sidecar having been read when the folder was shown.
void BM_HugeSidecarRatingChange(benchmark::State &state)
{
    Image image;
    fq::XMPRatingService service;
    benchmark::DoNotOptimize(service.rating(image.image));
    qint64 rating = 1;
    for (auto _ : state) {
        rating = rating % 5 + 1;
        if (!service.setRating(rating, image.image))
            state.SkipWithError("rating not written");
    }
    reportPeak(state, image.sidecar);
}
BENCHMARK(BM_HugeSidecarRatingChange)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The editor's save: the image's XMP read, its develop settings changed, the whole value written.
void BM_HugeSidecarDevelopWrite(benchmark::State &state)
{
    Image image;
    fq::XMPSidecarManager manager;
    benchmark::DoNotOptimize(manager.readMetadata(image.image));
    double exposure = 0.0;
    for (auto _ : state) {
        fq::XMPMetadata metadata = manager.readMetadata(image.image).value_or(fq::XMPMetadata {});
        if (!metadata.cameraRawSettings)
            metadata.cameraRawSettings = fq::CameraRawSettings {};
        exposure += 0.25;
        metadata.cameraRawSettings->exposure2012 = exposure;
        if (!fq::XMPWriter::writeSidecar(metadata, image.image))
            state.SkipWithError("develop settings not written");
    }
    reportPeak(state, image.sidecar);
}
BENCHMARK(BM_HugeSidecarDevelopWrite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A keyword typed in the keywords panel, which showed the photo's keywords before.
void BM_HugeSidecarKeywordAdd(benchmark::State &state)
{
    Image image;
    benchmark::DoNotOptimize(fq::XMPSidecarManager().readMetadata(image.image));
    int added = 0;
    for (auto _ : state) {
        const auto result = fq::XMPWriter::writeSubjectKeywords({ QStringLiteral("new keyword %1").arg(added++) }, image.image);
        if (!result || result->size() != 1)
            state.SkipWithError("keyword not added");
    }
    reportPeak(state, image.sidecar);
}
BENCHMARK(BM_HugeSidecarKeywordAdd)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
