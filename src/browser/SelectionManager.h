// The browser's selection (the selected image, the selected folder, a multiple selection), kept
// across launches, and the delayed selection of a file a scan has not listed yet.
#pragma once

#include "browser/ImageFile.h"
#include "platform/dispatch/Clock.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace fq {

class Defaults;

// Where the selection finds the listed images: the browsing model's unfiltered listing.
class SelectionImageSource
{
public:
    virtual ~SelectionImageSource() = default;
    virtual const QList<ImageFile> &allImages() const = 0;
};

// Main thread. The selected image and folder are persisted as paths under
// "com.fenquill.selectedImage" and "com.fenquill.selectedFolder"; the multiple selection is not.
class SelectionManager : public QObject
{
    Q_OBJECT
public:
    static inline const QString userDefaultsKey = QStringLiteral("com.fenquill.selectedImage");
    static inline const QString folderDefaultsKey = QStringLiteral("com.fenquill.selectedFolder");
    static constexpr std::chrono::milliseconds pollInterval { 100 };
    // How long a reveal waits for the file to be listed.
    static constexpr std::chrono::seconds revealTimeout { 6 };

    static SelectionManager &shared();
    // Over the shared defaults; restores the persisted selection.
    explicit SelectionManager(QObject *parent = nullptr);
    explicit SelectionManager(Defaults &defaults, QObject *parent = nullptr);

    std::optional<QString> selectedImageURL() const { return m_selectedImageURL; }
    std::optional<QString> selectedFolderURL() const { return m_selectedFolderURL; }
    const QStringList &multiSelectedImageURLs() const { return m_multiSelectedImageURLs; }
    // Not persisted; the grid and the model (a moved folder) assign it.
    void setMultiSelectedImageURLs(const QStringList &urls);

    // The source is held weakly through `lifetime` (the object that owns it).
    void setImageSource(SelectionImageSource *source, QObject *lifetime);

    // Selects an image (none deselects). A multiple selection survives only when it holds the
    // image; a selected folder is deselected.
    void selectImage(const std::optional<QString> &url);
    // Selects a folder (none deselects) and deselects the image; the multiple selection stays.
    void selectFolder(const std::optional<QString> &url);
    void clearSelection();
    // The listed image that is the selection; none otherwise.
    std::optional<ImageFile> selectedImage() const;
    // Clears the selection when the selected image is no longer listed; true while it is.
    bool validateSelection();

    // Counter of reveal requests; a caller adds 1 before each reveal and passes the new value.
    quint64 revealGeneration = 0;
    // Selects the url once the image source lists it, polling every pollInterval until the
    // deadline; stops once revealGeneration moved on.
    void selectWhenAvailable(const QString &url, quint64 generation, Clock::TimePoint deadline);

Q_SIGNALS:
    void selectionChanged();

private:
    void restoreSelection();
    void persist(const std::optional<QString> &url, const QString &key);
    const QList<ImageFile> *sourceImages() const;

    Defaults &m_defaults;
    std::optional<QString> m_selectedImageURL;
    std::optional<QString> m_selectedFolderURL;
    QStringList m_multiSelectedImageURLs;
    SelectionImageSource *m_source = nullptr;
    QPointer<QObject> m_sourceLifetime;
};

} // namespace fq
