// Launch restoration; see LaunchRestoration.h.
#include "window/LaunchRestoration.h"

#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"

#include <chrono>

namespace fq {

using namespace std::chrono_literals;

namespace {

// Sequences what happens to scroll position and selection around folder scans. The first scan
// starts a chain of delayed main-queue steps that bring back the saved offset, then the selection,
// then auto-scrolling; later scans only drop the pending folder to select. A folder change after
// launch resets the scroll and picks the first entry, and is counted so that the launch chain can
// tell its folder has been left. Delayed steps that touch this object first check a shared life
// token.
QString nameOrNil(const std::optional<QString> &url)
{
    return url ? path::lastComponent(*url) : QStringLiteral("nil");
}

} // namespace

LaunchRestoration::LaunchRestoration(RestorationModel &model, Defaults &defaults, View view,
    QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_defaults(defaults)
    , m_view(std::move(view))
    , m_alive(std::make_shared<bool>(true))
{ }

void LaunchRestoration::restoreOnAppear()
{
    m_model.restoreLastDirectory();
}

void LaunchRestoration::handleScanIDChange()
{
    qInfo("🔄 scanID changed");
    m_model.validateSelection();
    std::weak_ptr<bool> alive = m_alive;
    // Wraps a delayed step so that it is skipped once this object is gone: m_alive is the only
    // strong reference, so the weak one expires with it. The steps capture this and rely on that
    // check.
    const auto later = [alive](auto delay, std::function<void()> step) {
        DispatchQueue::main().asyncAfter(delay, [alive, step = std::move(step)] {
            if (alive.lock())
                step();
        });
    };
    // Does nothing when no folder is pending. Otherwise the folder is cleared 50 ms later, not at
    // once.
    const auto resetFolderToSelect = [this, later] {
        const auto folder = m_model.folderToSelect();
        if (!folder)
            return;
        qInfo("   → Scan completed, resetting folderToSelect '%s' to nil",
            qUtf8Printable(path::lastComponent(*folder)));
        later(50ms, [this] { m_model.setFolderToSelect(std::nullopt); });
    };
    if (!m_isInitialLaunch) {
        resetFolderToSelect();
        return;
    }
    qInfo("   → Initial launch, restoring state...");
    // Cleared before the waits begin, so a folder change during them is counted and a second scan
    // takes the short path above instead of starting another chain.
    m_isInitialLaunch = false;
    // What the launch folder saved is not brought into a folder the user opened meanwhile (on a
    // busy computer these steps come late).
    const quint64 changesAtLaunch = m_folderChanges;
    const auto launchFolderShown = [this, changesAtLaunch] { return m_folderChanges == changesAtLaunch; };
    // The waits are nested, so they add up: scroll offset at 200 ms, selection at 250 ms,
    // auto-scroll back on at 350 ms, and the folder to select cleared at about 400 ms.
    later(200ms, [this, later, resetFolderToSelect, launchFolderShown] {
        // Zero stands for both "nothing saved" and "another folder was opened"; either way the
        // scroll position is left as it is.
        const double saved = launchFolderShown() ? m_defaults.real(lastScrollOffsetKey) : 0;
        if (saved > 0) {
            qInfo("   → Restoring scroll offset: %s", qUtf8Printable(QString::number(saved)));
            if (m_view.setScrollOffset)
                m_view.setScrollOffset(saved);
        }
        // Auto-scroll is off while the selection is restored, so that the selection does not pull
        // the grid away from the offset just set.
        if (m_view.setDisableAutoScroll)
            m_view.setDisableAutoScroll(true);
        later(50ms, [this, later, resetFolderToSelect, launchFolderShown] {
            if (launchFolderShown())
                restoreSelection();
            else
                qInfo("   → Another folder was opened meanwhile: its own selection stands");
            later(100ms, [this, resetFolderToSelect] {
                if (m_view.setDisableAutoScroll)
                    m_view.setDisableAutoScroll(false);
                if (m_view.revealSelection)
                    m_view.revealSelection();
                qInfo("   → State restoration complete, re-enabled auto-scroll");
                // Comes last because restoreSelection() may itself have set a folder to select,
                // which has to last until the grid has had time to use it.
                resetFolderToSelect();
            });
        });
    });
}

// Tries the sources in order: a selected image that is listed, then a selected folder, then the
// first entry. The first that applies ends the search.
void LaunchRestoration::restoreSelection()
{
    if (m_model.selectedListedImage()) {
        qInfo("✅ Selection restored from SelectionManager");
        return;
    }
    if (const auto folder = m_model.selectedFolder()) {
        m_model.setFolderToSelect(*folder);
        qInfo("✅ Restored selected folder: %s", qUtf8Printable(path::lastComponent(*folder)));
        return;
    }
    qInfo("   → No saved selection, calling autoSelectFirstItem");
    autoSelectFirstItem();
}

void LaunchRestoration::handleCurrentDirectoryChange(const std::optional<QString> &path)
{
    qInfo("📂 currentDirectory changed to: '%s'", qUtf8Printable(path.value_or(QStringLiteral("nil"))));
    if (m_isInitialLaunch) {
        // The first folder change of a launch comes before its first scan: the listing is still
        // empty, and auto-selecting now would clear the selection the restoration is about to
        // use. The restoration selects the first item itself when nothing was saved.
        qInfo("   → Skipping scroll reset and auto-selection on initial launch");
        return;
    }
    // Any increase makes launchFolderShown() false, so restoration steps still waiting leave the
    // new folder's scroll and selection alone.
    ++m_folderChanges;
    if (m_view.setScrollOffset)
        m_view.setScrollOffset(0);
    const auto folder = m_model.folderToSelect();
    qInfo("   → folderToSelect = '%s'", qUtf8Printable(nameOrNil(folder)));
    // A pending folder to select takes precedence, so no first entry is chosen over it.
    if (!folder)
        autoSelectFirstItem();
}

void LaunchRestoration::autoSelectFirstItem()
{
    if (const auto folder = m_model.folderToSelect()) {
        qInfo("   → Skipping: folderToSelect is set to '%s'",
            qUtf8Printable(path::lastComponent(*folder)));
        return;
    }
    const auto items = m_model.currentItems();
    // No list means the folder is not listed yet, and the selection is kept. An empty list means
    // it is known to hold nothing, and the selection is cleared.
    if (!items)
        return;
    if (items->isEmpty()) {
        m_model.clearSelection();
        return;
    }
    if (m_model.selectedListedImage())
        return;
    std::weak_ptr<bool> alive = m_alive;
    DispatchQueue::main().async([this, alive] {
        if (alive.lock())
            selectFirstItem();
    });
}

void LaunchRestoration::selectFirstItem()
{
    // A photo chosen since this was queued (a file opened from outside, in the folder it opens)
    // stays chosen.
    if (m_model.selectedListedImage())
        return;
    // Asked again because a main-queue turn has passed since this was scheduled, and the listing
    // may have changed or gone.
    const auto items = m_model.currentItems();
    if (!items)
        return;
    if (items->isEmpty()) {
        m_model.clearSelection();
        return;
    }
    const GridEntry &first = items->first();
    // A folder is both selected and set as the folder to select; an image needs only the
    // selection.
    if (first.isFolder) {
        m_model.selectFolder(first.url);
        m_model.setFolderToSelect(first.url);
    } else {
        m_model.selectImage(first.url);
    }
}

void LaunchRestoration::scheduleScrollOffsetSave(double offset)
{
    // Each new offset cancels the save still waiting. With 100 reported at 0 ms and 200 at 300 ms,
    // only 200 is written, at 800 ms.
    if (m_scrollSave)
        m_scrollSave->cancel();
    // The work item captures the defaults and not this, so the last position is still saved if
    // this object is destroyed within the half second. The defaults must therefore outlive the
    // wait.
    Defaults *defaults = &m_defaults;
    DispatchWorkItem save([defaults, offset] { defaults->setValue(lastScrollOffsetKey, offset); });
    m_scrollSave = save;
    DispatchQueue::main().asyncAfter(500ms, save);
}

} // namespace fq
