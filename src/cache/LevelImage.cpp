// The lazy level handle; see LevelImage.h.
#include "cache/LevelImage.h"

#include "cache/ImageIODecoder.h"

#include <atomic>
#include <mutex>

namespace fq {

// Shared by all copies of a handle. The image is written once and read only after call_once has
// returned, so it needs no lock; decoded is atomic because isDecoded() looks without waiting.
struct LevelImage::State {
    QString path;
    std::once_flag once;
    QImage image;
    std::atomic<bool> decoded { false };
};

LevelImage LevelImage::fromFile(const QString &levelPath)
{
    LevelImage handle;
    handle.m_state = std::make_shared<State>();
    handle.m_state->path = levelPath;
    return handle;
}

LevelImage LevelImage::fromImage(const QImage &image)
{
    if (image.isNull())
        return {};
    LevelImage handle;
    handle.m_state = std::make_shared<State>();
    handle.m_state->image = image;
    // Uses up the flag, so that image() does not run the file decode and overwrite these pixels.
    std::call_once(handle.m_state->once, [] {});
    handle.m_state->decoded = true;
    return handle;
}

QString LevelImage::filePath() const
{
    return m_state ? m_state->path : QString();
}

QImage LevelImage::image() const
{
    if (!m_state)
        return {};
    std::call_once(m_state->once, [state = m_state.get()] {
        state->image = ImageIODecoder::decodeLevelFile(state->path);
        // Set after a failed decode too: the null image stays and the file is not tried again.
        state->decoded = true;
    });
    return m_state->image;
}

bool LevelImage::isDecoded() const
{
    if (!m_state)
        return false;
    return m_state->decoded.load();
}

} // namespace fq
