// Test fixtures for camera raw files: a small hand-written TIFF writer (with the means to build
// deliberately broken structures) and, on top of it, a DNG writer whose files LibRaw 0.20 opens.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fq::test {

// Builds a classic TIFF file from directories (IFDs) and data blobs that refer to each other.
// Items are laid out in creation order after the 8-byte header; offsets are resolved at build().
class TiffBuilder
{
public:
    using Ref = int;
    enum Type : uint16_t {
        Byte = 1,
        Ascii = 2,
        Short = 3,
        Long = 4,
        Rational = 5,
        Undefined = 7,
        SRational = 10,
    };

    explicit TiffBuilder(bool bigEndian = false);

    Ref addIfd();
    Ref addBlob(QByteArray bytes);

    // The first IFD defaults to the first one created.
    void setFirstIfd(Ref ifd);
    void setFirstIfdOffset(uint32_t rawOffset);
    void setNext(Ref ifd, Ref next);
    void setNextOffset(Ref ifd, uint32_t rawOffset);
    // 42 for TIFF; other values (43 = BigTIFF) make deliberately foreign headers.
    void setMagic(uint16_t magic) { m_magic = magic; }

    void addShorts(Ref ifd, uint16_t tag, const std::vector<uint16_t> &values);
    void addLongs(Ref ifd, uint16_t tag, const std::vector<uint32_t> &values);
    void addAscii(Ref ifd, uint16_t tag, const std::string &text);
    void addBytes(Ref ifd, uint16_t tag, Type type, const QByteArray &bytes);
    void addRationals(
        Ref ifd, uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>> &values);
    void addSRationals(
        Ref ifd, uint16_t tag, const std::vector<std::pair<int32_t, int32_t>> &values);
    // LONG entry (or array) holding the file offsets of other items, each plus adjust.
    void addOffsets(Ref ifd, uint16_t tag, const std::vector<Ref> &targets, int64_t adjust = 0);
    // An entry written exactly as given, the value field included, whatever the count says.
    void addRawEntry(Ref ifd, uint16_t tag, uint16_t type, uint32_t count, uint32_t value);

    QByteArray build();
    // File offset of an item; valid after build().
    uint32_t offsetOf(Ref item) const;

    // Byte-order helpers for hand-made blobs.
    QByteArray u16(uint16_t v) const;
    QByteArray u32(uint32_t v) const;

private:
    struct Entry {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        QByteArray data; // encoded values
        std::vector<Ref> targets; // offsets to resolve
        int64_t adjust = 0;
        bool raw = false;
        uint32_t rawValue = 0;
    };
    struct Item {
        bool isIfd = false;
        QByteArray blob;
        std::vector<Entry> entries;
        std::optional<Ref> next;
        std::optional<uint32_t> nextRaw;
        uint32_t offset = 0;
    };

    void addEntry(Ref ifd, Entry entry);
    uint32_t itemSize(const Item &item) const;

    bool m_bigEndian;
    uint16_t m_magic = 42;
    std::optional<Ref> m_first;
    std::optional<uint32_t> m_firstRaw;
    std::vector<Item> m_items;
};

struct DngRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct DngExif {
    std::string make = "Fenquill";
    std::string model = "Test Camera";
    std::optional<uint16_t> isoSpeedRatings = 200;
    std::optional<uint32_t> isoSpeed;
    std::optional<uint32_t> recommendedExposureIndex;
    std::optional<std::pair<uint32_t, uint32_t>> exposureTime = std::make_pair(1u, 125u);
    std::optional<std::pair<uint32_t, uint32_t>> fNumber = std::make_pair(28u, 10u);
    std::optional<std::pair<uint32_t, uint32_t>> apertureValue;
    std::optional<std::pair<uint32_t, uint32_t>> focalLength = std::make_pair(50u, 1u);
    std::string dateTimeOriginal = "2024:05:17 10:30:00";
    std::string dateTime = "2024:05:17 10:30:00";
};

enum class DngLayout {
    Bayer, // 2x2 colour filter pattern
    XTrans, // 6x6 colour filter pattern
    LinearRaw, // three samples per pixel
    Monochrome, // one linear sample per pixel
};

enum class DngCompression {
    None, // one uncompressed strip
    LosslessJpeg, // lossless JPEG tiles (one-sample layouts only), as cameras write them
};

enum class DngPreviewPlacement {
    None,
    Ifd0, // IFD0 is the JPEG preview, the raw image sits in its SubIFD (the usual DNG layout)
    SubIfd, // IFD0 is the raw image, the preview sits in its SubIFD
};

// The XYZ-to-camera matrix of a camera that sees linear sRGB: with it the camera colours equal
// the scene's sRGB values.
std::array<double, 9> srgbCameraMatrix();

struct DngSpec {
    DngLayout layout = DngLayout::Bayer;
    int width = 64; // sensor pixels written; LibRaw refuses sides under 22 pixels
    int height = 48;
    std::string cfaPattern
        = "RGGB"; // 4 letters, or 36 for XTrans (row by row), from the active area
    uint32_t blackLevel = 0;
    uint32_t whiteLevel = 65535;
    std::optional<DngRect> activeArea;
    std::optional<DngRect> defaultCrop; // relative to the active area, as DNG defines it
    std::optional<std::array<double, 9>> colorMatrix1 = srgbCameraMatrix();
    uint16_t illuminant1 = 21;
    std::optional<std::array<double, 9>> colorMatrix2;
    uint16_t illuminant2 = 17;
    std::optional<std::array<double, 3>> asShotNeutral;
    std::optional<uint16_t> orientation;
    bool withExif = true;
    DngExif exif;
    QByteArray previewJpeg;
    DngPreviewPlacement previewPlacement = DngPreviewPlacement::None;
    bool bigEndian = false;
    DngCompression compression = DngCompression::None;
    int tileWidth = 0; // lossless JPEG tile size; 0 = the whole image
    int tileHeight = 0;
    // Scene value at a sensor pixel for colour channel 0 (R), 1 (G) or 2 (B), relative to the
    // white level (1.0 = white); values are clipped to the 16-bit range when written.
    std::function<double(int x, int y, int channel)> scene;
    // When not empty, written as the samples instead of the scene (width * height * samples).
    std::vector<uint16_t> samples;
};

QByteArray buildDng(const DngSpec &spec);
// Bytes the raw image data occupies at the end of buildDng's file when it has no preview (the
// tiles' data for lossless JPEG): cutting into them gives a truncated copy with whole directories.
qsizetype dngImageDataSize(const DngSpec &spec);
bool writeDng(const QString &path, const DngSpec &spec);

// A baseline JPEG of deterministic noisy content (so its size grows with its pixel count).
QByteArray makeJpeg(int width, int height, int quality = 90, uint32_t seed = 1);

} // namespace fq::test
