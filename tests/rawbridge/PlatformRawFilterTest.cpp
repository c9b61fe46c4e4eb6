// LibRaw's own develop path: linear sRGB levels, orientation, scaling to a long edge, failures.
#include "develop/rawbridge/PlatformRawFilter.h"
#include "support/DngWriter.h"

#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

using fq::PlatformRawFilter;
using namespace fq::test;

TEST(PlatformRawFilter, RendersLinearSrgbUprightAndScaled)
{
    QTemporaryDir dir;
    DngSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.orientation = 6;
    spec.scene = [](int, int, int) { return 0.5; };
    const QString path = dir.filePath(QStringLiteral("grey.dng"));
    ASSERT_TRUE(writeDng(path, spec));

    const auto full = PlatformRawFilter::render(path, { 0, false });
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width, 48);
    EXPECT_EQ(full->height, 64);
    ASSERT_EQ(full->rgba.size(), size_t(48) * 64 * 4);
    const float *centre = full->rgba.data() + (size_t(32) * 48 + 24) * 4;
    EXPECT_NEAR(centre[0], 0.5f, 0.01f);
    EXPECT_NEAR(centre[1], 0.5f, 0.01f);
    EXPECT_NEAR(centre[2], 0.5f, 0.01f);
    EXPECT_EQ(centre[3], 1.0f);

    const auto small = PlatformRawFilter::render(path, { 20, true });
    ASSERT_TRUE(small);
    EXPECT_EQ(small->height, 20);
    EXPECT_EQ(small->width, 15);
    EXPECT_NEAR(small->rgba[(size_t(10) * 15 + 7) * 4 + 1], 0.5f, 0.02f);
}

TEST(PlatformRawFilter, UnreadableFilesGiveNothing)
{
    QTemporaryDir dir;
    EXPECT_FALSE(PlatformRawFilter::render(dir.filePath(QStringLiteral("missing.dng")), {}));
    EXPECT_FALSE(PlatformRawFilter::render(dir.path(), {}));
    QFile text(dir.filePath(QStringLiteral("text.dng")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("plain words, no raw data here at all");
    text.close();
    EXPECT_FALSE(PlatformRawFilter::render(text.fileName(), {}));
}
