// The 2048-pixel level of one photograph, as a process of its own: what the process comparison
// with vipsthumbnail runs. Usage: fq_level FILE CACHE-FOLDER (the level cache is made there
// afresh; exit status 0 when the level was written), or fq_level --write-fixture FILE (a 24 MP
// photograph-like JPEG).
#include "PhotoLike.h"

#include "cache/MultiResolutionCache.h"

#include <QtCore/QDir>
#include <QtCore/QCoreApplication>

int main(int argc, char **argv)
{
    // Making a level needs no display, so no GUI application is started for it.
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString first = QString::fromLocal8Bit(argv[1]);
    const QString second = QString::fromLocal8Bit(argv[2]);
    if (first == QStringLiteral("--write-fixture"))
        return fq::bench::photoLike(6000, 4000, 1).save(second, "JPEG", 90) ? 0 : 1;
    const QString root = second + QStringLiteral("/Fenquill");
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    const auto cache = fq::MultiResolutionCache::create(root);
    const auto levels = cache->generateMissingLevels(
        first, { fq::CacheResolution::Large }, fq::XMPTransformState::neutral);
    return levels ? 0 : 1;
}
