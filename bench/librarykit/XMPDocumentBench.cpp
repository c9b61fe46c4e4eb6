// What the library scanner reads of every sidecar it visits, over 10,000 typical sidecars (about
// 5 KB each: develop settings as attributes, a keyword bag, the library identity): the digest
// alone, and the whole scan (digest, modification date and identity).
#include "librarykit/TWXMPDocument.h"

#include <benchmark/benchmark.h>

#include <QtCore/QStringList>
#include <QtCore/QUuid>

namespace {

using namespace fq;

// Builds the text of one sidecar. The index varies the settings, keywords, rating and date, and
// the identity is random, so the documents differ from each other and from run to run.
QString sidecar(int index)
{
    QString attributes;
    const char *settings[] = { "Exposure2012", "Contrast2012", "Highlights2012", "Shadows2012", "Whites2012",
        "Blacks2012", "Clarity2012", "Vibrance", "Saturation", "Temperature", "Tint", "Sharpness", "LuminanceSmoothing",
        "ColorNoiseReduction", "VignetteAmount", "Dehaze", "Texture", "CropTop", "CropLeft", "CropBottom", "CropRight" };
    // All the settings of one sidecar share a value between 0 and 9.6: index 123 leaves 26 modulo
    // 97 and gives 2.6.
    for (const char *name : settings)
        attributes += QStringLiteral("\n    crs:%1=\"%2\"").arg(QLatin1String(name)).arg((index % 97) / 10.0);
    QString keywords;
    for (int k = 0; k < 40; ++k)
        keywords += QStringLiteral("     <rdf:li>keyword %1 of photo %2</rdf:li>\n").arg(k).arg(index);
    // The two arg calls bind before the additions, so they fill only this literal and leave the
    // appended text alone. Index 30 gives rating 0 and day 03; the day stays within 01 to 28,
    // which makes it a real date.
    return QStringLiteral("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Fenquill\">\n"
                          " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                          "  <rdf:Description rdf:about=\"\"\n"
                          "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                          "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
                          "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                          "    xmlns:tw=\"http://ns.fenquill.com/tw/1.0/\"\n"
                          "    xmp:Rating=\"%1\" xmp:Label=\"Red\"\n"
                          "    xmp:ModifyDate=\"2024-05-%2T10:20:30.250+02:00\"")
               .arg(index % 6)
               .arg(index % 28 + 1, 2, 10, QLatin1Char('0'))
        + attributes + QStringLiteral("\n    tw:AssetID=\"") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
        + QStringLiteral("\">\n   <dc:subject>\n    <rdf:Bag>\n") + keywords
        + QStringLiteral("    </rdf:Bag>\n   </dc:subject>\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n")
        + QString(2048, u' ') + QStringLiteral("\n<?xpacket end=\"w\"?>");
}

// Builds the 10,000 documents on the first call and hands both benchmarks the same list. They ask
// for it before their loops, so building it is not timed.
const QList<TWXMPDocument> &sidecars()
{
    static const QList<TWXMPDocument> documents = [] {
        QList<TWXMPDocument> list;
        for (int i = 0; i < 10000; ++i)
            list.append(TWXMPDocument(sidecar(i)));
        return list;
    }();
    return documents;
}

void BM_DigestOf10000Sidecars(benchmark::State &state)
{
    const auto &documents = sidecars();
    for (auto _ : state) {
        for (const TWXMPDocument &document : documents)
            benchmark::DoNotOptimize(document.digest());
    }
    state.SetItemsProcessed(state.iterations() * documents.size());
    // Measured as UTF-8, since a QString holds UTF-16 and its length would not be the size of the
    // file on disk. Only the first document is measured.
    state.counters["bytes_per_sidecar"] = double(documents.first().xml.toUtf8().size());
}
BENCHMARK(BM_DigestOf10000Sidecars)->Unit(benchmark::kMillisecond);

void BM_ScanOf10000Sidecars(benchmark::State &state)
{
    const auto &documents = sidecars();
    // The zone is constructed once, outside the loop, so its lookup is not charged to the
    // documents.
    const QTimeZone zone("Europe/Rome");
    for (auto _ : state) {
        for (const TWXMPDocument &document : documents) {
            // The same digest call as in the benchmark above runs over the same documents, so the
            // difference between the two results is the cost of the date and the identity.
            benchmark::DoNotOptimize(document.digest());
            benchmark::DoNotOptimize(document.modifyDate(zone));
            benchmark::DoNotOptimize(document.assetID());
        }
    }
    state.SetItemsProcessed(state.iterations() * documents.size());
}
BENCHMARK(BM_ScanOf10000Sidecars)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
