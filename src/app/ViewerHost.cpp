// The viewers' own window; see ViewerHost.h.
#include "app/ViewerHost.h"

#include "app/CacheWiring.h"
#include "app/CachedLevelSource.h"
#include "cache/MultiResolutionCache.h"
#include "commands/ImageRotationService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "thumbnails/TexturePreloader.h"
#include "viewers/ImageGLView.h"
#include "viewers/ZoomableProgressiveImageView.h"

#include <QtCore/QFileInfo>
#include <QtWidgets/QWidget>

namespace fq {

std::unique_ptr<QWidget> makeViewerHost(ViewerHostKind kind, const QString &file, QString *error)
{
    const QString path = path::standardized(QFileInfo(file).absoluteFilePath());
    if (!QFileInfo(path).isFile()) {
        *error = QStringLiteral("No such file: %1").arg(file);
        return nullptr;
    }
    const QString name = QFileInfo(path).fileName();
    if (kind == ViewerHostKind::tiled) {
        const std::optional<ImageDocument> document = ImageDocument::forFile(path);
        if (!document) {
            *error = QStringLiteral("Not an image Fenquill can read: %1").arg(file);
            return nullptr;
        }
        // This window has no level cache: a file turned by the viewer is announced as the cache
        // would announce it, so that the viewer reloads it.
        ImageRotationService::shared().setInvalidateLevels([](const QString &imageURL) {
            DispatchQueue::main().async([imageURL] {
                NotificationCenter::defaultCenter().post(
                    notification::CacheInvalidated, nullptr, { { QString(userInfoKey::imageURL), imageURL } });
            });
        });
        auto view = std::make_unique<ImageGLView>(*document);
        view->setWindowTitle(QStringLiteral("%1 — Fenquill").arg(name));
        view->resize(1200, 800);
        return view;
    }
    // The levels come from the level cache, made on demand, as in the browser.
    installSharedCacheWiring();
    auto view = std::make_unique<ZoomableProgressiveImageView>(
        std::make_shared<CachedLevelSource>(MultiResolutionCache::shared(), TexturePreloader::shared()), nullptr);
    // A double click switches between the fit and one level pixel per point.
    ZoomableProgressiveImageView *shown = view.get();
    view->coordinator().onDoubleClick = [shown] {
        if (!shown->isFitting()) {
            shown->fitToView();
            return;
        }
        shown->resetTransform();
        shown->zoomBy(1.0);
    };
    view->setImageURL(path);
    view->setWindowTitle(QStringLiteral("%1 — Fenquill").arg(name));
    view->resize(1200, 800);
    return view;
}

} // namespace fq
