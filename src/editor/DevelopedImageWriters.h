// Writers of developed images: a 16-bit LZW TIFF with its ICC profile (libtiff) and a 10-bit
// Rec. 2100 PQ HEIC with its nclx colour box (libheif with x265). Both write a hidden temporary in
// the destination's folder and rename it into place without replacing anything: a name taken
// meanwhile moves the file on to the next free name of the developed series
// (developedNameAfter), and a failed write leaves no file behind. Any thread.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace fq {

// width × height 16-bit RGBA values (rows top-down, no gaps; alpha is not written) as an RGB TIFF
// of 16 bits per sample, LZW-compressed, with icc as its profile. The path written, or none.
std::optional<QString> FQWriteTIFF16(const uint16_t *rgba16, int width, int height,
    const QByteArray &icc, const QString &destination);

// The same TIFF written while its pixels are still being developed: the strips whose rows are
// final compress on the worker pool and are written in order, so the file is nearly done when
// the last row is. Dropped unfinished, it removes what it wrote (after waiting for the strips in
// flight). The pixels must stay until then. One owner thread.
class FQTIFF16Writer
{
public:
    // Creates the hidden temporary and the TIFF's header; none when that fails.
    static std::unique_ptr<FQTIFF16Writer> open(const uint16_t *rgba16, int width, int height,
        const QByteArray &icc, const QString &destination);
    ~FQTIFF16Writer();

    // The top `rows` rows of the pixels are final.
    void rowsReady(int rows);
    // Writes what is left and publishes the file: the path written, or none.
    std::optional<QString> finish();

private:
    struct Impl;
    explicit FQTIFF16Writer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m;
};

// width × height 16-bit RGBA PQ codes (as FQHDREncodeLinearToPQ16 makes them) as a 10-bit HEIC
// tagged BT.2020 primaries, PQ transfer, BT.2020 non-constant-luminance matrix, full range. The
// path written, or none (with the line "[FQWriteHEIC10PQ] writeHEIF10 failed: …" logged).
std::optional<QString> FQWriteHEIC10PQ(
    const uint16_t *rgba16, int width, int height, const QString &destination);

// The lossy quality of developed HEIC files (libheif's 0 … 100 scale).
constexpr int kDevelopedHEICQuality = 90;

} // namespace fq
