// The selection; see SelectionManager.h.
#include "browser/SelectionManager.h"

#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "utils/ConsoleLine.h"

#include <QtCore/QFileInfo>

#include <cstdio>

namespace fq {

namespace {

} // namespace

// Holds one selected image and one selected folder, mirrors both in the defaults, and keeps a
// multiple selection in memory beside them. The constructor restores the stored paths; from then
// on the select and clear methods update the members and the stored keys first and emit
// selectionChanged last, so a receiver reads the finished state. Whether an image is listed is
// asked of a source owned elsewhere, which may be absent, and then lookups find nothing. A file
// not listed yet is selected by a poll on the main queue that ends on success, at its deadline or
// when a newer reveal takes over.
SelectionManager &SelectionManager::shared()
{
    static SelectionManager *manager = new SelectionManager;
    return *manager;
}

SelectionManager::SelectionManager(QObject *parent)
    : SelectionManager(Defaults::shared(), parent)
{ }

SelectionManager::SelectionManager(Defaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // Emits no signal: nothing can be connected during construction, so users read the restored
    // state through the getters.
    restoreSelection();
}

void SelectionManager::setImageSource(SelectionImageSource *source, QObject *lifetime)
{
    m_source = source;
    m_sourceLifetime = lifetime;
}

const QList<ImageFile> *SelectionManager::sourceImages() const
{
    if (!m_source || !m_sourceLifetime)
        return nullptr;
    // Points into the source's own list; use it at once and don't keep it across a change of the
    // listing.
    return &m_source->allImages();
}

void SelectionManager::setMultiSelectedImageURLs(const QStringList &urls)
{
    m_multiSelectedImageURLs = urls;
    Q_EMIT selectionChanged();
}

void SelectionManager::persist(const std::optional<QString> &url, const QString &key)
{
    // No selection is stored as a missing key, which restoreSelection reads back as empty text.
    if (!url)
        m_defaults.remove(key);
    else
        m_defaults.setValue(key, *url);
}

void SelectionManager::selectImage(const std::optional<QString> &url)
{
    bool changed = false;
    // With a and b multi-selected, selecting b keeps both, while selecting c or nothing empties
    // the list.
    if (!m_multiSelectedImageURLs.isEmpty() && (!url || !m_multiSelectedImageURLs.contains(*url))) {
        m_multiSelectedImageURLs.clear();
        changed = true;
    }
    if (url && m_selectedFolderURL) {
        m_selectedFolderURL.reset();
        persist(std::nullopt, folderDefaultsKey);
        changed = true;
    }
    if (m_selectedImageURL != url) {
        m_selectedImageURL = url;
        persist(url, userDefaultsKey);
        changed = true;
    }
    if (changed)
        Q_EMIT selectionChanged();
}

void SelectionManager::selectFolder(const std::optional<QString> &url)
{
    printConsoleLine(QStringLiteral("🎯 SelectionManager.selectFolder: ")
        + (url ? path::lastComponent(*url) : QStringLiteral("nil")));
    bool changed = false;
    // Passing a folder counts as a change even when it was already selected, so the signal is
    // emitted again; passing none leaves the image alone.
    if (url) {
        m_selectedImageURL.reset();
        persist(std::nullopt, userDefaultsKey);
        changed = true;
    }
    if (m_selectedFolderURL != url) {
        m_selectedFolderURL = url;
        persist(url, folderDefaultsKey);
        changed = true;
    }
    if (changed)
        Q_EMIT selectionChanged();
}

void SelectionManager::clearSelection()
{
    printConsoleLine(QStringLiteral("🎯 SelectionManager.clearSelection"));
    m_selectedImageURL.reset();
    m_selectedFolderURL.reset();
    m_defaults.remove(userDefaultsKey);
    m_defaults.remove(folderDefaultsKey);
    Q_EMIT selectionChanged();
}

std::optional<ImageFile> SelectionManager::selectedImage() const
{
    if (!m_selectedImageURL)
        return std::nullopt;
    const QList<ImageFile> *images = sourceImages();
    if (!images)
        return std::nullopt;
    for (const ImageFile &image : *images) {
        if (image.url == *m_selectedImageURL)
            return image;
    }
    return std::nullopt;
}

// False also covers no selection and no source; without a source the selection is kept, since
// nothing can be checked.
bool SelectionManager::validateSelection()
{
    if (!m_selectedImageURL)
        return false;
    const QList<ImageFile> *images = sourceImages();
    if (!images)
        return false;
    const QString url = *m_selectedImageURL;
    if (std::any_of(images->cbegin(), images->cend(),
            [&url](const ImageFile &image) { return image.url == url; }))
        return true;
    printConsoleLine(QStringLiteral(
        "⚠️ SelectionManager: Selected image no longer exists, clearing selection"));
    // Drops the selected folder and both stored keys too, not just the image.
    clearSelection();
    return false;
}

void SelectionManager::selectWhenAvailable(
    const QString &url, quint64 generation, Clock::TimePoint deadline)
{
    // If a caller raises the counter from 4 to 5, the poll carrying 4 ends at its next wake-up.
    if (generation != revealGeneration)
        return;
    if (const QList<ImageFile> *images = sourceImages()) {
        for (const ImageFile &image : *images) {
            if (image.url == url) {
                selectImage(image.url);
                return;
            }
        }
    }
    // Tested after the search, so even an expired deadline gets one look at the listing.
    if (Clock::now() >= deadline)
        return;
    // The manager may be destroyed while the delayed call waits; the guarded pointer then turns it
    // into nothing.
    QPointer<SelectionManager> self(this);
    DispatchQueue::main().asyncAfter(pollInterval, [self, url, generation, deadline] {
        if (self)
            self->selectWhenAvailable(url, generation, deadline);
    });
}

void SelectionManager::restoreSelection()
{
    const QString image = m_defaults.string(userDefaultsKey);
    if (!image.isEmpty()) {
        if (QFileInfo::exists(image)) {
            m_selectedImageURL = image;
            printConsoleLine(QStringLiteral("📂 SelectionManager: Restored selected image: ")
                + path::lastComponent(image));
        } else {
            m_defaults.remove(userDefaultsKey);
        }
    }
    const QString folder = m_defaults.string(folderDefaultsKey);
    if (!folder.isEmpty()) {
        // A path that now leads to a plain file counts as gone, and its key is removed.
        if (QFileInfo(folder).isDir()) {
            m_selectedFolderURL = folder;
            printConsoleLine(QStringLiteral("📂 SelectionManager: Restored selected folder: ")
                + path::lastComponent(folder));
        } else {
            m_defaults.remove(folderDefaultsKey);
        }
    }
}

} // namespace fq
