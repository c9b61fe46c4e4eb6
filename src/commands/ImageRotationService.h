// Turns an image file itself by a quarter turn of the picture as shown and puts the result in
// place of the file: a JPEG never by encoding it again (in the DCT domain wherever its size
// allows and nothing follows its picture, elsewhere through its EXIF orientation), other formats
// by decoding, permuting the pixels and encoding in the file's own format, the metadata copied
// through. The sidecar is written only when it holds an orientation and the turn went into the
// EXIF orientation: its value takes the same turn, in one step with the file's.
#pragma once

#include "commands/PathLocks.h"
#include "platform/Expected.h"

#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <mutex>

class QImage;

namespace fq {

enum class TurnStep;

class ImageRotationService
{
public:
    enum class RotationError { cannotReadImage, cannotCreateImage, cannotWriteImage, unsupportedFormat, cannotReplaceOriginal };
    enum class Direction { clockwise, counterclockwise };

    // Images above this many pixels are refused before anything is allocated.
    static constexpr qint64 pixelCeiling = qint64(1) << 28;

    static ImageRotationService &shared();
    virtual ~ImageRotationService() = default;

    // Blocks the caller for the whole decode, turn, encode and replace. Posts
    // "ImageRotationRequested" (main queue) before, the opposite turn when it fails, and
    // "ImageRotationChanged" on the calling thread after the file was replaced. Thread-safe:
    // turns of one file from several threads or processes run one after another, so each builds on
    // the last, and a rename of the file waits for the turn; turns of different files run side by
    // side. A link is followed to the file it leads to, which is turned; a file with further hard
    // links has its new bytes written into it, so that they stay one file.
    virtual Expected<void, RotationError> rotate(const QString &imageURL, Direction direction);

    // Drops the image's cached levels once its pixels changed; the application sets it.
    void setInvalidateLevels(std::function<void(const QString &imageURL)> invalidate)
    {
        m_invalidateLevels = std::move(invalidate);
    }

    // Replaces the call that flushes the written staging file to disk before it is renamed over
    // the image (fsync); answering false fails the rotation.
    void setFlushForTesting(std::function<bool(int fd)> flush) { m_flush = std::move(flush); }
    // Called at each step of a turn that writes a journal (TurnJournal.h).
    void setStepHookForTesting(std::function<void(TurnStep)> reached) { m_stepHook = std::move(reached); }

    // The start of the staging files' paths beside the image (its name shortened to leave room):
    // each turn adds six characters.
    static QString stagingPrefix(const QString &imageURL);
    // `turns` clockwise quarter turns (any sign) by permuting pixel positions.
    static QImage rotatedImage(const QImage &image, int turns);

private:
    // Removes the staging copies that turns killed mid-write left in the folder, once per folder.
    void sweepStagingOnce(const QString &folder);

    std::function<void(const QString &)> m_invalidateLevels;
    std::mutex m_sweptLock;
    QSet<QString> m_sweptFolders; // guarded by m_sweptLock
    std::function<bool(int fd)> m_flush;
    std::function<void(TurnStep)> m_stepHook;
    PathLocks m_fileLocks;
};

} // namespace fq
