// What the raw editor windows call outside the editor: the offline-disk shadow, the level cache,
// the browsing model and the browser's notices. The application fills the slots at launch
// (src/app); tests fill them with fakes. An empty slot is skipped: the window then behaves as if
// the service had nothing to say (no disk is missing, no cached render, no browser list).
#pragma once

#include "platform/hooks/HookSlots.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QImage>

#include <functional>
#include <optional>

namespace fq {

struct XMPTransformState;

struct RawEditWindowServices {
    // The buffered program log.
    std::function<void(const QString &message)> log;
    // Offline disks: whether the standardised path lies on a disk that is missing; forgetting the
    // sidecar state served for an image after the editor wrote it.
    std::function<bool(const QString &path)> isOnMissingDisk;
    std::function<void(const QString &imageURL)> forgetServedState;
    // The level cache: the largest neutral level with its validity record; invalidation after a
    // develop change; adopting an editor render as the image's levels.
    std::function<std::optional<QString>(const QString &imageURL)> bestCachedLevelURL;
    std::function<void(const QString &imageURL)> invalidateDevelopChange;
    std::function<void(const QImage &render, const QString &imageURL, const XMPTransformState &state)>
        storeEditorRender;
    // The browsing model: the images the grid shows (filtered and sorted), every image of the open
    // folder, and moving the browser's selection.
    std::function<QStringList()> filteredImageURLs;
    std::function<QStringList()> allImageURLs;
    std::function<void(const QString &imageURL)> selectImage;
    // The browser's notices before an image opens: the vector-document alert (true: shown, do
    // not open) and the once-per-folder notice of shared previews.
    std::function<bool(const QString &imageURL)> alertIfVectorDocument;
    std::function<void(const QString &imageURL)> showSharedFolderPreviewNotice;

    HookSlots hookSlots() const;

    void logLine(const QString &message) const
    {
        if (log)
            log(message);
    }
    bool onMissingDisk(const QString &imageURL) const;

    // The services every editor window uses; main thread. The application installs them once.
    static const RawEditWindowServices &shared();
    static void install(RawEditWindowServices services);
};

} // namespace fq
