// The browser's selection and the delayed reveal of a file that a scan has not listed yet.
#pragma once

#include "browser/ImageFile.h"
#include "platform/dispatch/Clock.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>

namespace fq {

class FolderManager;

// Main thread.
class SelectionManager : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds pollInterval { 100 };

    static SelectionManager &shared();
    explicit SelectionManager(QObject *parent = nullptr);

    std::optional<QString> selectedImageURL() const { return m_selectedImageURL; }
    void selectImage(const std::optional<QString> &url);
    // The listed image of the browsing model whose path is the selection; none otherwise.
    std::optional<ImageFile> selectedImage() const;

    // Counter of reveal requests; a caller increments it before each reveal.
    quint64 revealGeneration = 0;

    // Checks `manager`'s listing now and then every pollInterval until the file is listed (then
    // selects it) or `deadline` passes; stops once revealGeneration moved on. `manager` must
    // outlive the polling.
    void selectWhenAvailable(quint64 generation, FolderManager &manager, const QString &fileURL,
        Clock::TimePoint deadline);

Q_SIGNALS:
    void selectionChanged();

private:
    std::optional<QString> m_selectedImageURL;
};

} // namespace fq
