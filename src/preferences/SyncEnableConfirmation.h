// The sheet that asks before library sync is switched on: where enrolment starts, what goes up,
// whose storage is used, and whether a database of an earlier session resumes. It writes nothing:
// "Turn On" runs the action it is given.
#pragma once

#include "preferences/CloudSyncTexts.h"
#include "sync/LibrarySyncManager.h"

#include <QtWidgets/QDialog>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace fq {

class FolderManager;

class SyncEnableConfirmation : public QDialog
{
    Q_OBJECT
public:
    SyncEnableConfirmation(FolderManager &folders, LibrarySyncManager &manager,
        std::optional<CloudAccountStatus> account, std::function<void()> onConfirm,
        QWidget *parent);

    // Follows the pane's account while shown.
    void setAccount(std::optional<CloudAccountStatus> account);
    // The bullet texts as shown now.
    QStringList bullets() const { return m_bullets; }
    std::optional<QString> warning() const;
    std::optional<qint64> sidecarBytes() const { return m_sidecarBytes; }
    const std::optional<cloudsynctext::TreeFigures> &tree() const { return m_tree; }

    // "Turn On": runs the action, then closes the sheet.
    void turnOn();

Q_SIGNALS:
    // The sidecar measurement or the earlier database's estimate arrived.
    void measured();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void startMeasurements();
    void refresh();
    void fitHeight();

    FolderManager &m_folders;
    LibrarySyncManager &m_manager;
    std::optional<CloudAccountStatus> m_account;
    std::function<void()> m_onConfirm;
    std::optional<qint64> m_sidecarBytes;
    std::optional<SyncStorageEstimate> m_previous;
    std::optional<cloudsynctext::TreeFigures> m_tree; // the open folder with its subfolders, once measured
    QStringList m_bullets;
    QVBoxLayout *m_bulletRows = nullptr;
    QLabel *m_warning = nullptr;
};

} // namespace fq
