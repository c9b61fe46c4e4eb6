// The main window's toolbar row over the grid: navigation, the location label, "Show Subfolders",
// the thumbnail size slider, the image counts, the sync status item, the search field and the
// "More" menu; items drop or shrink below the widths of ToolbarLayout, counted without the pills
// shown, and the location is elided rather than cut.
#pragma once

#include "window/ToolbarLayout.h"

#include <QtWidgets/QWidget>

class QAction;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QSlider;
class QToolButton;

namespace fq {

class LibrarySyncManager;
class SearchLineEdit;
class SyncStatusToolbarItem;

struct ToolbarState
{
    bool canGoBack = false;
    bool canGoForward = false;
    bool canGoUp = false;
    LocationInputs location;
    bool includeSubfolders = false;
    double thumbnailSize = 280;
    ToolbarCounts counts;
    bool showCacheLog = true;
};

// Main thread.
class ToolbarRow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int rowHeight = 54;

    ToolbarRow(LibrarySyncManager &sync, std::function<void()> openSettings,
        QWidget *parent = nullptr);

    void setState(const ToolbarState &state);
    ToolbarLayout layout() const { return m_layout; }
    SearchLineEdit *searchField() const { return m_search; }
    // The indexing pill, placed before the search field.
    void setSearchPill(QWidget *pill);
    // The thumbnail-work pill, first in the pill slot.
    void setCacheStatusPill(QWidget *pill);
    // For tests.
    QString countsText() const;
    QString locationText() const;
    // The location as drawn, elided to its label's width.
    QString shownLocationText() const;
    QAction *logAction() const { return m_logAction; }

Q_SIGNALS:
    void goBack();
    void goForward();
    void goUp();
    void includeSubfoldersToggled(bool include);
    void thumbnailSizeChanged(double size);
    void toggleLog();
    void checkForUpdates();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply();
    // The width the items of ToolbarLayout share: the row's less the pills shown.
    double layoutWidth() const;
    void elideLocation();
    void addPill(QWidget *pill, int index);

    ToolbarState m_state;
    ToolbarLayout m_layout;
    QToolButton *m_back = nullptr;
    QToolButton *m_forward = nullptr;
    QToolButton *m_up = nullptr;
    QLabel *m_location = nullptr;
    QString m_locationText;
    QLabel *m_updating = nullptr;
    QCheckBox *m_subfolders = nullptr;
    QWidget *m_sizeBox = nullptr;
    QSlider *m_slider = nullptr;
    QLabel *m_counts = nullptr;
    QLabel *m_skipped = nullptr;
    SyncStatusToolbarItem *m_sync = nullptr;
    QHBoxLayout *m_pillSlot = nullptr;
    SearchLineEdit *m_search = nullptr;
    QAction *m_logAction = nullptr;
};

} // namespace fq
