// Tone curve, colour-wheel and HSL tables, and the ".cube" lookup tables with their cache.
#include "develop/core/DevelopTables.h"
#include "develop/core/HalfFloat.h"
#include "develop/core/LookupTables.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

namespace fq {
namespace {

TEST(ToneCurve, Evaluation)
{
    const float ix[] = { 0, 1 }, iy[] = { 0, 1 };
    for (float x : { 0.0f, 0.25f, 0.6f, 1.0f })
        EXPECT_FLOAT_EQ(FQEvaluateToneCurve(ix, iy, 2, x), x);
    const float xs[] = { 0, 0.5f, 1 }, ys[] = { 0, 0.8f, 1 };
    // A straight line would give 0.4. A cubic segment with slope 1.6 at the first point and the
    // averaged slope 1.0 at the middle one adds 0.5 · (1.6 − 1.0) / 8 = 0.0375.
    EXPECT_NEAR(FQEvaluateToneCurve(xs, ys, 3, 0.25f), 0.4375f, 1e-6);
    const float sx[] = { 0.2f, 0.8f }, sy[] = { 0.3f, 0.6f };
    EXPECT_FLOAT_EQ(FQEvaluateToneCurve(sx, sy, 2, 0.1f), 0.3f)
        << "no extrapolation below the first point";
    EXPECT_FLOAT_EQ(FQEvaluateToneCurve(sx, sy, 1, 0.1f), 0.1f) << "one point: the identity";
    // One point describes no curve, so no table is baked and the caller gets an empty image.
    EXPECT_FALSE(FQCurveLUTImage(sx, sy, 1));

    // Overshoot between points is clamped in the baked table.
    const float ox[] = { 0, 0.1f, 0.2f, 1 }, oy[] = { 0, 1, 1, 1 };
    // The averaged slope at the second point is 5, so at x = 0.15 an unclamped cubic would reach 1
    // + 0.1 · 5 / 8 = 1.0625.
    const FQImage table = FQCurveLUTImage(ox, oy, 4);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->width(), 1024);
    EXPECT_EQ(table->height(), 1);
    for (int u = 0; u < 1024; ++u)
        ASSERT_LE(FQHalfToFloat(table->pixel(u, 0)[0]), 1.0f);
    EXPECT_EQ(table->pixel(1023, 0)[3], kHalfOne);
}

TEST(ColorWheelTables, FlatForm)
{
    FQColorWheels wheels;
    const float sixteen[16]
        = { 2, 0, 0, 0, 0, 0, 0, 0, -3, 0, 0, 0, 1, 1, std::numeric_limits<float>::infinity(), 9 };
    FQColorWheelsFromArray(sixteen, 16, wheels);
    // Out-of-range entries are pulled to the nearest limit: 2 to 1, −3 to −2 and 9 to 4. Infinity
    // is not clamped to 4 but replaced by the default 1.
    EXPECT_EQ(wheels.x[0], 1.0f);
    EXPECT_EQ(wheels.luma[0], -2.0f);
    EXPECT_EQ(wheels.sat[2], 1.0f) << "not finite: default";
    EXPECT_EQ(wheels.sat[3], 4.0f);
    // The sixteen-entry form ends before the ranges, so they take their defaults.
    EXPECT_EQ(wheels.range[0], 0.12f);
    EXPECT_EQ(wheels.range[1], 0.22f);
    EXPECT_EQ(wheels.range[2], 0.22f);

    const float nineteen[19]
        = { 0.1f, 0.2f, 0.3f, 0.4f, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0.01f, 0.3f, 0.5f };
    FQColorWheelsFromArray(nineteen, 19, wheels);
    float back[19];
    FQColorWheelsToArray(wheels, back);
    EXPECT_EQ(back[3], 0.4f);
    // The ranges have limits as well: 0.01 is raised to 0.05 and 0.5 lowered to 0.45, while 0.4
    // above passes through unchanged.
    EXPECT_EQ(back[16], 0.05f);
    EXPECT_EQ(back[18], 0.45f);
    FQColorWheelsToArray(wheels, nullptr); // no output: nothing happens
}

TEST(HSLTables, Samples)
{
    std::vector<float> samples(1024);
    // Points closer than 2^-9 collapse; one knot of a periodic curve is a constant.
    const float px[] = { 0.2f, 0.2015f }, py[] = { 0.7f, 0.1f };
    // The points are 0.0015 apart and 2^-9 is about 0.00195, so only the first remains and its
    // height 0.7 fills every sample.
    FQHSLCurveToSamples(px, py, 2, true, samples.data());
    for (float s : samples)
        ASSERT_FLOAT_EQ(s, 0.7f);
    const float qx[] = { 0.5f }, qy[] = { 0.9f };
    FQHSLCurveToSamples(qx, qy, 1, false, samples.data());
    for (float s : samples)
        ASSERT_FLOAT_EQ(s, 0.9f);
    // Monotone points never overshoot.
    const float mx[] = { 0, 0.4f, 0.45f, 1 }, my[] = { 0, 0.1f, 0.9f, 1 };
    // The rise from 0.1 to 0.9 within 0.05 is far steeper than its neighbours, the case where an
    // ordinary cubic swings past its points. The tolerance below allows for float rounding only.
    FQHSLCurveToSamples(mx, my, 4, false, samples.data());
    for (int j = 1; j < 1024; ++j)
        ASSERT_GE(samples[j], samples[j - 1] - 1e-6f);

    std::vector<float> six(6 * 1024);
    // The first curve has two points, both at 0.5. That changes nothing, so the function reports
    // that no table is needed.
    const float neutral[] = { 2, 0, 0.5f, 1, 0.5f };
    EXPECT_FALSE(FQHSLCurveSamples(neutral, 5, six.data()));
    // A count larger than the pairs left is cut to the pairs available.
    const float cut[] = { 0, 0, 5, 0.5f, 0.8f };
    EXPECT_TRUE(FQHSLCurveSamples(cut, 5, six.data()));
    // Each curve owns 1024 consecutive samples, so this is sample 10 of the third one. Its count
    // of 5 is cut to the single pair (0.5, 0.8), which makes it constant.
    EXPECT_FLOAT_EQ(six[2 * 1024 + 10], 0.8f) << "third curve, cut to one point";
    EXPECT_FLOAT_EQ(six[1024 + 10], 0.5f) << "the first two curves had no points";
    const FQImage image = FQHSLCurvesLUTImage(six.data());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->height(), 6);
    EXPECT_FALSE(FQHSLCurvesLUTImage(nullptr));
}

// Gives each test its own temporary folder, which is deleted with its files when the fixture is
// destroyed.
class CubeFiles : public ::testing::Test
{
protected:
    // Opening for writing truncates, so a second call with the same name replaces the file. The
    // local QFile closes on return, so the text is on disk before the path is used.
    QString write(const QString &name, const QByteArray &text)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }
    // Builds an identity table in which red runs fastest and blue slowest, each node holding its
    // own position divided by n − 1. n must be at least 2, or that division is by zero.
    static QByteArray cube(int n, const QByteArray &header = {}, const char *eol = "\n")
    {
        QByteArray text = header + "LUT_3D_SIZE " + QByteArray::number(n) + eol;
        for (int b = 0; b < n; ++b)
            for (int g = 0; g < n; ++g)
                for (int r = 0; r < n; ++r)
                    text += QByteArray::number(double(r) / (n - 1)) + " "
                        + QByteArray::number(double(g) / (n - 1)) + " "
                        + QByteArray::number(double(b) / (n - 1)) + eol;
        return text;
    }
    QTemporaryDir m_dir;
};

TEST_F(CubeFiles, ParsesTheLatticeIntoTheAtlas)
{
    int size = 0;
    const FQImage atlas = FQParseCubeLUT(write("a.cube", cube(33)), size);
    ASSERT_TRUE(atlas);
    EXPECT_EQ(size, 33);
    // The 33 blue slices lie side by side, each 33 columns wide, which gives 33 · 33 = 1089.
    EXPECT_EQ(atlas->width(), 1089);
    EXPECT_EQ(atlas->height(), 33);
    // Node (r, g, b) = (3, 5, 7) sits at column 7·33 + 3, row 5.
    const uint16_t *node = atlas->pixel(7 * 33 + 3, 5);
    EXPECT_NEAR(FQHalfToFloat(node[0]), 3.0f / 32, 1e-3);
    EXPECT_NEAR(FQHalfToFloat(node[1]), 5.0f / 32, 1e-3);
    EXPECT_NEAR(FQHalfToFloat(node[2]), 7.0f / 32, 1e-3);

    // Title and comment lines are skipped, and trailing blanks and carriage returns do not disturb
    // the numbers.
    const FQImage crlf
        = FQParseCubeLUT(write("crlf.cube", cube(4, "TITLE \"x\"\r\n# c\r\n", "  \r\n")), size);
    ASSERT_TRUE(crlf);
    EXPECT_EQ(size, 4);
}

TEST_F(CubeFiles, RefusesBadTables)
{
    struct Case {
        const char *name;
        QByteArray text;
    };
    // The text occurs once, in the last node, so the table ends with a line of two numbers and is
    // one node short.
    QByteArray twoNumbers = cube(2);
    twoNumbers.replace("1 1 1\n", "1 1\n");
    QByteArray withTab = cube(2);
    withTab.replace("LUT_3D_SIZE 2", "LUT_3D_SIZE\t2");
    const Case cases[] = {
        { "size1.cube", "LUT_3D_SIZE 1\n0 0 0\n" },
        { "size257.cube", "LUT_3D_SIZE 257\n" },
        // 2^32 + 2 must not wrap around to a size of 2.
        { "wrapped.cube", QByteArray(cube(2)).replace("LUT_3D_SIZE 2", "LUT_3D_SIZE 4294967298") },
        { "oned.cube", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n" + cube(2) },
        { "nosize.cube", "0 0 0\n1 1 1\n" },
        { "short.cube", twoNumbers },
        { "tab.cube", withTab },
        { "empty.cube", "" },
    };
    for (const Case &c : cases) {
        // Starts at a non-zero value so that the check shows a refusal resets the size and does
        // not merely leave it alone.
        int size = 7;
        EXPECT_FALSE(FQParseCubeLUT(write(c.name, c.text), size)) << c.name;
        EXPECT_EQ(size, 0) << c.name;
    }
    // The content is valid, so the extension alone causes the refusal.
    int size = 0;
    EXPECT_FALSE(FQParseCubeLUT(write("table.txt", cube(2)), size)) << "only .cube files";
}

TEST_F(CubeFiles, DataLinesAndValues)
{
    // Four numbers give their first three; negatives become 0; extra data is ignored.
    QByteArray text = "# Input: ACEScct\nLUT_3D_SIZE 2\n";
    for (int k = 0; k < 8; ++k)
        text += k == 0 ? "-0.5 0.25 1e-1 9\n" : "0.5 0.5 0.5\n";
    // A size of 2 needs 2 · 2 · 2 = 8 nodes, so this ninth line is surplus.
    text += "0.9 0.9 0.9\n";
    int size = 0;
    const FQImage atlas = FQParseCubeLUT(write("vals.cube", text), size);
    ASSERT_TRUE(atlas);
    EXPECT_EQ(atlas->pixel(0, 0)[0], 0);
    EXPECT_NEAR(FQHalfToFloat(atlas->pixel(0, 0)[1]), 0.25f, 1e-4);
    EXPECT_NEAR(FQHalfToFloat(atlas->pixel(0, 0)[2]), 0.1f, 1e-4);
    // The marker comment selects domain 3, and −1 means none was found. Its case matters, and
    // behind 4100 bytes of other text it is no longer seen.
    EXPECT_EQ(FQDetectLUTDomain(write("aces.cube", text)), 3);
    EXPECT_EQ(FQDetectLUTDomain(write("lower.cube", "# Input: acescct\n" + cube(2))), -1);
    EXPECT_EQ(
        FQDetectLUTDomain(write("late.cube", QByteArray(4100, '#') + "\n# Input: ACEScct\n")), -1);
    EXPECT_EQ(FQDetectLUTDomain(m_dir.filePath("missing.cube")), -1);
}

TEST_F(CubeFiles, CacheKeepsTablesUntilTheFileChanges)
{
    const QString path = write("cached.cube", cube(3));
    int size = 0;
    const FQImage first = FQLoadCubeLUT(path, size);
    ASSERT_TRUE(first);
    const FQImage second = FQLoadCubeLUT(path, size);
    // Compares the image handles, not the pixels: a second parse would give equal content in
    // another image.
    EXPECT_EQ(first, second);
    EXPECT_EQ(size, 3);

    // Rewritten with another size and a new modification second: re-read.
    write("cached.cube", cube(4));
    // Both writes can fall within one second, which would leave the cached entry looking current.
    // The time set here lies in the past, so a changed time must trigger the reload, not just a
    // later one.
    struct utimbuf times {
        1000000000, 1000000000
    };
    ASSERT_EQ(utime(path.toUtf8().constData(), &times), 0);
    const FQImage third = FQLoadCubeLUT(path, size);
    ASSERT_TRUE(third);
    EXPECT_NE(third, first);
    EXPECT_EQ(size, 4);

    // A failed read is remembered too, until the time changes.
    const QString bad = write("bad.cube", "LUT_3D_SIZE 1\n");
    EXPECT_FALSE(FQLoadCubeLUT(bad, size));
    EXPECT_EQ(size, 0);
}

TEST_F(CubeFiles, OutsidePathsNeverBlock)
{
    const QString fifo = m_dir.filePath("pipe.cube");
    // Opening a FIFO for reading normally waits for a writer, and this one never gets any.
    ASSERT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);
    int size = 0;
    EXPECT_FALSE(FQParseCubeLUT(fifo, size)); // a FIFO without a writer must not hang
    EXPECT_EQ(FQDetectLUTDomain(fifo), -1);
    QByteArray bytes;
    // The device never reports an end, so a loop reading up to the end of the file would not
    // finish.
    EXPECT_FALSE(FQReadFileBytes(QStringLiteral("/dev/zero"), bytes));
    EXPECT_FALSE(FQReadFileBytes(QString(), bytes));
    EXPECT_FALSE(FQReadFileBytes(m_dir.path(), bytes)) << "a folder";
}

} // namespace
} // namespace fq
