// What the originals exchange asks of the shared-folder catalog: the local copies of folders other
// people share with the user, or of the user's other computers, and the photos in them. The
// catalog given here answers from a list handed to it; the program answers from the shared-folder
// service's own catalog instead.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <mutex>
#include <optional>

namespace fq {

struct OriginalExchangeFolder {
    struct Asset {
        QString fileName; // the original's name, as its record gives it
        QString localName; // the name of the local file (a thumbnail or proxy) in the copy
    };

    QString zoneName;
    QString ownerName;
    QString directoryName;
    QString displayName;
    std::optional<QString> devicePath;
    std::optional<QString> deviceID;
    std::optional<QString> deviceDirectory;
    QHash<QString, Asset> assets; // by the asset UUID's upper-case text

    bool isFromOwnDevice() const { return devicePath.has_value() || deviceID.has_value(); }
    // The local copy: "From My Devices" or "Shared" under the support folder, then the device
    // directory when there is one, then the directory name (its path below its root); nothing when
    // a part of them is no plain path component (they come from other people's records).
    std::optional<QString> localFolder(const QString &supportFolder) const;
};

// Any thread.
class OriginalExchangeFolders
{
public:
    explicit OriginalExchangeFolders(QString supportFolder = {});
    virtual ~OriginalExchangeFolders() = default;

    void setEntries(QList<OriginalExchangeFolder> entries);
    const QString &supportFolder() const { return m_supportFolder; }

    // The entry whose local copy holds the file.
    virtual std::optional<OriginalExchangeFolder> entryContaining(const QString &path) const;
    // The asset of that entry whose local name is the file's name.
    virtual std::optional<QUuid> assetIDForLocalFile(const QString &path) const;
    virtual std::optional<OriginalExchangeFolder> entryForAssetID(const QUuid &assetID) const;
    // The display name of the first entry of the zone.
    virtual std::optional<QString> displayNameForZone(const QString &zoneName) const;

private:
    QString m_supportFolder;
    mutable std::mutex m_lock;
    QList<OriginalExchangeFolder> m_entries;
};

} // namespace fq
