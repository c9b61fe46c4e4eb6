// The sharing sections' model; see SharedFoldersViewModel.h.
#include "sidebar/SharedFoldersViewModel.h"

#include "browser/GridSort.h"
#include "librarykit/TWDevicePath.h"

#include <QtCore/QPointer>

#include <algorithm>

namespace fq {

namespace {

} // namespace

// Supplies the sharing sections with entry lists, groups and photo counts per tree. The model
// holds copies of the service's entries; a "TWSharedFoldersChanged" notification on the main queue
// runs reload, which fetches both lists, recounts the trees and then emits changed. The free
// functions group such lists by owner or by device. Leaving shares is a chain in which the
// service's answer to one request starts the next.
QString deviceKey(const SharedFolderEntry &entry)
{
    if (entry.deviceID)
        return *entry.deviceID;
    if (entry.devicePath) {
        if (const auto parsed = TWDevicePath::parse(*entry.devicePath))
            return QStringLiteral("vorlaine:")
                + parsed->rootID.toString(QUuid::WithoutBraces).toUpper();
    }
    return entry.zoneName;
}

QList<PersonGroup> personGroups(const QList<SharedFolderEntry> &folders)
{
    QList<PersonGroup> groups;
    // Maps a key to its group's position. Positions hold while groups are only appended, so the
    // sort has to wait until the last lookup is done.
    QHash<QString, qsizetype> index;
    for (const SharedFolderEntry &entry : folders) {
        const QString key = entry.ownerDisplayName.value_or(QString());
        auto found = index.constFind(key);
        if (found == index.constEnd()) {
            found = index.insert(key, groups.size());
            groups.append({key, key.isEmpty() ? std::nullopt : std::optional(key), {}});
        }
        groups[*found].folders.append(entry);
    }
    std::stable_sort(groups.begin(), groups.end(), [](const PersonGroup &a, const PersonGroup &b) {
        // Past this test both sides have a name or neither does, so *b.name is read only when it
        // exists.
        if (a.name.has_value() != b.name.has_value())
            return a.name.has_value();
        return a.name && finderCompare(*a.name, *b.name) < 0;
    });
    return groups;
}

QList<DeviceGroup> deviceGroups(const QList<SharedFolderEntry> &deviceFolders)
{
    QList<DeviceGroup> groups;
    QHash<QString, qsizetype> index;
    for (const SharedFolderEntry &entry : deviceFolders) {
        const QString key = deviceKey(entry);
        auto found = index.constFind(key);
        if (found == index.constEnd()) {
            found = index.insert(key, groups.size());
            groups.append({key, {}, {}});
        }
        groups[*found].folders.append(entry);
    }
    for (DeviceGroup &group : groups) {
        // Entries may lack a device name, so the first that has one names the group. first() is
        // valid because a group is created together with its first folder.
        const auto named = std::find_if(group.folders.cbegin(), group.folders.cend(),
            [](const SharedFolderEntry &e) { return e.deviceName.has_value(); });
        group.name = named != group.folders.cend() ? *named->deviceName
                                                   : group.folders.first().rootName;
    }
    std::stable_sort(groups.begin(), groups.end(), [](const DeviceGroup &a, const DeviceGroup &b) {
        return finderCompare(a.name, b.name) < 0;
    });
    return groups;
}

SharedFoldersViewModel &SharedFoldersViewModel::shared()
{
    static auto *model = new SharedFoldersViewModel(SharedFolderParticipantService::shared());
    return *model;
}

SharedFoldersViewModel::SharedFoldersViewModel(
    SharedFolderParticipantService &service, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_folders(service.sidebarEntries(false))
    , m_deviceFolders(service.sidebarEntries(true))
{
    countTrees();
    // The handler holds a QPointer, so a notification that arrives after the model is destroyed
    // finds null and does nothing.
    QPointer<SharedFoldersViewModel> self(this);
    m_observer = NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("TWSharedFoldersChanged"), nullptr, DispatchQueue::main(),
        [self](const Notification &) {
            if (self)
                self->reload();
        });
}

SharedFoldersViewModel::~SharedFoldersViewModel()
{
    NotificationCenter::defaultCenter().removeObserver(m_observer);
}

void SharedFoldersViewModel::reload()
{
    m_folders = m_service.sidebarEntries(false);
    m_deviceFolders = m_service.sidebarEntries(true);
    countTrees();
    Q_EMIT changed();
}

// Reads both shown lists, so it must run after they are refreshed. Each tree is counted once, over
// all the service's entries, because a shown entry's own assets are just part of its tree.
void SharedFoldersViewModel::countTrees()
{
    m_treeCounts.clear();
    const QList<SharedFolderEntry> all = m_service.entries();
    for (const QList<SharedFolderEntry> *shown : { &m_folders, &m_deviceFolders }) {
        for (const SharedFolderEntry &entry : *shown) {
            const QString key = entry.treeKey();
            if (!m_treeCounts.contains(key))
                m_treeCounts.insert(key, treePhotoCount(all, key));
        }
    }
}

TreePhotoCount SharedFoldersViewModel::treeCount(const SharedFolderEntry &entry) const
{
    // A tree missing from the map is counted from this entry alone. That fallback is an argument,
    // so it is computed on each call, even when the map has the key.
    return m_treeCounts.value(entry.treeKey(), treePhotoCount({ entry }, entry.treeKey()));
}

void SharedFoldersViewModel::stopParticipating(const QList<SharedFolderEntry> &entries)
{
    leaveNext(entries);
}

void SharedFoldersViewModel::leaveNext(QList<SharedFolderEntry> remaining)
{
    if (remaining.isEmpty())
        return;
    const SharedFolderEntry entry = remaining.takeFirst();
    QPointer<SharedFoldersViewModel> self(this);
    m_service.leave(entry, [self, remaining](std::optional<QString> error) {
        if (!self)
            return;
        // Stored before changed goes out, so listeners read this step's result. If the second of
        // three shares fails, the first is already left and the third is not tried.
        self->m_lastError = error;
        Q_EMIT self->changed();
        if (!error)
            self->leaveNext(remaining);
    });
}

} // namespace fq
