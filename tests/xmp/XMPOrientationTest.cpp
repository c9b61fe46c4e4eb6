/*
 * Checks the orientation algebra apart from any file or image. An orientation is an optional
 * mirroring followed by clockwise quarter turns, eight cases in all, one for each EXIF code. The
 * tests pin the code table first, then use the affine transforms as an independent measure of
 * composition, and finish with a few worked cases.
 */
#include "xmp/XMPOrientation.h"

#include <gtest/gtest.h>

#include <QtCore/QPointF>
#include <QtCore/QSet>

namespace fq {
namespace {

QList<XMPOrientation> allOrientations()
{
    QList<XMPOrientation> all;
    for (int code = 1; code <= 8; ++code)
        all.append(XMPOrientation::fromEXIFValue(code));
    return all;
}

// Where the orientation sends a source pixel's centre of a 3 x 2 image (the oracle for algebra).
QPointF mapped(XMPOrientation orientation, QPointF point)
{
    const QSize size = orientation.orientedSize(QSize(3, 2));
    Q_UNUSED(size);
    return orientation.affineTransform(3, 2).map(point);
}

TEST(XMPOrientationTest, ExifTableRoundTripsAndOutOfRangeIsIdentity)
{
    // Rows are unmirrored and mirrored, columns are clockwise turns 0 to 3; mirrored with three
    // turns, for example, is code 5.
    const int expected[2][4] = { { 1, 6, 3, 8 }, { 2, 7, 4, 5 } };
    for (int mirrored = 0; mirrored < 2; ++mirrored)
        for (int turns = 0; turns < 4; ++turns)
            EXPECT_EQ(XMPOrientation(mirrored, turns).exifValue(), expected[mirrored][turns]);
    for (int code = 1; code <= 8; ++code)
        EXPECT_EQ(XMPOrientation::fromEXIFValue(code).exifValue(), code);
    EXPECT_EQ(XMPOrientation::fromEXIFValue(0), XMPOrientation::identity);
    EXPECT_EQ(XMPOrientation::fromEXIFValue(9), XMPOrientation::identity);
    // Turns wrap modulo 4 into 0 to 3 for negative counts too: -1 and 7 both become 3.
    EXPECT_EQ(XMPOrientation(false, -1).quarterTurnsCW, 3);
    EXPECT_EQ(XMPOrientation(false, 7).quarterTurnsCW, 3);
    const QList<XMPOrientation> all = allOrientations();
    // Eight entries in the set show that equality keeps all the codes apart.
    EXPECT_EQ(QSet<XMPOrientation>(all.begin(), all.end()).size(), 8);
}

// Over all 8 x 8 pairs: `then` composes the geometric maps, `relative` solves D.then(base) ==
// target, `inverse` undoes.
TEST(XMPOrientationTest, AlgebraOverAllPairs)
{
    // Three points that are not on one line fix an affine map completely, so agreement on these
    // pixel centres means that the maps are equal.
    const QList<QPointF> probes { { 0.5, 0.5 }, { 2.5, 0.5 }, { 1.5, 1.5 } };
    for (const XMPOrientation a : allOrientations()) {
        EXPECT_TRUE(a.then(a.inverse()).isIdentity()) << a.exifValue();
        EXPECT_TRUE(a.inverse().then(a).isIdentity()) << a.exifValue();
        for (const XMPOrientation b : allOrientations()) {
            const XMPOrientation ab = a.then(b);
            // a first on the 3 x 2 source, then b on a's oriented image.
            const QSize afterA = a.orientedSize(QSize(3, 2));
            for (const QPointF p : probes) {
                // The second map needs the size of the first one's result: after a quarter turn
                // the 3 x 2 source is 2 x 3, and using 3 x 2 again would shift the points.
                const QPointF viaSteps = b.affineTransform(afterA.width(), afterA.height())
                                             .map(a.affineTransform(3, 2).map(p));
                EXPECT_EQ(ab.affineTransform(3, 2).map(p), viaSteps)
                    << a.exifValue() << " then " << b.exifValue();
            }
            // The base comes first and the target second; the answer is what must be applied
            // before the base to reach the target.
            const XMPOrientation d = XMPOrientation::relative(a, b);
            EXPECT_EQ(d.then(a), b) << "relative(" << a.exifValue() << ", " << b.exifValue() << ")";
        }
        // The range passes a full turn in both directions. The turn is applied before a, so it
        // adds to an unmirrored orientation's turns and subtracts from a mirrored one's.
        for (int k = -5; k <= 5; ++k)
            EXPECT_EQ(a.rotated(k), XMPOrientation(false, k).then(a))
                << a.exifValue() << " k=" << k;
    }
}

TEST(XMPOrientationTest, NamedCasesAndTransforms)
{
    // File 6, sidecar 3: one more clockwise turn; file 2, sidecar 7: three turns.
    EXPECT_EQ(XMPOrientation::relative(
                  XMPOrientation::fromEXIFValue(6), XMPOrientation::fromEXIFValue(3)),
        XMPOrientation(false, 1));
    EXPECT_EQ(XMPOrientation::relative(
                  XMPOrientation::fromEXIFValue(2), XMPOrientation::fromEXIFValue(7)),
        XMPOrientation(false, 3));
    EXPECT_EQ(XMPOrientation::fromEXIFValue(2).rotated(1).exifValue(), 5);
    EXPECT_EQ(XMPOrientation::quarterTurnClockwise.orientedSize(QSize(300, 200)), QSize(200, 300));
    EXPECT_TRUE(XMPOrientation(false, 3).swapsDimensions());
    // One turn: the top-left pixel goes to the top right.
    EXPECT_EQ(mapped(XMPOrientation(false, 1), { 0, 0 }), QPointF(2, 0));
    // Mirroring sends x to 3 - x. The point is the image corner, not a pixel centre, so it lands
    // on 3 and not on 2.
    EXPECT_EQ(mapped(XMPOrientation(true, 0), { 0, 0 }), QPointF(3, 0));
    // Five turns wrap to one, so both values are equal and must share a hash.
    EXPECT_EQ(qHash(XMPOrientation(true, 1)), qHash(XMPOrientation(true, 5)));
}

} // namespace
} // namespace fq
