// Sidecars in the shapes other raw developers write, for the tests that open and close them, and
// the small file helpers those tests share.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>

#include <cmath>
#include <vector>

namespace fq::test {

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A packet with the given camera-raw attributes and elements inside its one description.
inline QByteArray foreignSidecar(const QString &attributes, const QString &elements = {})
{
    return QStringLiteral(
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP Core 7.0-c000 1.000000\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\"\n"
        "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
        "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
        "   xmp:Rating=\"3\"\n"
        "   crs:Version=\"15.4\"\n"
        "   crs:ProcessVersion=\"11.0\"\n"
        "   %1\n"
        "   crs:HasSettings=\"True\">\n"
        "%2"
        "  </rdf:Description>\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n")
        .arg(attributes, elements)
        .toUtf8();
}

struct ForeignShape {
    const char *name;
    QByteArray text;
};

// A Kelvin temperature with process-2012 tone values, a 20-point process curve, a profile this
// computer lacks, and a 20-point curve of the program's own attribute.
inline std::vector<ForeignShape> foreignSidecarShapes()
{
    QString processCurve;
    QString ownCurve;
    for (int i = 0; i < 20; ++i) {
        const double x = i / 19.0;
        processCurve += QStringLiteral("     <rdf:li>%1, %2</rdf:li>\n").arg(int(x * 255)).arg(int(std::pow(x, 0.8) * 255));
        ownCurve += (i ? QStringLiteral(";") : QString())
            + QStringLiteral("%1,%2").arg(x, 0, 'f', 4).arg(std::pow(x, 0.8), 0, 'f', 4);
    }
    return {
        { "Kelvin temperature",
            foreignSidecar(QStringLiteral("crs:WhiteBalance=\"Custom\" crs:Temperature=\"5650\" crs:Tint=\"+18\" "
                                          "crs:Exposure2012=\"+0.45\" crs:Shadows2012=\"+22\" crs:Highlights2012=\"-41\"")) },
        { "twenty-point process curve",
            foreignSidecar(QStringLiteral("crs:Contrast2012=\"+10\" crs:ToneCurveName2012=\"Custom\""),
                QStringLiteral("   <crs:ToneCurvePV2012>\n    <rdf:Seq>\n%1    </rdf:Seq>\n   </crs:ToneCurvePV2012>\n")
                    .arg(processCurve)) },
        { "unknown profile", foreignSidecar(QStringLiteral("crs:CameraProfile=\"Camera Landscape v2\" crs:Vibrance=\"+12\"")) },
        { "twenty-point curve of ours", foreignSidecar(QStringLiteral("crs:FQCurve=\"%1\"").arg(ownCurve)) },
    };
}

} // namespace fq::test
