// Fixtures of the export tests: generated rasters, snapshots with neutral develop values, folder
// listings and a file-size limit that makes every write past it fail.
#pragma once

#include "editor/FQDevelopSnapshot.h"

#include "develop/core/DevelopInputs.h"
#include "develop/core/HalfFloat.h"

#include <QtCore/QDir>
#include <QtCore/QStringList>

#include <csignal>
#include <cstdint>
#include <sys/resource.h>

namespace fq::test {

// Every slider at its neutral value.
inline FQAdjustValues neutralAdjust()
{
    FQAdjustValues values;
    for (std::size_t i = 0; i < FQDevelopSliders.size(); ++i)
        values.adjust[i] = FQDevelopSliders[i].defaultValue;
    return values;
}

// A raster whose every pixel differs from its neighbours: any shift between bands shows.
inline FQImage positionRaster(int width, int height)
{
    auto image = HalfImage::create(width, height);
    for (int y = 0; y < height; ++y) {
        uint16_t *row = image->mutableRow(y);
        for (int x = 0; x < width; ++x) {
            uint16_t *p = row + std::size_t(x) * 4;
            p[0] = FQFloatToHalf(0.02f + 0.9f * float(x) / float(width));
            p[1] = FQFloatToHalf(0.02f + 0.9f * float(y) / float(height));
            p[2] = FQFloatToHalf(0.05f + 0.4f * float((x * 7 + y * 13) % 17) / 17.0f);
            p[3] = kHalfOne;
        }
    }
    return image;
}

// A snapshot of raster with neutral values and no plug-in.
inline FQDevelopSnapshot snapshotOf(FQImage raster, const QString &path = {})
{
    FQDevelopSnapshot snapshot;
    snapshot.raster = std::move(raster);
    snapshot.path = path;
    snapshot.effect = FQSharedDevelopEffect();
    snapshot.adjust = neutralAdjust();
    snapshot.preserveHighlights = false;
    return snapshot;
}

// Every entry of a folder, hidden ones included, sorted.
inline QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// While it lives, no file of this process grows past `bytes`: a write beyond fails with EFBIG.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit &) = delete;
    ScopedFileSizeLimit &operator=(const ScopedFileSizeLimit &) = delete;

private:
    rlimit m_saved {};
    void (*m_handler)(int) = SIG_DFL;
};

} // namespace fq::test
