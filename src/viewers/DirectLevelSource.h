// A level source that reads the image file itself at the tier's size, on a worker pool. The
// window gives the viewer the source backed by the texture preloader and the level cache; this
// one serves the viewer's own host (the command-line switch) and the tests.
#pragma once

#include "viewers/FullscreenLoader.h"

namespace fq {

class DirectLevelSource : public FullscreenLevelSource
{
public:
    std::optional<QImage> preloaded(const QString &, int) override { return std::nullopt; }
    void setPriorityImage(const std::optional<QString> &) override { }
    bool shouldBypassCache(const QString &) override { return true; }
    bool isLevelValid(const QString &, int) override { return false; }
    void requestLevel(const QString &imageURL, int pixels, std::function<void(std::optional<QImage>)> completion) override;
    void generateLevels(const QString &, const QList<int> &, std::function<void()> completion) override { completion(); }
    // Turns the sidecar's orientation inside a "Rotate" transaction and posts
    // "ImageRotationChanged".
    void applyRotation(const QString &imageURL, int step,
        std::function<void(std::optional<int> orientation, QString error)> completion) override;

    // Decodes at most `pixels` on the long edge, oriented as the sidecar and the file say; none
    // for unreadable files and files above the pixel ceiling.
    static std::optional<QImage> decode(const QString &imageURL, int pixels);
};

} // namespace fq
