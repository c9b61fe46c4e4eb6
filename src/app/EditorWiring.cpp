// The raw editor windows' wiring; see EditorWiring.h.
#include "app/EditorWiring.h"

#include "browser/FolderManager.h"
#include "browser/SelectionManager.h"
#include "cache/MultiResolutionCache.h"
#include "cache/VectorDocumentRenderer.h"
#include "editor/RawEditViewAdapter.h"
#include "editor/RawEditWindowController.h"
#include "feedbackwindows/ZUNOFeedbackChatButton.h"
#include "ofxwindows/FQOFXParamsPalette.h"
#include "originals/OfflineDiskShadow.h"
#include "sidebar/ReadOnlyAlerts.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QPointer>

namespace fq {

namespace {

// The parameter palette of the plug-in host's windows, as an editor window keeps it.
class ParamsPalette final : public RawEditPluginPalette
{
public:
    // `palette` stays owned by itself; this object only follows it, and keeps the identifier so
    // that pluginIdentifier() still answers after the palette is gone.
    ParamsPalette(FQOFXParamsPalette *palette, QString identifier)
        : m_palette(palette)
        , m_identifier(std::move(identifier))
    {
    }
    QString pluginIdentifier() const override { return m_identifier; }
    void applyValues(const QVariantMap &values) override
    {
        // The palette can be closed by the user while the editor still holds this object. The
        // pointer is null from then on, and the call does nothing.
        if (m_palette)
            m_palette->applyValues(values);
    }
    void bringToFront() override
    {
        if (m_palette)
            m_palette->bringToFront();
    }
    // The palette reports what is pending, calls onClosed and deletes itself.
    void close() override
    {
        if (m_palette)
            m_palette->close();
    }

private:
    // Clears itself when the palette is deleted. A plain pointer would dangle after close(), since
    // the editor's shared pointer keeps this wrapper alive longer than the widget.
    QPointer<FQOFXParamsPalette> m_palette;
    QString m_identifier;
};

// Opens the palette widget and hands the editor a wrapper around it, so the editor shares
// ownership of the wrapper but not of the widget.
std::shared_ptr<RawEditPluginPalette> openParamsPalette(const QString &identifier, const QString &label,
    const QVariantMap &values, RawEditPluginPaletteCallbacks callbacks, QWidget *window)
{
    // Only onChanged and onClosed are moved out here; the other two callbacks are separate members
    // and still intact for the setters below.
    FQOFXParamsPalette *palette = FQOFXParamsPalette::open(
        identifier, label, values, std::move(callbacks.onChanged), std::move(callbacks.onClosed), window);
    // The editor gets a null pointer when no palette opens, not a wrapper whose calls would all do
    // nothing.
    if (!palette)
        return nullptr;
    palette->setSnapshotRequest(std::move(callbacks.onRequestSnapshot));
    palette->setPresetNameRequest(std::move(callbacks.onRequestPresetName));
    return std::make_shared<ParamsPalette>(palette, identifier);
}

// Fills the table with functions that capture nothing and look up the shared object when they are
// called. Building the table therefore reads no folder, cache or selection state, and each call
// sees the state of that moment.
RawEditWindowServices editorServices()
{
    RawEditWindowServices services;
    services.log = [](const QString &line) { BufferedLogger::shared().log(line); };
    services.isOnMissingDisk = [](const QString &path) { return OfflineDiskShadow::shared().isOnMissingDisk(path); };
    services.forgetServedState = [](const QString &image) { OfflineDiskShadow::shared().forgetServedState(image); };
    services.bestCachedLevelURL = [](const QString &image) { return MultiResolutionCache::shared().bestCachedLevelURL(image); };
    services.invalidateDevelopChange = [](const QString &image) {
        MultiResolutionCache::shared().invalidateCache(image, /*developChange=*/true);
    };
    services.storeEditorRender = [](const QImage &render, const QString &image, const XMPTransformState &state) {
        MultiResolutionCache::shared().storeEditorRender(render, image, state);
    };
    // Keeps the order of the filtered items and leaves out those that are not images: for a
    // folder, a.jpg and b.jpg the list is a.jpg, b.jpg. allImageURLs below reads the model's image
    // list instead, which the filter call plays no part in.
    services.filteredImageURLs = [] {
        QStringList images;
        for (const BrowserItem &item : FolderManager::shared().filteredItems()) {
            if (item.isImage())
                images.append(item.url());
        }
        return images;
    };
    services.allImageURLs = [] {
        QStringList images;
        for (const ImageFile &image : FolderManager::shared().allImages())
            images.append(image.url);
        return images;
    };
    services.selectImage = [](const QString &image) { SelectionManager::shared().selectImage(image); };
    services.alertIfVectorDocument = [](const QString &image) { return alertIfVectorDocument(image); };
    services.showSharedFolderPreviewNotice = [](const QString &image) { showSharedPreviewNotice(image); };
    return services;
}

} // namespace

// Must run before the first editor is opened through openRawEditor() or openPlatformEditor(), so
// that the window finds its services and parts installed.
void installEditorWiring(QWidget *browserWindow)
{
    RawEditWindowServices::install(editorServices());
    RawEditWindowParts parts;
    parts.makeView = &makeRawEditWindowView;
    parts.makePluginPalette = &openParamsPalette;
    parts.makeFeedbackButton = []() -> QWidget * { return new ZUNOFeedbackChatButton(/*movable=*/false); };
    // The installed parts can outlive the browser window. The captured QPointer then yields null
    // instead of a dangling address.
    parts.browserWindow = [browser = QPointer<QWidget>(browserWindow)]() -> QWidget * { return browser; };
    RawEditWindowParts::install(std::move(parts));
}

void openRawEditor(const QString &imageURL)
{
    RawEditWindowController::open(imageURL);
}

void openPlatformEditor(const QString &imageURL)
{
    PlatformRawEditWindowController::open(imageURL);
}

} // namespace fq
