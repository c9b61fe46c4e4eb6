// The develop core's one-call renderer for everything that is not an interactive editor: decode,
// frame, develop on the CPU, apply an ICC profile and a plug-in effect, and return an sRGB bitmap.
#pragma once

#include "develop/core/DevelopInputs.h"

#include <QImage>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <vector>

namespace fq {

// The arguments of one thumbnail develop, in the order and under the names the callers use.
struct FQDevelopThumbnailRequest {
    QString url; // the image file's path
    std::vector<double> adjustments; // the twelve develop values in slider order
    QString profileICCPath; // empty: none
    bool preserveHighlights = false;
    bool preserveColors = false;
    bool printSimulation = false;
    QString lutPath; // empty: none
    bool cmykSimulation = false;
    std::vector<double> toneCurve; // x0, y0, x1, y1, …
    float straightenDeg = 0;
    float cropLeft = 0;
    float cropTop = 0;
    float cropRight = 1;
    float cropBottom = 1;
    int32_t lutDomain = 0;
    std::vector<double> colorWheels; // flat wheel form
    std::vector<double> hslCurves; // flat HSL form
    QString ofxPlugin; // empty: no plug-in pass
    std::optional<QVariantMap> ofxParams;
    int32_t orientation = 1; // EXIF code to apply; outside 2 … 8 none
    bool denoise = false;
    int64_t longEdge = 0;
};

class FQRawDevelopRenderer
{
public:
    // A new sRGB bitmap of the requested long edge (8 bits per channel below 1024 px, 16 from
    // 1024 up), or a null image.
    static QImage newDevelopedThumbnail(const FQDevelopThumbnailRequest &request);

    // Stops new GPU develops and waits at most 2 seconds for the develop GPU queue to drain.
    static void quiesceForTermination();

    FQRawDevelopRenderer() = delete;
};

// The develop inputs of a request: values clamped to their sliders, curve, wheels, HSL curves and
// lookup table baked or loaded.
FQAdjustValues FQThumbnailDevelopInputs(const FQDevelopThumbnailRequest &request);

// The develop core's version line.
const char *FQRawCoreVersion();

} // namespace fq
