/*
 * Serves folder mosaics from PNG files through two main-thread memories: decoded images, and
 * folders found to have none. store() copies a file on the caller's queue, then clears both
 * memories for that folder on the main queue, so the next image() goes back to disk.
 */
#include "sharing/FolderThumbMirror.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/AtomicFileCopy.h"
#include "platform/files/FilePath.h"
#include "platform/paths/AppPaths.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QPointer>
#include <QtGui/QImageReader>

namespace fq {

FolderThumbMirror &FolderThumbMirror::shared()
{
    // Never destroyed: stores queued for the main thread may still arrive while the program exits.
    static auto *instance = new FolderThumbMirror(path::appending(AppPaths::applicationSupport(), QStringLiteral("FolderThumbMirror")));
    return *instance;
}

FolderThumbMirror::FolderThumbMirror(QString folder)
    : m_folder(std::move(folder))
{ }

QString FolderThumbMirror::fileURL(const QUuid &folderID) const
{
    return path::appending(m_folder, folderID.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".png"));
}

std::optional<QImage> FolderThumbMirror::image(const QUuid &folderID)
{
    if (const auto cached = m_cache.constFind(folderID); cached != m_cache.constEnd())
        return *cached;
    if (m_missing.contains(folderID))
        return std::nullopt;
    // size() asks for the dimensions before any pixels are decoded, so an oversized picture is
    // turned down cheaply; 10,000 × 10,000 is exactly the limit and still loads. The product is
    // taken in qint64, as an int could overflow.
    QImageReader reader(fileURL(folderID), "png");
    const QSize size = reader.size();
    QImage loaded;
    if (size.isValid() && qint64(size.width()) * size.height() <= maximumPixels)
        loaded = reader.read();
    if (loaded.isNull()) {
        // An unreadable or oversized file is remembered as missing too.
        m_missing.insert(folderID);
        return std::nullopt;
    }
    m_cache.insert(folderID, loaded);
    return loaded;
}

void FolderThumbMirror::store(const QString &receivedFile, const QUuid &folderID)
{
    const auto fail = [&](const QString &why) {
        BufferedLogger::shared().log(QStringLiteral("🤝 Condivise: mosaico di %1 non posato — %2")
                                         .arg(folderID.toString(QUuid::WithoutBraces).toUpper(), why));
    };
    if (const auto failure = copyItemAtomically(receivedFile, fileURL(folderID)))
        return fail(*failure);
    // Queued only once the new file is in place: cleared earlier, the memories could fill again
    // from the old one. A mirror destroyed meanwhile is skipped.
    DispatchQueue::main().async([mirror = QPointer(this), folderID] {
        if (!mirror)
            return;
        mirror->m_cache.remove(folderID);
        mirror->m_missing.remove(folderID);
        ++mirror->m_version;
        emit mirror->versionChanged();
    });
}

} // namespace fq
