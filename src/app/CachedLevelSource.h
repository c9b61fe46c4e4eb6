// The full-screen viewer's levels as the application has them: the texture preloader's 512 px
// pictures in memory and the level cache's 1024 and 2048 px files, read through their public
// read API only. Rotation goes through the level cache, which turns its stored levels too; an
// unreadable image shows the level cache's placeholder tile.
#pragma once

#include "viewers/FullscreenLoader.h"

namespace fq {

class MultiResolutionCache;
class TexturePreloader;

class CachedLevelSource final : public FullscreenLevelSource
{
public:
    CachedLevelSource(MultiResolutionCache &cache, TexturePreloader &preloader);

    std::optional<QImage> preloaded(const QString &imageURL, int pixels) override;
    void setPriorityImage(const std::optional<QString> &imageURL) override;
    bool shouldBypassCache(const QString &imageURL) override;
    bool isLevelValid(const QString &imageURL, int pixels) override;
    void requestLevel(const QString &imageURL, int pixels, std::function<void(std::optional<QImage>)> completion) override;
    void generateLevels(const QString &imageURL, const QList<int> &pixels, std::function<void()> completion) override;
    void applyRotation(const QString &imageURL, int step,
        std::function<void(std::optional<int> orientation, QString error)> completion) override;
    QImage placeholder(const QString &imageURL, int pixels) override;

private:
    MultiResolutionCache &m_cache;
    TexturePreloader &m_preloader;
};

} // namespace fq
