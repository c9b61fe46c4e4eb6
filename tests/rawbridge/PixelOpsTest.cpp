// Box reduction, orientation turns, the EXIF summary rules and the mapping of pages.
#include "develop/rawbridge/PixelOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace fq::rawbridge;

namespace {

// Each pixel holds (x, y, x + 10 y).
RgbImage positions(int w, int h)
{
    RgbImage image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows follow each other without padding, three floats to a pixel. The cast comes
            // before the multiplication so that the index is computed in size_t and not in int.
            float *p = image.pixels.data() + (size_t(y) * w + x) * 3;
            p[0] = float(x);
            p[1] = float(y);
            p[2] = float(x + 10 * y);
        }
    return image;
}

// Returns a pointer into the image's own buffer, valid only while that image lives. Coordinates
// are not checked against its size.
const float *at(const RgbImage &image, int x, int y)
{
    return image.pixels.data() + (size_t(y) * image.width + x) * 3;
}

} // namespace

TEST(PixelOps, ClampPixel)
{
    EXPECT_EQ(clampPixel(NAN), 0.0f);
    // Positive infinity becomes 0, not the ceiling of 64, so the test for finite values has to
    // come before the upper limit.
    EXPECT_EQ(clampPixel(INFINITY), 0.0f);
    EXPECT_EQ(clampPixel(-INFINITY), 0.0f);
    EXPECT_EQ(clampPixel(-0.5f), 0.0f);
    EXPECT_EQ(clampPixel(70.0f), 64.0f);
    EXPECT_EQ(clampPixel(1.5f), 1.5f);
}

TEST(PixelOps, BoxReductionDropsOddEdgesAndKeepsTinyImages)
{
    // Column 6 and row 4 have no partner for a 2x2 box and are dropped, so 7 x 5 becomes 3 x 2.
    const RgbImage reduced = boxReduce(positions(7, 5));
    EXPECT_EQ(reduced.width, 3);
    EXPECT_EQ(reduced.height, 2);
    ASSERT_EQ(reduced.pixels.size(), 3u * 2 * 3);
    EXPECT_FLOAT_EQ(at(reduced, 2, 1)[0], 4.5f); // mean of x = 4, 5
    EXPECT_FLOAT_EQ(at(reduced, 2, 1)[1], 2.5f); // mean of y = 2, 3

    // Halving a side of 1 would leave 0, so such an image keeps both its sides: the 9 here is not
    // halved either.
    const RgbImage oneRow = boxReduce(positions(9, 1));
    EXPECT_EQ(oneRow.width, 9);
    EXPECT_EQ(oneRow.height, 1);
    EXPECT_EQ(boxReduce(positions(1, 6)).height, 6);
}

TEST(PixelOps, EightOrientations)
{
    // Unequal sides make a mix-up of width and height show in the result.
    const int w = 4, h = 3;
    // The mapping is written from destination to source, so the loop below can visit each
    // destination pixel once and look up where it must have come from.
    struct Case {
        uint32_t orientation;
        int width, height;
        // Source pixel of destination (x, y).
        std::function<std::pair<int, int>(int, int)> source;
    };
    // Orientations 5 to 8 swap the sides. For 6, destination (0, 0) reads source (0, 2): the
    // bottom left corner lands at the top left, a clockwise quarter turn. 9 and 0 lie outside the
    // valid range and leave the image as it is. The lambdas can use w and h without a capture only
    // because both are constants known at compile time.
    const Case cases[] = {
        { 1, w, h, [](int x, int y) { return std::make_pair(x, y); } },
        { 2, w, h, [](int x, int y) { return std::make_pair(w - 1 - x, y); } },
        { 3, w, h, [](int x, int y) { return std::make_pair(w - 1 - x, h - 1 - y); } },
        { 4, w, h, [](int x, int y) { return std::make_pair(x, h - 1 - y); } },
        { 5, h, w, [](int x, int y) { return std::make_pair(y, x); } },
        { 6, h, w, [](int x, int y) { return std::make_pair(y, h - 1 - x); } },
        { 7, h, w, [](int x, int y) { return std::make_pair(w - 1 - y, h - 1 - x); } },
        { 8, h, w, [](int x, int y) { return std::make_pair(w - 1 - y, x); } },
        { 9, w, h, [](int x, int y) { return std::make_pair(x, y); } },
        { 0, w, h, [](int x, int y) { return std::make_pair(x, y); } },
    };
    for (const Case &c : cases) {
        const RgbImage turned = orientImage(positions(w, h), c.orientation);
        ASSERT_EQ(turned.width, c.width) << c.orientation;
        ASSERT_EQ(turned.height, c.height) << c.orientation;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const auto [sx, sy] = c.source(x, y);
                // The first two channels hold the source's own x and y, so a mismatch tells
                // directly which pixel was fetched instead.
                EXPECT_EQ(at(turned, x, y)[0], float(sx)) << c.orientation << " " << x << "," << y;
                EXPECT_EQ(at(turned, x, y)[1], float(sy)) << c.orientation << " " << x << "," << y;
            }
    }
}

TEST(PixelOps, NameFieldCutsOnCharacterBoundary)
{
    char out[64];
    // The field has 64 bytes, the last of which is kept for the terminator, so 63 of the 70
    // letters remain.
    copyNameField(std::string(70, 'a'), out);
    EXPECT_EQ(std::string(out), std::string(63, 'a'));
    EXPECT_EQ(out[63], '\0');

    // Bytes 63 and 64 (1-based) form "é": the cut backs off to 62 bytes.
    std::string text = std::string(62, 'b') + "\xC3\xA9" + "tail";
    copyNameField(text, out);
    EXPECT_EQ(std::string(out), std::string(62, 'b'));

    // A three-byte character whose first byte is byte 62 (1-based) is dropped whole.
    text = std::string(61, 'c') + "\xE2\x82\xAC" + "x";
    copyNameField(text, out);
    EXPECT_EQ(std::string(out), std::string(61, 'c'));

    copyNameField("Fenquill", out);
    EXPECT_STREQ(out, "Fenquill");
    // The buffer still holds the longer name from the call before. Zeros from byte 8 to the end
    // show that the whole remainder is cleared, not just terminated.
    for (size_t i = 8; i < 64; ++i)
        ASSERT_EQ(out[i], '\0');
}

TEST(PixelOps, ExifSummaryRules)
{
    // A null pointer stands for EXIF that could not be read and gives an upright picture with
    // empty fields.
    const ExifSummary unread = summarizeExif(nullptr);
    EXPECT_EQ(unread.orientation, 1u);
    EXPECT_EQ(unread.turn, 1u);
    EXPECT_EQ(unread.iso, 0.0f);
    EXPECT_EQ(unread.make[0], '\0');

    // The same struct is changed step by step, so fields set earlier still count in later checks;
    // reordering these blocks can change what they test.
    ExifFields f;
    f.orientation = 0;
    EXPECT_EQ(summarizeExif(&f).orientation, 1u);
    // An unknown orientation is reported as it was read, but the turn to apply falls back to 1.
    f.orientation = 9;
    EXPECT_EQ(summarizeExif(&f).orientation, 9u);
    EXPECT_EQ(summarizeExif(&f).turn, 1u);
    f.orientation = 6;
    EXPECT_EQ(summarizeExif(&f).turn, 6u);

    // Order of preference for the ISO value: isoSpeedRatings, then isoSpeed, then
    // recommendedExposureIndex. That is why 400 replaces 1600 once it is set, and why the struct
    // is emptied before the last of them can show.
    f.isoSpeed = 1600;
    f.recommendedExposureIndex = 800;
    EXPECT_EQ(summarizeExif(&f).iso, 1600.0f);
    f.isoSpeedRatings = 400;
    EXPECT_EQ(summarizeExif(&f).iso, 400.0f);
    f = {};
    f.recommendedExposureIndex = 800;
    EXPECT_EQ(summarizeExif(&f).iso, 800.0f);

    // A zero denominator counts as no value and gives 0 instead of a division by zero.
    f.exposureTime = Rational { 1, 0 };
    EXPECT_EQ(summarizeExif(&f).exposureTime, 0.0f);
    f.exposureTime = Rational { 1, 200 };
    EXPECT_FLOAT_EQ(summarizeExif(&f).exposureTime, 0.005f);

    // An f-number of 0 counts as absent, so the aperture value steps in: 2^(4 / 2) = 4. As soon as
    // a usable f-number is there, it wins.
    f.fNumber = Rational { 0, 1 };
    f.apertureValue = Rational { 4, 1 };
    EXPECT_FLOAT_EQ(summarizeExif(&f).fNumber, 4.0f);
    f.fNumber = Rational { 56, 10 };
    EXPECT_FLOAT_EQ(summarizeExif(&f).fNumber, 5.6f);
    f.fNumber.reset();
    // The formula would give 2^(-0.5) = 0.71 here, but a negative aperture value is rejected and
    // the result is 0.
    f.apertureValue = Rational { -1, 1 };
    EXPECT_EQ(summarizeExif(&f).fNumber, 0.0f);
    // A hostile aperture value beyond the float range saturates instead of converting wildly.
    f.apertureValue = Rational { 300, 1 };
    // 2^(300 / 2) is about 1.4e45, beyond the largest float of about 3.4e38.
    EXPECT_EQ(summarizeExif(&f).fNumber, INFINITY);

    f.focalLength = Rational { 105, 2 };
    EXPECT_FLOAT_EQ(summarizeExif(&f).focalLength, 52.5f);
}

TEST(PixelOps, WhiteBalanceMultipliers)
{
    float out[3];
    const float good[3] = { 2.0f, 1.0f, 1.5f };
    chooseWbMultipliers(good, out);
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[2], 1.5f);
    // One unusable number spoils the whole triple: { 2, 0, 1 } gives 1, 1, 1 and not 2, 1, 1,
    // since mixing camera gains with defaults would tint the picture.
    const float bad[4][3] = { { NAN, 1, 1 }, { 2, 0, 1 }, { 2, 1, INFINITY }, { 2, -1, 1 } };
    for (const auto &b : bad) {
        chooseWbMultipliers(b, out);
        EXPECT_EQ(out[0], 1.0f);
        EXPECT_EQ(out[1], 1.0f);
        EXPECT_EQ(out[2], 1.0f);
    }
}

// The pages of a block about to be filled are mapped by the helper threads, not by the caller,
// and nothing written before is changed, at an unaligned start and end too.
TEST(PixelOps, TouchPagesMapsThePagesOnOtherThreadsAndKeepsTheContents)
{
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t pages = 4096; // 16 MiB of 4 KiB pages
    // A fresh anonymous mapping has no pages behind it until they are touched, so the faults can
    // be counted. Huge pages are switched off below because a single fault could otherwise map
    // many pages at once and blur the count.
    void *block = ::mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    auto *bytes = static_cast<unsigned char *>(block);
    ::madvise(block, pages * page, MADV_NOHUGEPAGE);
    // These two writes come before the baseline is taken, so their faults are not charged to the
    // call under test.
    bytes[5] = 7; // a written page
    bytes[page * 3 + 1] = 9;

    // RUSAGE_THREAD counts the minor faults of the calling thread alone; those taken by helpers do
    // not appear in it.
    const auto callerFaults = [] {
        rusage usage {};
        ::getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    };
    const long before = callerFaults();
    // The range begins 3 bytes into the first page and ends 7 bytes before the end of the last, so
    // both are only partly covered and still have to be mapped.
    touchPages(bytes + 3, pages * page - 10, 4);
    const long byCaller = callerFaults() - before;
    // The limit of 1024 faults leaves room for those the caller takes while starting the helpers.
    EXPECT_LT(byCaller, long(pages / 4)) << "the caller mapped the pages itself";

    std::vector<unsigned char> resident(pages);
    ASSERT_EQ(::mincore(block, pages * page, resident.data()), 0);
    // The lowest bit of each mincore byte says whether that page is resident.
    EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }), long(pages));
    EXPECT_EQ(bytes[5], 7);
    EXPECT_EQ(bytes[page * 3 + 1], 9);
    // A page nobody wrote must still read as zero, so touching may not leave a mark of its own.
    EXPECT_EQ(bytes[page * 100], 0);
    ::munmap(block, pages * page);
}
