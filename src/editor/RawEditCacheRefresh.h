// Keeping an image's cached levels in step after an editor window wrote its sidecar: an image
// whose original is reachable is invalidated so the cache develops it again; an image on a missing
// disk gets the editor's own render as its levels, since nothing else can develop it.
#pragma once

#include "editor/RawEditSidecarWriter.h"
#include "editor/RawEditWindowServices.h"

#include <QtCore/QString>
#include <QtGui/QImage>

namespace fq {

// Main queue, after a write that succeeded. The program's own editor leaves images on a missing
// disk to the offline store; its twin always invalidates.
void refreshCacheAfterSidecarWrite(
    RawEditWindowKind kind, const QString &imageURL, const RawEditWindowServices &services);

// On the window kind's sidecar queue, after the write it follows. The render becomes the image's
// levels, keyed by the XMP as it reads now, only when that write kept the sidecar in step with
// the editor (written, or a neutral state that needed no sidecar): levels never show an edit the
// sidecar lacks. Then the shadow forgets its served state and "CacheInvalidated" is posted on the
// main queue.
void storeOfflineEditorRender(const QImage &render, const QString &imageURL,
    const RawEditWriteOutcome &write, const RawEditWindowServices &services);

} // namespace fq
