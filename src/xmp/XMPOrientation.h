// An image orientation as a mirror flag and clockwise quarter turns, with the EXIF codes and the
// arithmetic between orientations.
#pragma once

#include <QtCore/QHashFunctions>
#include <QtCore/QSize>
#include <QtGui/QTransform>

#include <cstdint>

namespace fq {

// Mirror the stored pixels left to right when mirrored, then turn clockwise by quarterTurnsCW.
struct XMPOrientation {
    bool mirrored = false;
    int quarterTurnsCW = 0;

    constexpr XMPOrientation() = default;
    // Turns are reduced to 0...3 (-1 becomes 3).
    constexpr XMPOrientation(bool isMirrored, int turns)
        : mirrored(isMirrored)
        , quarterTurnsCW(reduce(turns))
    { }

    static const XMPOrientation identity;
    static const XMPOrientation quarterTurnClockwise;
    static const XMPOrientation quarterTurnCounterClockwise;

    // Any code outside 1...8 gives identity.
    static XMPOrientation fromEXIFValue(int64_t code);
    int exifValue() const;
    uint32_t exifValueUInt32() const { return static_cast<uint32_t>(exifValue()); }

    bool isIdentity() const { return !mirrored && quarterTurnsCW == 0; }
    bool swapsDimensions() const { return quarterTurnsCW % 2 == 1; }
    QSize orientedSize(QSize size) const { return swapsDimensions() ? size.transposed() : size; }

    // This orientation followed by other.
    XMPOrientation then(XMPOrientation other) const;
    XMPOrientation inverse() const;
    // The orientation D with D.then(base) == target.
    static XMPOrientation relative(XMPOrientation base, XMPOrientation target);
    // k clockwise quarter turns followed by this orientation.
    XMPOrientation rotated(int k) const;
    // Maps source pixel coordinates (top-left origin, y down) of a width x height source into the
    // oriented image.
    QTransform affineTransform(double width, double height) const;

    friend bool operator==(XMPOrientation, XMPOrientation) = default;

    static constexpr int reduce(int turns) { return ((turns % 4) + 4) % 4; }
};

inline size_t qHash(XMPOrientation orientation, size_t seed = 0)
{
    return qHashMulti(seed, orientation.mirrored, orientation.quarterTurnsCW);
}

} // namespace fq
