// The cloud-library pane: the sync switch (turned on only through its confirmation sheet), the
// account and the sync status, what the library takes locally and in the cloud, the pause and the
// folders sync skips.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace fq {

class BusySpinner;
class FolderManager;
class CloudLibraryPaneModel;
class LibrarySyncManager;
class SyncEnableConfirmation;

class CloudLibraryPreferencesSection : public QWidget
{
    Q_OBJECT
public:
    CloudLibraryPreferencesSection(
        LibrarySyncManager &manager, FolderManager &folders, QWidget *parent);

    CloudLibraryPaneModel &model() const { return *m_model; }
    // The confirmation while it is shown.
    SyncEnableConfirmation *enableSheet() const;

private:
    void showEnableSheet();
    void chooseFoldersToExclude();
    void refresh();
    void rebuildExcludedRows();

    CloudLibraryPaneModel *m_model = nullptr;
    QPointer<SyncEnableConfirmation> m_sheet;
    QCheckBox *m_switch = nullptr;
    QLabel *m_mode = nullptr;
    QLabel *m_account = nullptr;
    BusySpinner *m_spinner = nullptr;
    QLabel *m_statusSymbol = nullptr;
    QLabel *m_statusTitle = nullptr;
    QLabel *m_lastError = nullptr;
    QVBoxLayout *m_storageLines = nullptr;
    QPushButton *m_refresh = nullptr;
    QCheckBox *m_pause = nullptr;
    QLabel *m_noExcluded = nullptr;
    QScrollArea *m_excludedList = nullptr;
    QVBoxLayout *m_excludedRows = nullptr;
    QStringList m_shownExcluded;
    QPushButton *m_excludeOpen = nullptr;
};

} // namespace fq
