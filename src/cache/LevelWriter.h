// Encodes one level as HEIC (libheif with x265) under a hidden temporary name beside the level
// file and renames it into place, so a reader sees the old file or the whole new one.
#pragma once

#include "cache/CacheTypes.h"

#include <QtCore/QString>
#include <QtGui/QImage>

#include <functional>

namespace fq {

// The x265 settings of every level, chosen by measurement (bench/cache, BM_X265Settings): on a
// noisy photograph-like picture "ultrafast" encodes the 2048 level about three times faster than
// "veryfast" (whose output "faster" repeats), and quality 70 keeps luma SSIM at about 0.98 (2048)
// and 0.97 (256) where 60 drops to 0.967 at 2048. libheif's quality scale is its own (0-100).
// Settings over "ultrafast" (BM_X265Tuning) spend no less CPU at the same bytes and SSIM; only
// "min-cu-size=32" is cheaper (about a third), and it costs 8 % more bytes, so none is set.
struct LevelEncoding {
    const char *preset;
    int quality;
    // x265 settings over the preset's, "name=value" joined by commas; none when null.
    const char *x265Settings = nullptr;
};
inline constexpr LevelEncoding kLevelEncoding { "ultrafast", 70 };

// A level of at least this many pixels encoded while no other encode runs uses x265's thread pool
// of kThreadedEncodePools threads (an x265 "pools" value); every other encode runs on its caller's
// thread alone. Chosen by measurement (bench/cache, BM_X265Settings and fq_level).
inline constexpr int kThreadedEncodePixels = 2'000'000;
inline constexpr const char *kThreadedEncodePools = "4";

class LevelWriter
{
public:
    LevelWriter() = delete;

    // Deep images (more than 8 bits per channel) of the medium and large levels are written as
    // 10-bit; everything else, and every 10-bit refusal, as 8-bit. uprightMark stores EXIF
    // orientation 1 with the pixels.
    static Expected<void, CacheFailure> writeLevelFile(
        const QImage &image, const QString &levelPath, CacheResolution level, bool uprightMark);
    // ".<name>.tmp-XXXXXXXX" beside the level file (8 upper-case hex digits of a new UUID).
    static QString temporaryLevelURL(const QString &levelPath);
    // rename(2) over the level file; on failure the temporary goes and the error is
    // "rename di <name> fallito (errno N)" in the POSIX domain.
    static Expected<void, CacheFailure> moveLevelIntoPlace(
        const QString &temporaryPath, const QString &levelPath);
    // True when it wrote the 10-bit file; a refusal prints one line and answers false.
    static bool writeTenBitHEIF(const QImage &image, const QString &temporaryPath, CacheResolution level);

    // Plain encoders; an empty text on success, else the encoder's error.
    static QString encode8Bit(const QString &path, const QImage &image, bool uprightMark,
        LevelEncoding encoding = kLevelEncoding);
    static QString encode10Bit(
        const QString &path, const QImage &image, LevelEncoding encoding = kLevelEncoding);

    // x265's "pools" for an encode of that many pixels while encodesRunning encodes run, itself
    // included: "none" (the caller's thread only) unless it runs alone on a large level.
    static const char *x265Pools(qint64 pixels, int encodesRunning);

    // Tests: replaces the 10-bit encoder (answering its error text).
    static void setTenBitEncoderForTesting(
        std::function<QString(const QString &path, const QImage &image)> encoder);
    // Tests: replaces rename(2) (answering 0 or an errno).
    static void setRenameForTesting(std::function<int(const QString &from, const QString &to)> rename);
};

} // namespace fq
