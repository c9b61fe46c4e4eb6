// Restores, once per window, the scroll position and the selection the previous run left, after
// the first folder scan has been published; resets the scroll and auto-selects on every later
// folder change; keeps a folder to select until the next scan has listed it; and saves the scroll
// position once it has stayed unchanged for half a second.
#pragma once

#include "window/BrowserGrid.h"

#include "platform/dispatch/DispatchWorkItem.h"

#include <QtCore/QObject>

#include <functional>
#include <memory>
#include <optional>

namespace fq {

class Defaults;

// The browsing model and selection as the restoration sees them.
class RestorationModel
{
public:
    virtual ~RestorationModel() = default;
    virtual void restoreLastDirectory() = 0;
    virtual std::optional<QString> folderToSelect() const = 0;
    virtual void setFolderToSelect(const std::optional<QString> &folderURL) = 0;
    // None while the folder just opened is not listed yet (the browser still holds the folder left
    // behind).
    virtual std::optional<QList<GridEntry>> currentItems() const = 0;
    // Clears the selection when its image is not listed.
    virtual void validateSelection() = 0;
    // The selected image when it is listed.
    virtual std::optional<QString> selectedListedImage() const = 0;
    virtual std::optional<QString> selectedFolder() const = 0;
    virtual void clearSelection() = 0;
    virtual void selectImage(const QString &url) = 0;
    virtual void selectFolder(const QString &url) = 0;
};

// Main thread; waits run on the main queue by the replaceable clock.
class LaunchRestoration : public QObject
{
    Q_OBJECT
public:
    static inline const QString lastScrollOffsetKey = QStringLiteral("com.fenquill.lastScrollOffset");

    struct View
    {
        std::function<void(double)> setScrollOffset;
        std::function<void(bool)> setDisableAutoScroll;
        // Scrolls the selected cell into sight when it is not (the saved offset was taken in a
        // window of another size).
        std::function<void()> revealSelection;
    };

    LaunchRestoration(RestorationModel &model, Defaults &defaults, View view,
        QObject *parent = nullptr);

    bool isInitialLaunch() const { return m_isInitialLaunch; }

    void restoreOnAppear();
    void handleScanIDChange();
    void handleCurrentDirectoryChange(const std::optional<QString> &path);
    void scheduleScrollOffsetSave(double offset);

    // Keeps a valid selection, else selects the first listed entry (next main-queue turn); leaves
    // a folder not listed yet to the grid, which selects its first entry when the listing comes.
    void autoSelectFirstItem();
    void selectFirstItem();

private:
    void restoreSelection();

    RestorationModel &m_model;
    Defaults &m_defaults;
    View m_view;
    bool m_isInitialLaunch = true;
    quint64 m_folderChanges = 0; // after the launch's first one
    std::optional<DispatchWorkItem> m_scrollSave;
    std::shared_ptr<bool> m_alive;
};

} // namespace fq
