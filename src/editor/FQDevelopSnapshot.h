// Everything a full-resolution develop of the edited image needs, captured on the main thread and
// handed by value to the export and developed-pixels jobs.
#pragma once

#include "develop/core/DevelopInputs.h"
#include "develop/core/HalfImage.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace fq {

// Renders a plug-in over a frame of 32-bit float RGBA pixels (bottom row first, exactly
// width × height × 4 floats) that the caller hands over: on success the frame holds the output,
// which may be another buffer in its place; on failure an error text and the frame as it was.
// Called off the main thread.
using FQOFXRenderBlock = std::function<std::optional<QString>(const QString &identifier,
    std::vector<float> &frame, int32_t width, int32_t height, const QVariantMap &params)>;

// A plain record; the images and the effect are shared references, the rest copies.
struct FQDevelopSnapshot {
    // The full-resolution raster, oriented, straightened and cropped; null while only a preview
    // has been decoded.
    FQImage raster;
    // The edited file's path; empty when there is none.
    QString path;
    std::shared_ptr<const FQDevelopEffect> effect;
    // Captured with the automatic values resolved and disabled stages neutral.
    FQAdjustValues adjust;
    // The selected colour profile's ICC data; empty for none.
    QByteArray profileICC;
    bool preserveHighlights = true;
    // Set only while the plug-in is enabled.
    std::optional<QString> ofxIdentifier;
    std::optional<QVariantMap> ofxParams;
    float straightenDeg = 0;
    float cropL = 0, cropT = 0, cropR = 1, cropB = 1;
    // Null: the process's plug-in host renders.
    FQOFXRenderBlock ofxRender;
};

} // namespace fq
