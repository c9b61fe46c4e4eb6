// Neutral proxies of raw files: decoded by the raw bridge, developed with neutral settings and
// stored as HEIC at a requested long edge, as 10-bit Rec. 2100 PQ (HDR) or 8-bit sRGB (SDR).
#pragma once

#include <QtCore/QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace fq {

struct FQProxyExportError {
    QString domain = QStringLiteral("FQProxyExporter");
    int code = 0;
    QString message;
};

// One PQ-encoded image: width × height × 4 unsigned 16-bit values (RGBA, alpha 65535).
struct FQPQImage {
    int width = 0;
    int height = 0;
    std::vector<uint16_t> rgba;
};

class FQProxyExporter
{
public:
    // Writes the proxy; true on success. writtenLongEdge (optional) receives the long edge written
    // (0 on failure); error (optional) receives the failure. The file is written to a hidden
    // temporary beside the destination and renamed over it on success; on failure the destination
    // is removed. Safe on any thread, several at once; the develop runs on the CPU.
    static bool exportNeutralProxy(const QString &rawPath, const QString &destinationPath,
        int64_t longEdge, bool hdrPQ, int64_t *writtenLongEdge = nullptr,
        FQProxyExportError *error = nullptr);

    // PQ encoding of one scene-linear Rec. 709 pixel (1.0 = diffuse white): roll-off above the
    // knee, Rec. 2020 primaries, 203-nit white, SMPTE ST 2084; 16-bit codes with alpha 65535.
    static std::array<uint16_t, 4> encodePQPixel(float r, float g, float b);
    // The ST 2084 curve for Y on the 10,000-nit scale.
    static float pqEncode(float y);
    // The highlight roll-off toward 1000 nits (4.9261083 in diffuse-white units).
    static float pqRollOff(float v);
    // Row bands of the HDR develop: (first row, rows) in 512-row steps.
    static std::vector<std::pair<int, int>> hdrBands(int height);

    // The HEIC writers: each answers an empty text on success, else its error. Tests replace them.
    struct Writers {
        std::function<QString(const QString &path, const FQPQImage &image)> heif10;
        std::function<QString(const QString &path, const FQPQImage &image)> heif10Fallback;
        std::function<QString(const QString &path, int width, int height, const uint8_t *rgba8)>
            heif8;
    };
    static Writers defaultWriters();
    // Replaces the writers (an empty Writers restores the defaults).
    static void setWritersForTesting(const Writers &writers);

    // The x265 preset of proxy encodes: proxies are background work, so speed wins over size.
    static constexpr const char *kX265Preset = "faster";
};

} // namespace fq
