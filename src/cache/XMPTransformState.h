// The develop state of an image as the image level cache derives it from the image's XMP.
#pragma once

#include <QtCore/QString>

#include <vector>

namespace fq {

// Filled in by the cache work; a default value is the neutral state.
struct XMPTransformState {
    int quarterTurns = 0;
    bool mirrored = false;
    std::vector<double> developValues;
    QString lutPath;

    friend bool operator==(const XMPTransformState &, const XMPTransformState &) = default;
};

} // namespace fq
