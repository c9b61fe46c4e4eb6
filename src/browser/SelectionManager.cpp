// The selection; see SelectionManager.h.
#include "browser/SelectionManager.h"

#include "browser/FolderManager.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QPointer>

#include <algorithm>

namespace fq {

namespace {

bool isListed(const FolderManager &manager, const QString &url)
{
    const auto &images = manager.images();
    return std::any_of(
        images.begin(), images.end(), [&url](const ImageFile &image) { return image.url == url; });
}

} // namespace

SelectionManager &SelectionManager::shared()
{
    static SelectionManager *manager = new SelectionManager;
    return *manager;
}

SelectionManager::SelectionManager(QObject *parent)
    : QObject(parent)
{ }

void SelectionManager::selectImage(const std::optional<QString> &url)
{
    if (url == m_selectedImageURL)
        return;
    m_selectedImageURL = url;
    Q_EMIT selectionChanged();
}

std::optional<ImageFile> SelectionManager::selectedImage() const
{
    if (!m_selectedImageURL)
        return std::nullopt;
    for (const ImageFile &image : FolderManager::shared().images()) {
        if (image.url == *m_selectedImageURL)
            return image;
    }
    return std::nullopt;
}

void SelectionManager::selectWhenAvailable(
    quint64 generation, FolderManager &manager, const QString &fileURL, Clock::TimePoint deadline)
{
    if (generation != revealGeneration)
        return;
    if (isListed(manager, fileURL)) {
        selectImage(fileURL);
        return;
    }
    if (Clock::now() >= deadline)
        return;
    QPointer<SelectionManager> self(this);
    QPointer<FolderManager> model(&manager);
    DispatchQueue::main().asyncAfter(pollInterval, [self, model, generation, fileURL, deadline] {
        if (self && model)
            self->selectWhenAvailable(generation, *model, fileURL, deadline);
    });
}

} // namespace fq
