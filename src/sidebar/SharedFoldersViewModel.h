// The model of the sidebar's "Shared with me" and "From my devices" sections: the participant
// service's entries, reloaded on "TWSharedFoldersChanged", their grouping by person and by device,
// and leaving shares.
#pragma once

#include "platform/notifications/NotificationCenter.h"
#include "sharing/SharedFolderParticipantService.h"
#include "sidebar/SharedFolderCountText.h"

#include <QtCore/QObject>

namespace fq {

struct PersonGroup
{
    QString key;                 // the owner's name, or empty
    std::optional<QString> name; // none for the folders without an owner name
    QList<SharedFolderEntry> folders;
};

struct DeviceGroup
{
    QString key;
    QString name;
    QList<SharedFolderEntry> folders;
};

// The device key: the device id, else "vorlaine:" and the parsed device path's root, else the
// zone name.
QString deviceKey(const SharedFolderEntry &entry);
// Named groups by name (numbers by value, case ignored), the unnamed group last.
QList<PersonGroup> personGroups(const QList<SharedFolderEntry> &folders);
// Groups by device key, named after the first device name (else the first root name), by name.
QList<DeviceGroup> deviceGroups(const QList<SharedFolderEntry> &deviceFolders);

// Main thread.
class SharedFoldersViewModel : public QObject
{
    Q_OBJECT
public:
    static SharedFoldersViewModel &shared();
    explicit SharedFoldersViewModel(SharedFolderParticipantService &service,
        QObject *parent = nullptr);
    ~SharedFoldersViewModel() override;

    const QList<SharedFolderEntry> &folders() const { return m_folders; }
    const QList<SharedFolderEntry> &deviceFolders() const { return m_deviceFolders; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    // What the folders of the entry's tree hold together.
    TreePhotoCount treeCount(const SharedFolderEntry &entry) const;

    void reload();
    // Leaves each share in order, stopping at the first failure, whose text becomes lastError; a
    // success clears lastError.
    void stopParticipating(const QList<SharedFolderEntry> &entries);

Q_SIGNALS:
    void changed();

private:
    void countTrees();
    void leaveNext(QList<SharedFolderEntry> remaining);

    SharedFolderParticipantService &m_service;
    QList<SharedFolderEntry> m_folders;
    QList<SharedFolderEntry> m_deviceFolders;
    QHash<QString, TreePhotoCount> m_treeCounts;
    std::optional<QString> m_lastError;
    NotificationCenter::ObserverToken m_observer;
};

} // namespace fq
