// A turn killed halfway, in a process of its own: this test binary started again with the folder
// and the step set (the body is RotationProcessesTest's HalfTurnProcess), and what its photo's
// sidecar says afterwards.
#pragma once

#include "xmp/XMPOrientationService.h"
#include "xmp/XMPSidecarManager.h"

#include <QtCore/QString>

#include <optional>

namespace fq::test {

inline constexpr char halfTurnFolderVariable[] = "FQ_HALF_TURN_FOLDER";
inline constexpr char halfTurnStepVariable[] = "FQ_HALF_TURN_STEP";

inline std::optional<int> sidecarOrientationOf(const QString &image)
{
    XMPSidecarManager::invalidateMemo(image);
    const std::optional<XMPOrientation> stored = XMPOrientationService::shared().sidecarOrientation(image);
    return stored ? std::optional<int>(stored->exifValue()) : std::nullopt;
}

} // namespace fq::test
