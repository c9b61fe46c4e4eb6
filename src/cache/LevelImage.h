// A cached level as it travels to the grid and the viewers: a shared, immutable handle that knows
// its level file and decodes it on first pixel access, on the thread that asks.
#pragma once

#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <memory>

namespace fq {

// Copies share one decode. A null handle stands for "no image". Any thread; image() blocks the
// first caller for the decode and answers the same pixels to every later one. Never call image()
// on the GUI thread: decode on a worker and hand the QImage over.
class LevelImage
{
public:
    LevelImage() = default;
    // A handle on a level file; nothing is read yet.
    static LevelImage fromFile(const QString &levelPath);
    // A handle on pixels already decoded (a source shown without levels).
    static LevelImage fromImage(const QImage &image);

    bool isNull() const { return !m_state; }
    explicit operator bool() const { return !isNull(); }

    // The level file's path; empty for decoded pixels.
    QString filePath() const;
    // The pixels (sRGB, upright); a null QImage when the file does not decode.
    QImage image() const;
    // Whether the pixels were decoded already.
    bool isDecoded() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace fq
