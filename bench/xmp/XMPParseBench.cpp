// Parse throughput of the program's XMP parser against Exiv2's own XMP parser on the same
// packets: a small sidecar as the program writes it and a ~50 KB sidecar of another application
// (edit history, a large keyword bag, tone curves as lists).
#include "xmp/XMPPacketBuilder.h"
#include "xmp/XMPParser.h"

#include <benchmark/benchmark.h>
#include <exiv2/exiv2.hpp>

#include <QtCore/QString>

#include <string>

namespace {

// Goes through the program's own packet builder, so the layout follows whatever the builder
// writes. The settings are completed before they are assigned, because the assignment copies them.
QString smallPacket()
{
    fq::XMPMetadata metadata;
    metadata.twAssetID = QStringLiteral("6C1E0F2A-93B1-4C77-9E0D-2B4F1A7C3D55");
    metadata.basic = fq::BasicXMPMetadata {};
    metadata.basic->rating = 4;
    metadata.basic->label = QStringLiteral("Red");
    fq::CameraRawSettings settings;
    settings.exposure2012 = 0.35;
    settings.temperature = 5450;
    settings.tint = 8;
    settings.whiteBalance = QStringLiteral("Custom");
    settings.hasCrop = true;
    settings.cropTop = 0.05;
    settings.cropLeft = 0.04;
    settings.cropBottom = 0.95;
    settings.cropRight = 0.97;
    // Five points in a single string, unlike the large packet, where the curve is a list with one
    // element per point.
    settings.fqCurve = QStringLiteral("0,0;64,60;128,132;192,200;255,255");
    metadata.cameraRawSettings = settings;
    return fq::XMPPacketBuilder::buildPacket(metadata);
}

// Written by hand as text, not with the builder, to get structures such as the edit history. The
// elements and the attributes are gathered separately, because the attributes must stand inside
// the Description start tag and the elements after it.
QString largePacket()
{
    QString body;
    body += QStringLiteral("   <crs:ToneCurvePV2012>\n    <rdf:Seq>\n");
    // Points from "0, 2" to "248, 250", so every value stays within 0 to 255.
    for (int i = 0; i < 32; ++i)
        body += QStringLiteral("     <rdf:li>%1, %2</rdf:li>\n").arg(i * 8).arg(i * 8 + 2);
    body += QStringLiteral("    </rdf:Seq>\n   </crs:ToneCurvePV2012>\n");
    body += QStringLiteral("   <dc:subject>\n    <rdf:Bag>\n");
    for (int i = 0; i < 300; ++i)
        body += QStringLiteral("     <rdf:li>keyword number %1</rdf:li>\n").arg(i);
    body += QStringLiteral("    </rdf:Bag>\n   </dc:subject>\n");
    body += QStringLiteral("   <xmpMM:History>\n    <rdf:Seq>\n");
    for (int i = 0; i < 200; ++i) {
        // Each arg() fills the lowest marker left, so the ID must come before the day. The ID is
        // eight hexadecimal digits and the day stays within 01 to 28: entry 10 gives 0000000a and
        // day 11, entry 28 gives 0000001c and day 01 again.
        body += QStringLiteral(
            "     <rdf:li stEvt:action=\"saved\" stEvt:instanceID=\"xmp.iid:%1\" "
            "stEvt:when=\"2024-01-%2T10:00:00+01:00\" stEvt:softwareAgent=\"Other Editor 12.1\" "
            "stEvt:changed=\"/metadata\"/>\n")
                    .arg(i, 8, 16, QLatin1Char('0'))
                    .arg(i % 28 + 1, 2, 10, QLatin1Char('0'));
    }
    body += QStringLiteral("    </rdf:Seq>\n   </xmpMM:History>\n");

    QString attributes;
    // The index keeps the attribute names distinct, as XML allows no attribute twice in one tag.
    // The values run from -20 to 19.
    for (int i = 0; i < 40; ++i)
        attributes += QStringLiteral("\n    crs:HueAdjustment%1=\"%2\"").arg(i).arg(i - 20);
    // The start tag is left open after the exposure; the attributes follow, each on a new line,
    // and then the ">" closes it.
    return QStringLiteral("<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Other Core 6.0\">\n"
                          " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                          "  <rdf:Description rdf:about=\"\"\n"
                          "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
                          "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                          "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                          "    xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"\n"
                          "    xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\"\n"
                          "    xmp:Rating=\"3\"\n"
                          "    crs:Exposure2012=\"+0.50\"")
        + attributes + QStringLiteral(">\n") + body
        + QStringLiteral("  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>");
}

// Builds both packets on the first call and returns references that stay valid until the program
// ends. 0 selects the small packet, any other value the large one. Both benchmarks call it before
// their loop, so building is not timed.
const QString &packetFor(int64_t which)
{
    static const QString small = smallPacket();
    static const QString large = largePacket();
    return which == 0 ? small : large;
}

// The parser is made once and used for every pass; the result is made and destroyed in each,
// within the timed part.
void BM_FenquillParser(benchmark::State &state)
{
    const QString &packet = packetFor(state.range(0));
    fq::XMPParser parser;
    for (auto _ : state) {
        std::optional<fq::XMPMetadata> metadata = parser.parse(packet);
        if (!metadata)
            state.SkipWithError("packet did not parse");
        benchmark::DoNotOptimize(metadata);
    }
    // Counts UTF-8 bytes and not the QString's 16-bit units, so that both parsers' rates refer to
    // the same size. The byte-order mark, for instance, is one unit but three bytes.
    state.SetBytesProcessed(state.iterations() * packet.toUtf8().size());
    state.SetLabel(QStringLiteral("%1 bytes").arg(packet.toUtf8().size()).toStdString());
}

void BM_Exiv2XmpParser(benchmark::State &state)
{
    // Exiv2 takes UTF-8, so the packet is converted once, outside the timed loop.
    const std::string packet = packetFor(state.range(0)).toStdString();
    for (auto _ : state) {
        Exiv2::XmpData data;
        // decode() returns 0 on success, so any other value ends the run with an error in place of
        // a time.
        if (Exiv2::XmpParser::decode(data, packet) != 0)
            state.SkipWithError("packet did not decode");
        benchmark::DoNotOptimize(data);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(packet.size()));
    state.SetLabel(std::to_string(packet.size()) + " bytes");
}

// The argument reaches packetFor(): 0 is the small packet, 1 the large one.
BENCHMARK(BM_FenquillParser)->Arg(0)->Arg(1);
BENCHMARK(BM_Exiv2XmpParser)->Arg(0)->Arg(1);

} // namespace

int main(int argc, char **argv)
{
    // Keeps Exiv2's warnings from mixing with the results and from adding output time to the loop.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    // The XMP toolkit is set up before the first decode and shut down only after the last
    // benchmark has run.
    Exiv2::XmpParser::initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Exiv2::XmpParser::terminate();
    return 0;
}
