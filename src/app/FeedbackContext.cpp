/*
 * Builds the JSON that tells a feedback report what the browser shows, and registers a provider
 * for it. The provider keeps no snapshot: each call reads the shared folder and selection models
 * again, so a report describes the browser at the moment it is asked for. A folder, selected image
 * or image size that is absent leaves its key out.
 */
#include "app/FeedbackContext.h"

#include "browser/FolderManager.h"
#include "browser/SelectionManager.h"
#include "feedback/FeedbackReport.h"
#include "platform/defaults/Defaults.h"
#include "platform/files/FilePath.h"

#include <QtCore/QFileInfo>

namespace fq {

QJsonObject browserFeedbackContext(const FolderManager &folders, const SelectionManager &selection)
{
    QJsonObject browser { { QStringLiteral("items"), folders.filteredItems().size() },
        { QStringLiteral("subfolders"), folders.includeSubfolders() },
        { QStringLiteral("thumbnail_size"), Defaults::shared().real(QStringLiteral("thumbnailSize")) } };
    // Only the folder's own name goes in, not the path that leads to it.
    if (const std::optional<QString> folder = folders.currentDirectory())
        browser.insert(QStringLiteral("folder"), path::lastComponent(*folder));
    if (const std::optional<ImageFile> image = selection.selectedImage()) {
        QJsonObject selected { { QStringLiteral("name"), image->name() },
            { QStringLiteral("ext"), QFileInfo(image->url).suffix().toLower() },
            { QStringLiteral("xmp"), image->hasXMPSidecar } };
        // An empty size counts as unknown. The fractions are cut off, so 6000.0 by 4000.0 reads
        // 6000x4000.
        if (image->cachedSize && !image->cachedSize->isEmpty())
            selected.insert(QStringLiteral("size"),
                QStringLiteral("%1x%2").arg(int(image->cachedSize->width())).arg(int(image->cachedSize->height())));
        browser.insert(QStringLiteral("selected"), selected);
    }
    return browser;
}

void installBrowserFeedbackContext()
{
    feedbackReport::browserContextProvider.set(
        [] { return browserFeedbackContext(FolderManager::shared(), SelectionManager::shared()); });
}

} // namespace fq
