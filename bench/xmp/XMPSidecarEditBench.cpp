// Edits of large sidecars other applications write: one keyword added to bags of 2,000 and 20,000
// items, and a rating changed in a 6 MB sidecar and in a 5.6 MB one of 170,000 keywords (read,
// merge, atomic write), beside the parse of the same files by the program's parser and by Exiv2's
// own XMP parser.
#include "xmp/XMPPacketIndex.h"
#include "xmp/XMPParser.h"
#include "xmp/XMPRatingService.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriter.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>

#include <map>

namespace {

// The keyword bag items "keyword <i> <padding x>" one per line.
QString keywordItems(int count, int padding)
{
    const QString pad(padding, u'x');
    QString items;
    items.reserve(qsizetype(count) * (40 + padding));
    for (int i = 0; i < count; ++i)
        items += QStringLiteral("     <rdf:li>keyword %1 %2</rdf:li>\n").arg(i).arg(pad);
    return items;
}

// A catalogue's short keywords "tag <six digits>", 33 bytes a line.
QString tagItems(int count)
{
    QString items;
    items.reserve(qsizetype(count) * 34);
    for (int i = 0; i < count; ++i)
        items += QStringLiteral("     <rdf:li>tag %1</rdf:li>\n").arg(i, 6, 10, QLatin1Char('0'));
    return items;
}

// A developer's sidecar whose keyword bag holds the items.
QString sidecarWithItems(const QString &items)
{
    return QStringLiteral("<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                          "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
                          " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                          "  <rdf:Description rdf:about=''\n"
                          "    xmlns:xmp='http://ns.adobe.com/xap/1.0/'\n"
                          "    xmlns:crs='http://ns.adobe.com/camera-raw-settings/1.0/'\n"
                          "    xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
                          "    xmp:Rating='1'\n"
                          "    crs:Exposure2012='+0.333'\n"
                          "    crs:CropAngle='-1.234567'>\n"
                          "   <dc:subject>\n"
                          "    <rdf:Bag>\n")
        + items
        + QStringLiteral("    </rdf:Bag>\n"
                         "   </dc:subject>\n"
                         "  </rdf:Description>\n"
                         " </rdf:RDF>\n"
                         "</x:xmpmeta>\n"
                         "<?xpacket end='w'?>");
}

// A developer's sidecar whose keyword bag holds `count` items of `padding` extra characters each.
QString bagSidecar(int count, int padding = 0)
{
    return sidecarWithItems(keywordItems(count, padding));
}

// About 6 MB: 120,000 items of about 50 bytes.
QString largeSidecar()
{
    static const QString text = bagSidecar(120000, 10);
    return text;
}

// A catalogue's sidecar: 170,000 short keywords, 5.6 MB.
QString catalogueSidecar()
{
    static const QString text = sidecarWithItems(tagItems(170000));
    return text;
}

// -1 stands for the 6 MB sidecar, -2 for the catalogue's.
QString sidecarFor(int count)
{
    static std::map<int, QString> texts;
    auto found = texts.find(count);
    if (found == texts.end()) {
        const QString text = count == -1 ? largeSidecar()
            : count == -2                ? catalogueSidecar()
                                         : bagSidecar(count);
        found = texts.emplace(count, text).first;
    }
    return found->second;
}

struct Image {
    QTemporaryDir dir;
    QString image;
    QString sidecar;
    explicit Image(const QString &text)
    {
        image = dir.path() + QStringLiteral("/IMG_1.CR2");
        sidecar = dir.path() + QStringLiteral("/IMG_1.xmp");
        QFile(image).open(QIODevice::WriteOnly);
        QFile file(sidecar);
        if (file.open(QIODevice::WriteOnly))
            file.write(text.toUtf8());
    }
};

void BM_KeywordAdd(benchmark::State &state)
{
    Image image(sidecarFor(int(state.range(0))));
    int added = 0;
    for (auto _ : state) {
        auto result = fq::XMPWriter::writeSubjectKeywords(
            { QStringLiteral("new keyword %1").arg(added++) }, image.image);
        if (!result || result->size() != 1)
            state.SkipWithError("keyword not added");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_KeywordAdd)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_RatingChangeLargeSidecar(benchmark::State &state)
{
    Image image(largeSidecar());
    state.counters["bytes"] = double(QFile(image.sidecar).size());
    fq::XMPRatingService service;
    qint64 rating = 0;
    for (auto _ : state) {
        rating = (rating + 1) % 6;
        auto result = service.setRating(rating, image.image);
        if (!result)
            state.SkipWithError("rating not written");
    }
}
BENCHMARK(BM_RatingChangeLargeSidecar)->Unit(benchmark::kMillisecond);

// The whole edit of the catalogue's sidecar through the rating service, as the grid calls it;
// CPU time is the figure that counts (the write's flush is I/O).
void BM_RatingChangeKeywordSidecar(benchmark::State &state)
{
    Image image(catalogueSidecar());
    state.counters["bytes"] = double(QFile(image.sidecar).size());
    fq::XMPRatingService service;
    // The image has been shown, and so read, before anyone rates it.
    benchmark::DoNotOptimize(service.rating(image.image));
    const quint64 parsesBefore = fq::XMPParser::parsesForTesting();
    qint64 rating = 0;
    for (auto _ : state) {
        rating = (rating + 1) % 6;
        auto result = service.setRating(rating, image.image);
        if (!result)
            state.SkipWithError("rating not written");
    }
    state.counters["parses"]
        = benchmark::Counter(double(fq::XMPParser::parsesForTesting() - parsesBefore),
            benchmark::Counter::kAvgIterations);
    if (service.rating(image.image) != rating)
        state.SkipWithError("rating not read back");
}
BENCHMARK(BM_RatingChangeKeywordSidecar)->Unit(benchmark::kMillisecond);

// Parses of the same texts.
void BM_ParseProgram(benchmark::State &state)
{
    const QString text = sidecarFor(int(state.range(0)));
    fq::XMPParser parser;
    for (auto _ : state)
        benchmark::DoNotOptimize(parser.parse(text));
}
BENCHMARK(BM_ParseProgram)->Arg(2000)->Arg(20000)->Arg(-1)->Arg(-2)->Unit(benchmark::kMillisecond);

void BM_ParseExiv2(benchmark::State &state)
{
    fq::initializeExiv2();
    const std::string text = sidecarFor(int(state.range(0))).toStdString();
    for (auto _ : state) {
        Exiv2::XmpData data;
        if (Exiv2::XmpParser::decode(data, text) != 0)
            state.SkipWithError("Exiv2 refused the packet");
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_ParseExiv2)->Arg(2000)->Arg(20000)->Arg(-1)->Arg(-2)->Unit(benchmark::kMillisecond);

// The scan that tells the merge where each property stands.
void BM_PacketIndex(benchmark::State &state)
{
    const QString text = sidecarFor(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(fq::detail::PacketIndex::build(text));
}
BENCHMARK(BM_PacketIndex)->Arg(-2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
