// Embedded preview extraction: the TIFF walk and its limits, the JPEG structure check, the marker
// scan and the flat interface's buffer with its length header.
#include "develop/rawbridge/PreviewExtractor.h"
#include "develop/rawbridge/RawBridge.h"
#include "support/DngWriter.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

using namespace fq::rawbridge;
using fq::test::TiffBuilder;

namespace {

// A structurally valid baseline JPEG stream of a chosen size: SOI, APP0, frame header, scan
// header, entropy bytes, EOI. No pixels need to decode; only the structure is checked.
QByteArray syntheticJpeg(int entropyBytes, uint8_t frame = 0xC0, const QByteArray &insert = {})
{
    QByteArray j("\xFF\xD8", 2);
    j += QByteArray("\xFF\xE0\x00\x10", 4)
        + QByteArray("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14);
    j += QByteArray("\xFF", 1) + char(frame)
        + QByteArray("\x00\x0B\x08\x00\x10\x00\x10\x01\x01\x11\x00", 11);
    j += QByteArray("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
    for (int i = 0; i < entropyBytes; ++i) {
        if (i == entropyBytes / 2)
            j += insert;
        j += char(i % 200);
    }
    j += QByteArray("\xFF\xD9", 2);
    return j;
}

std::optional<PreviewRange> find(const QByteArray &bytes)
{
    return findEmbeddedPreview(
        reinterpret_cast<const uint8_t *>(bytes.constData()), uint64_t(bytes.size()));
}

JpegCheck check(const QByteArray &bytes, uint64_t pos = 0, uint64_t len = UINT64_MAX)
{
    return embedded_jpeg_is_valid(
        reinterpret_cast<const uint8_t *>(bytes.constData()), uint64_t(bytes.size()), pos, len);
}

// A TIFF whose IFD0 points at a JPEG blob as a strip (compression 7) or thumbnail (513/514).
struct Candidate {
    QByteArray bytes;
    bool asStrip = true;
    uint32_t declaredExtra = 0; // declared length beyond the stream
};

} // namespace

TEST(JpegStructureCheck, ValidStreamsAndTheirLength)
{
    const QByteArray j = syntheticJpeg(100);
    EXPECT_TRUE(check(j).valid);
    EXPECT_EQ(check(j).length, uint64_t(j.size()));

    // The stuffed sequence FF 00 D9 inside entropy data does not end the stream.
    const QByteArray stuffed = syntheticJpeg(100, 0xC0, QByteArray("\xFF\x00\xD9\xFF\xD3", 5));
    EXPECT_TRUE(check(stuffed).valid);
    EXPECT_EQ(check(stuffed).length, uint64_t(stuffed.size()));

    // Trailing bytes are not part of the measured length; an offset start works as well.
    const QByteArray padded = QByteArray(7, 'x') + j + QByteArray(20, '\0');
    EXPECT_EQ(check(padded, 7).length, uint64_t(j.size()));
}

TEST(JpegStructureCheck, InvalidStreams)
{
    const QByteArray j = syntheticJpeg(64);
    EXPECT_FALSE(check(syntheticJpeg(64, 0xC3)).valid); // lossless frame header
    EXPECT_FALSE(check(syntheticJpeg(64, 0xCB)).valid);
    EXPECT_FALSE(check(j.left(j.size() - 2)).valid); // no end-of-image
    EXPECT_FALSE(check(j, 0, uint64_t(j.size() - 1)).valid); // allowed bytes end before EOI
    EXPECT_FALSE(check(j, 1).valid); // not at a start sequence
    EXPECT_FALSE(check(j, uint64_t(j.size()) + 10).valid); // past the end
    EXPECT_FALSE(check(QByteArray("\xFF\xD8\xFF", 3)).valid);

    // End-of-image without any frame header is not a picture.
    QByteArray noFrame("\xFF\xD8\xFF\xE0\x00\x04\xAA\xBB\xFF\xD9", 10);
    EXPECT_FALSE(check(noFrame).valid);
    // A segment length below 2.
    QByteArray badLength("\xFF\xD8\xFF\xE0\x00\x01\xFF\xD9", 8);
    EXPECT_FALSE(check(badLength).valid);
    // Fill bytes before a marker are skipped.
    QByteArray fill = j;
    fill.insert(2, QByteArray("\xFF\xFF", 2));
    EXPECT_TRUE(check(fill).valid);
}

TEST(PreviewExtraction, TinyAndPlainJpegFiles)
{
    EXPECT_FALSE(find(QByteArray("\xFF\xD8\xFF", 3)));
    const QByteArray jpeg = fq::test::makeJpeg(64, 48);
    const auto range = find(jpeg + QByteArray(30, 'z'));
    ASSERT_TRUE(range);
    EXPECT_EQ(range->offset, 0u);
    EXPECT_EQ(range->length, uint64_t(jpeg.size()));
}

// Big-endian files store a SHORT value (compression is one) in the first two bytes of the value
// field; reading all four bytes would make compression 7 look like 0x70000 and lose the strip.
TEST(PreviewExtraction, LargestValidCandidateWins)
{
    const QByteArray thumb = syntheticJpeg(160 * 1024);
    const QByteArray big = syntheticJpeg(2 * 1024 * 1024);
    const QByteArray lossless = syntheticJpeg(3 * 1024 * 1024, 0xC3);
    for (const bool bigEndian : { false, true }) {
        TiffBuilder t(bigEndian);
        const auto ifd0 = t.addIfd();
        const auto raw = t.addIfd();
        const auto thumbBlob = t.addBlob(thumb);
        const auto bigBlob = t.addBlob(big);
        const auto losslessBlob = t.addBlob(lossless);
        t.addOffsets(ifd0, 513, { thumbBlob });
        t.addLongs(ifd0, 514, { uint32_t(thumb.size()) });
        t.addShorts(ifd0, 259, { 7 });
        t.addOffsets(ifd0, 273, { bigBlob });
        t.addLongs(ifd0, 279, { uint32_t(big.size()) });
        t.addShorts(raw, 259, { 7 });
        t.addOffsets(raw, 273, { losslessBlob });
        t.addLongs(raw, 279, { uint32_t(lossless.size()) });
        t.addOffsets(ifd0, 330, { raw });
        const QByteArray file = t.build();
        const auto range = find(file);
        ASSERT_TRUE(range) << bigEndian;
        EXPECT_EQ(range->offset, t.offsetOf(bigBlob));
        EXPECT_EQ(range->length, uint64_t(big.size()));
    }
}

TEST(PreviewExtraction, EqualLengthsKeepTheFirstFound)
{
    const QByteArray j = syntheticJpeg(4000);
    TiffBuilder t;
    const auto ifd0 = t.addIfd();
    const auto ifd1 = t.addIfd();
    const auto second = t.addBlob(j);
    const auto first = t.addBlob(j);
    t.setNext(ifd0, ifd1);
    t.addOffsets(ifd0, 513, { first });
    t.addLongs(ifd0, 514, { uint32_t(j.size()) });
    t.addOffsets(ifd1, 513, { second });
    t.addLongs(ifd1, 514, { uint32_t(j.size()) });
    const QByteArray file = t.build();
    const auto range = find(file);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->offset, t.offsetOf(first));
}

TEST(PreviewExtraction, DeclaredLengthFromIfdsMeasuredFromScan)
{
    const QByteArray j = syntheticJpeg(3000);
    TiffBuilder t;
    const auto ifd0 = t.addIfd();
    const auto blob = t.addBlob(j + QByteArray(100, '\x11'));
    t.addOffsets(ifd0, 513, { blob });
    t.addLongs(ifd0, 514, { uint32_t(j.size() + 100) });
    const QByteArray file = t.build();
    const auto walked = find(file);
    ASSERT_TRUE(walked);
    EXPECT_EQ(walked->length, uint64_t(j.size() + 100));

    // The same bytes behind a BigTIFF header are not walked: only the scan applies.
    TiffBuilder big;
    big.setMagic(43);
    const auto bigIfd = big.addIfd();
    const auto bigBlob = big.addBlob(j + QByteArray(100, '\x11'));
    big.addOffsets(bigIfd, 513, { bigBlob });
    big.addLongs(bigIfd, 514, { uint32_t(j.size() + 100) });
    const auto scanned = find(big.build());
    ASSERT_TRUE(scanned);
    EXPECT_EQ(scanned->length, uint64_t(j.size()));
}

TEST(PreviewExtraction, CandidatesOutsideTheFileAreSkipped)
{
    const QByteArray small = syntheticJpeg(500);
    TiffBuilder t;
    const auto ifd0 = t.addIfd();
    const auto blob = t.addBlob(small + QByteArray(40, '\x22'));
    t.addOffsets(ifd0, 513, { blob });
    t.addLongs(ifd0, 514, { uint32_t(small.size() + 40) });
    // A bigger candidate that runs past the end, and one whose offset is past the end.
    t.addShorts(ifd0, 259, { 6 });
    t.addOffsets(ifd0, 273, { blob });
    t.addLongs(ifd0, 279, { 0xFFFFFF00u });
    const auto ifd1 = t.addIfd();
    t.setNext(ifd0, ifd1);
    t.addRawEntry(ifd1, 513, TiffBuilder::Long, 1, 0xFFFFFFF0u);
    t.addRawEntry(ifd1, 514, TiffBuilder::Long, 1, 0xFFFFFFFFu);
    const QByteArray file = t.build();
    const auto range = find(file);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->offset, t.offsetOf(blob));
    EXPECT_EQ(range->length, uint64_t(small.size() + 40)); // declared: it came from the walk
}

TEST(PreviewExtraction, IfdLoopsAndTheSixtyFourIfdLimit)
{
    const QByteArray j = syntheticJpeg(800);
    const uint32_t declared = uint32_t(j.size() + 16);
    // A chain of n IFDs; the candidate sits in IFD number `holder` (0-based).
    const auto chain = [&](int n, int holder, bool loop) {
        TiffBuilder t;
        std::vector<TiffBuilder::Ref> ifds;
        for (int i = 0; i < n; ++i)
            ifds.push_back(t.addIfd());
        const auto blob = t.addBlob(j + QByteArray(16, '\x33'));
        for (int i = 0; i + 1 < n; ++i)
            t.setNext(ifds[size_t(i)], ifds[size_t(i) + 1]);
        if (loop)
            t.setNext(ifds.back(), ifds.front());
        t.addOffsets(ifds[size_t(holder)], 513, { blob });
        t.addLongs(ifds[size_t(holder)], 514, { declared });
        return find(t.build());
    };
    const auto looped = chain(5, 4, true);
    ASSERT_TRUE(looped);
    EXPECT_EQ(looped->length, declared);

    const auto within = chain(70, 63, false);
    ASSERT_TRUE(within);
    EXPECT_EQ(within->length, declared);
    // IFD number 64 (the 65th) is never parsed: only the scan finds the stream, measured.
    const auto beyond = chain(70, 64, false);
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->length, uint64_t(j.size()));
}

TEST(PreviewExtraction, SubIfdEntriesFollowAtMostEightOffsets)
{
    const QByteArray j = syntheticJpeg(700);
    const uint32_t declared = uint32_t(j.size() + 8);
    const auto withHolder = [&](int holder) {
        TiffBuilder t;
        const auto ifd0 = t.addIfd();
        std::vector<TiffBuilder::Ref> subs;
        for (int i = 0; i < 12; ++i)
            subs.push_back(t.addIfd());
        const auto blob = t.addBlob(j + QByteArray(8, '\x44'));
        t.addOffsets(ifd0, 330, subs);
        t.addOffsets(subs[size_t(holder)], 513, { blob });
        t.addLongs(subs[size_t(holder)], 514, { declared });
        return find(t.build());
    };
    ASSERT_TRUE(withHolder(7));
    EXPECT_EQ(withHolder(7)->length, declared);
    ASSERT_TRUE(withHolder(8));
    EXPECT_EQ(withHolder(8)->length, uint64_t(j.size()));

    // SubIFD slots partly outside the file are passed over.
    TiffBuilder t;
    const auto ifd0 = t.addIfd();
    t.addRawEntry(ifd0, 330, TiffBuilder::Long, 8, 0xFFFFFFF8u);
    EXPECT_FALSE(find(t.build()));
}

TEST(PreviewExtraction, LosslessStripFallsBackToNextCandidate)
{
    const QByteArray lossless = syntheticJpeg(50000, 0xC3);
    const QByteArray thumb = syntheticJpeg(9000);
    TiffBuilder t;
    const auto ifd0 = t.addIfd();
    const auto l = t.addBlob(lossless);
    const auto th = t.addBlob(thumb);
    t.addShorts(ifd0, 259, { 7 });
    t.addOffsets(ifd0, 273, { l });
    t.addLongs(ifd0, 279, { uint32_t(lossless.size()) });
    t.addOffsets(ifd0, 513, { th });
    t.addLongs(ifd0, 514, { uint32_t(thumb.size()) });
    const auto range = find(t.build());
    ASSERT_TRUE(range);
    EXPECT_EQ(range->offset, t.offsetOf(th));
}

TEST(PreviewExtraction, MarkerScanLimitsAndBestOfSeveral)
{
    // Two valid streams back to back: the longer one wins.
    const QByteArray a = syntheticJpeg(100);
    const QByteArray b = syntheticJpeg(300);
    const QByteArray both = QByteArray("junk") + a + b;
    const auto range = scanForJpegMarkers(
        reinterpret_cast<const uint8_t *>(both.constData()), uint64_t(both.size()));
    ASSERT_TRUE(range);
    EXPECT_EQ(range->offset, uint64_t(4 + a.size()));
    EXPECT_EQ(range->length, uint64_t(b.size()));

    // After 64 start sequences the scan stops.
    QByteArray many;
    for (int i = 0; i < 64; ++i)
        many += QByteArray("\xFF\xD8\xFF\x00", 4);
    EXPECT_FALSE(find(many + a));
    EXPECT_TRUE(find(QByteArray("\xFF\xD8\xFF\x00", 4) + a));
}

TEST(PreviewExtraction, FlatInterfaceBufferAndErrors)
{
    QTemporaryDir dir;
    fq::test::DngSpec spec;
    spec.previewJpeg = fq::test::makeJpeg(160, 120);
    for (const auto placement :
        { fq::test::DngPreviewPlacement::Ifd0, fq::test::DngPreviewPlacement::SubIfd }) {
        spec.previewPlacement = placement;
        const QString path = dir.filePath(QStringLiteral("preview.dng"));
        ASSERT_TRUE(fq::test::writeDng(path, spec));
        uint64_t length = 0;
        uint8_t *bytes = rawbridge_extract_preview(QFile::encodeName(path).constData(), &length);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(length, uint64_t(spec.previewJpeg.size()));
        uint64_t header = 0;
        std::memcpy(&header, bytes - 8, 8);
        EXPECT_EQ(header, length);
        EXPECT_EQ(
            QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(length)), spec.previewJpeg);
        rawbridge_preview_free(bytes);

        // A null out_length still gives the preview.
        bytes = rawbridge_extract_preview(QFile::encodeName(path).constData(), nullptr);
        EXPECT_NE(bytes, nullptr);
        rawbridge_preview_free(bytes);
    }

    uint64_t untouched = 12345;
    EXPECT_EQ(rawbridge_extract_preview(nullptr, &untouched), nullptr);
    EXPECT_EQ(rawbridge_extract_preview("", &untouched), nullptr);
    EXPECT_EQ(rawbridge_extract_preview("/tmp/\xFF\xFE", &untouched), nullptr);
    EXPECT_EQ(rawbridge_extract_preview("/nonexistent.dng", &untouched), nullptr);
    QFile tiny(dir.filePath(QStringLiteral("tiny.bin")));
    ASSERT_TRUE(tiny.open(QIODevice::WriteOnly));
    tiny.write("\xFF\xD8\xFF", 3);
    tiny.close();
    EXPECT_EQ(rawbridge_extract_preview(QFile::encodeName(tiny.fileName()).constData(), &untouched),
        nullptr);
    // A raw without any preview.
    const QString bare = dir.filePath(QStringLiteral("bare.dng"));
    ASSERT_TRUE(fq::test::writeDng(bare, fq::test::DngSpec {}));
    EXPECT_EQ(rawbridge_extract_preview(QFile::encodeName(bare).constData(), &untouched), nullptr);
    EXPECT_EQ(untouched, 12345u);
    rawbridge_preview_free(nullptr);
}
