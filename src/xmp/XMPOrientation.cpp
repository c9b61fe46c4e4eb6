#include "xmp/XMPOrientation.h"

namespace fq {
namespace {

// Indexed by mirrored * 4 + quarterTurnsCW.
constexpr int kExifTable[8] = { 1, 6, 3, 8, 2, 7, 4, 5 };

} // namespace

const XMPOrientation XMPOrientation::identity { false, 0 };
const XMPOrientation XMPOrientation::quarterTurnClockwise { false, 1 };
const XMPOrientation XMPOrientation::quarterTurnCounterClockwise { false, 3 };

XMPOrientation XMPOrientation::fromEXIFValue(int64_t code)
{
    for (int index = 0; index < 8; ++index) {
        if (kExifTable[index] == code)
            return { index >= 4, index % 4 };
    }
    return identity;
}

int XMPOrientation::exifValue() const
{
    return kExifTable[(mirrored ? 4 : 0) + quarterTurnsCW];
}

XMPOrientation XMPOrientation::then(XMPOrientation other) const
{
    const int turns = other.mirrored ? other.quarterTurnsCW - quarterTurnsCW
                                     : quarterTurnsCW + other.quarterTurnsCW;
    return { mirrored != other.mirrored, turns };
}

XMPOrientation XMPOrientation::inverse() const
{
    if (mirrored)
        return *this;
    return { false, 4 - quarterTurnsCW };
}

XMPOrientation XMPOrientation::relative(XMPOrientation base, XMPOrientation target)
{
    const int turns = base.mirrored ? base.quarterTurnsCW - target.quarterTurnsCW
                                    : target.quarterTurnsCW - base.quarterTurnsCW;
    return { base.mirrored != target.mirrored, turns };
}

XMPOrientation XMPOrientation::rotated(int k) const
{
    const int steps = reduce(k);
    return { mirrored, mirrored ? quarterTurnsCW - steps : quarterTurnsCW + steps };
}

QTransform XMPOrientation::affineTransform(double width, double height) const
{
    // QTransform maps row vectors: x' = m11 x + m21 y + dx, y' = m12 x + m22 y + dy.
    QTransform turn;
    switch (quarterTurnsCW) {
    case 1:
        turn = QTransform(0, 1, -1, 0, height, 0); // x' = H - y, y' = x
        break;
    case 2:
        turn = QTransform(-1, 0, 0, -1, width, height); // x' = W - x, y' = H - y
        break;
    case 3:
        turn = QTransform(0, -1, 1, 0, 0, width); // x' = y, y' = W - x
        break;
    default:
        break;
    }
    if (!mirrored)
        return turn;
    const QTransform mirror(-1, 0, 0, 1, width, 0); // x' = W - x
    return mirror * turn; // the mirror first, the turn after it
}

} // namespace fq
