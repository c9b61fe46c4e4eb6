// Soft-proof profiles generated with LittleCMS in the test: a matrix-and-curves profile, a
// table-based one approximated for the preview (with its log line), refused and broken files,
// the list's rules, and transient status texts.
#include "editor/RawProfileList.h"

#include "EditorTestSupport.h"
#include "develop/core/HalfFloat.h"
#include "editor/RawEditLog.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>

namespace fq {
namespace {

// Takes over the handle: the profile is closed here, so callers must not use it afterwards.
// LittleCMS is asked twice, first with a null buffer to learn the size, then to fill an array of
// that many bytes.
QString saveProfile(cmsHPROFILE profile, const QString &path)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(qsizetype(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// A display profile with Rec. 2020 primaries and a 2.2 curve.
QString matrixProfile(const QString &path)
{
    const cmsCIExyY white { 0.3127, 0.3290, 1 };
    const cmsCIExyYTRIPLE primaries { { 0.708, 0.292, 1 }, { 0.170, 0.797, 1 }, { 0.131, 0.046, 1 } };
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve *curves[3] = { gamma, gamma, gamma };
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // One curve serves all three channels, so it is freed once. The profile keeps its own copy,
    // which is why this can come before saving.
    cmsFreeToneCurve(gamma);
    return saveProfile(profile, path);
}

// An RGB profile described only by a table (A2B0 to XYZ), sampled from sRGB.
QString tableProfile(const QString &path)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHTRANSFORM toXYZ = cmsCreateTransform(
        srgb, TYPE_RGB_FLT, xyz, TYPE_XYZ_FLT, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cmsPipeline *pipeline = cmsPipelineAlloc(nullptr, 3, 3);
    // LittleCMS stores tables of 16-bit nodes, between identity curves.
    cmsStage *clut = cmsStageAllocCLut16bit(nullptr, 9, 3, 3, nullptr);
    // The callback runs once per node, 9 * 9 * 9 = 729 times, and gets the transform through the
    // cargo pointer, so toXYZ has to live until the sampling is over.
    cmsStageSampleCLut16bit(
        clut,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void *cargo) -> cmsInt32Number {
            // Nodes arrive as 0 to 65535, while the float RGB format takes 0 to 1.
            const float rgb[3] = { in[0] / 65535.0f, in[1] / 65535.0f, in[2] / 65535.0f };
            float v[3];
            cmsDoTransform(cargo, rgb, v, 1);
            const cmsCIEXYZ xyzValue { v[0], v[1], v[2] };
            // Packs float XYZ into the 16-bit ICC encoding, where 1.0 is stored as 32768.
            cmsFloat2XYZEncoded(out, &xyzValue);
            // Returning zero would stop the sampling early.
            return 1;
        },
        toXYZ, 0);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, clut);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigXYZData);
    // No colorant or tone curve tags are written, so this table alone describes the colours and a
    // loader can't take the matrix route. The tag holds a copy, so the pipeline can be freed
    // below.
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(pipeline);
    cmsDeleteTransform(toXYZ);
    cmsCloseProfile(srgb);
    cmsCloseProfile(xyz);
    return saveProfile(profile, path);
}

// Reads one channel of a lattice node from the flat image. Blue picks a tile of n columns, red the
// column inside it and green the row: with n = 33, node (16, 16, 16) is at column 16 * 33 + 16 =
// 544, row 16.
float latticeAt(const FQImage &lattice, int n, int r, int g, int b, int channel)
{
    return FQHalfToFloat(lattice->pixel(b * n + r, g)[channel]);
}

TEST(RawProfileListTest, StartsWithTheDefaultAndKeepsPairs)
{
    RawProfileList list;
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(list.selectedName(), QStringLiteral("sRGB (default)"));
    EXPECT_FALSE(list.hasColorSpace());
    // Five names against three paths: pairing stops at the shorter list, so "d" and "e" are
    // dropped.
    EXPECT_TRUE(list.setProfiles({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                     QStringLiteral("d"), QStringLiteral("e") },
        { QString(), QString(), QString() }));
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.index(), 0);
    // An empty set is refused and the three earlier entries stay, so there is still something to
    // select.
    EXPECT_FALSE(list.setProfiles({}, {}));
    EXPECT_EQ(list.count(), 3);
    // Matching is case-sensitive, so "B" doesn't find "b", and a failed search leaves the
    // selection where it was.
    EXPECT_FALSE(list.selectNamed(QStringLiteral("B")));
    EXPECT_EQ(list.index(), 0);
    EXPECT_TRUE(list.selectNamed(QStringLiteral("c")));
    EXPECT_EQ(list.index(), 2);
    list.select(7);
    EXPECT_EQ(list.index(), 2);
    // An index outside the list still yields a usable name instead of failing.
    EXPECT_EQ(list.displayName(9), QStringLiteral("sRGB"));
}

TEST(RawProfileListTest, MatrixProfileConvertsToSRGB)
{
    QTemporaryDir dir;
    const QString path = matrixProfile(dir.filePath(QStringLiteral("rec2020.icc")));
    QStringList lines;
    // The callback keeps a reference to lines, so lines is declared before the list and outlives
    // it.
    RawProfileList list([&lines](const QString &line) { lines << line; });
    list.setProfiles({ QStringLiteral("sRGB (default)"), QStringLiteral("Rec2020") },
        { QString(), path });
    list.select(1);
    ASSERT_TRUE(list.hasColorSpace());
    EXPECT_FALSE(list.isBad(1));
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_GT(list.selectedICC().size(), 131);
    const int n = RawProfileList::kProofLatticeSize;
    const FQImage &lattice = list.proofLattice();
    // White stays white; pure Rec. 2020 green lies outside sRGB and clips.
    EXPECT_NEAR(latticeAt(lattice, n, n - 1, n - 1, n - 1, 1), 1, 0.01);
    // In linear sRGB this green has a red part of about -0.59 and a green part of about 1.13,
    // which clip to 0 and 1.
    EXPECT_NEAR(latticeAt(lattice, n, 0, n - 1, 0, 0), 0, 0.01);
    EXPECT_NEAR(latticeAt(lattice, n, 0, n - 1, 0, 1), 1, 0.01);
    // Back to the default drops the conversion.
    list.select(0);
    EXPECT_FALSE(list.hasColorSpace());
    EXPECT_TRUE(list.selectedICC().isEmpty());
}

TEST(RawProfileListTest, TableProfileIsApproximatedAndLogged)
{
    QTemporaryDir dir;
    const QString path = tableProfile(dir.filePath(QStringLiteral("table.icc")));
    QStringList lines;
    RawProfileList list([&lines](const QString &line) { lines << line; });
    list.setProfiles({ QStringLiteral("default"), QStringLiteral("Table") }, { QString(), path });
    list.select(1);
    ASSERT_TRUE(list.hasColorSpace());
    ASSERT_EQ(lines.size(), 1);
    // The prefix ends at "0.0", so a logged error of 0.004 or 0.09 passes and 0.1 fails. The line
    // names the file, not the entry's display name.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("table.icc: A2B/LUT profile approximated by "
                                                   "sampling (matrix + TRC, curve max error 0.0")));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" — preview only")));
    // Sampled from sRGB, so the approximation lands near the identity.
    const int n = RawProfileList::kProofLatticeSize;
    const FQImage &lattice = list.proofLattice();
    // The tolerance is three times that of the matrix test, since fitted curves and a matrix only
    // come close to the sampled table.
    EXPECT_NEAR(latticeAt(lattice, n, 16, 16, 16, 0), 0.5, 0.03);
    EXPECT_NEAR(latticeAt(lattice, n, n - 1, 0, 0, 0), 1, 0.03);
}

TEST(RawProfileListTest, RefusedFilesAreMarkedInvalid)
{
    QTemporaryDir dir;
    const QString small = dir.filePath(QStringLiteral("small.icc"));
    {
        // The inner scope closes the file, so its bytes are on disk before the list reads it.
        QFile file(small);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // An ICC header alone takes 128 bytes, so 100 can't be a profile. The 4000 bytes below are
        // long enough but have no valid header.
        file.write(QByteArray(100, 'x'));
    }
    const QString garbage = dir.filePath(QStringLiteral("garbage.icc"));
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4000, 'x'));
    }
    RawProfileList list;
    list.setProfiles({ QStringLiteral("default"), QStringLiteral("Small"),
                         QStringLiteral("Garbage"), QStringLiteral("Missing") },
        { QString(), small, garbage, dir.filePath(QStringLiteral("none.icc")) });
    for (int i = 1; i <= 3; ++i) {
        list.select(i);
        EXPECT_FALSE(list.hasColorSpace()) << i;
        EXPECT_TRUE(list.displayName(i).endsWith(QStringLiteral("  (invalid)"))) << i;
        // A failed load keeps the entry selected, without a conversion, rather than jumping back
        // to the default.
        EXPECT_EQ(list.index(), i);
    }
    // The mark stays until the entry is selected again and loads.
    EXPECT_TRUE(list.isBad(1));
}

TEST(RawProfileListTest, TransientStatusClearsUnlessReplaced)
{
    test::ViewFixture f;
    f.make();
    f.q.drain();
    f.view->showTransientStatus(QStringLiteral("First"));
    f.view->showTransientStatus(QStringLiteral("Second"));
    // The first timer fires and finds another text in place.
    ASSERT_EQ(f.q.delayed.size(), 2u);
    EXPECT_EQ(f.q.delayed[0].first, std::chrono::milliseconds(1400));
    // The callable is moved out but its entry stays in the queue, so the second timer is still at
    // index 1.
    auto first = std::move(f.q.delayed[0].second);
    first();
    EXPECT_EQ(f.view->status(), QStringLiteral("Second"));
    auto second = std::move(f.q.delayed[1].second);
    second();
    EXPECT_EQ(f.view->status(), QString());
}

} // namespace
} // namespace fq
