// The offline shadow's record of one disk, and its file "index.json" (internal to the originals
// module; OfflineDiskShadow names these types Index, FolderEntry and FileEntry).
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace fq {

// One image file of a recorded folder.
struct OfflineDiskShadowFileEntry {
    QString name;
    double mtime = 0; // seconds since 1970
    qint64 size = 0; // 0 when it could not be read
    // The disk's ".xmp" sidecar when the shadow last copied it; all absent when the image had none
    // or the copy failed. The digest is the base both sides of a reconcile are compared against.
    std::optional<QString> sidecarName;
    std::optional<QString> sidecarDigest;
    std::optional<double> sidecarMtime;
    std::optional<qint64> sidecarSize;
    std::optional<int> exifOrientation; // 1 to 8

    bool operator==(const OfflineDiskShadowFileEntry &) const = default;
};

// One recorded folder.
struct OfflineDiskShadowFolderEntry {
    QStringList subfolders; // names, sorted
    QList<OfflineDiskShadowFileEntry> files; // in the listed order
    double updatedAt = 0; // seconds since 1970

    bool operator==(const OfflineDiskShadowFolderEntry &) const = default;
};

// One shadowed disk. A folder key is the folder's path below the mount point ("" the mount point
// itself); a relative file path is the folder key, "/" and the name (the name alone at the root).
struct OfflineDiskShadowIndex {
    QString volumeUUID; // the volume key: the filesystem UUID, else "name-" and the mount folder's name
    QString volumeName;
    QString mountPoint;
    QStringList previousMountPoints; // oldest first
    QStringList rekeyedFolders; // folder keys re-keyed since the last change of mount point
    QStringList pendingOfflineEdits; // relative file paths
    QHash<QString, OfflineDiskShadowFolderEntry> folders; // by folder key

    bool operator==(const OfflineDiskShadowIndex &) const = default;
};

namespace offline_shadow {

// Compact JSON; absent optional members are left out.
QByteArray encodeIndex(const OfflineDiskShadowIndex &index);
// Every member the file must hold is required with its type; null optional members count as
// absent, unknown members are dropped. Names, folder keys and pending paths that could lead outside
// their folders are dropped too. None for anything else.
std::optional<OfflineDiskShadowIndex> decodeIndex(const QByteArray &json);
// A file of the shadow's earlier format ("OfflineShadow/<hash>.json"); none when it is not one.
std::optional<OfflineDiskShadowIndex> decodeEarlierIndex(const QByteArray &json);

// The name of the disk's folder in "OfflineDisks": the key with "%", "/" and NUL, and a leading ".",
// written as %XX; none for the empty key, "." and "..".
std::optional<QString> folderNameForVolumeKey(const QString &key);

// A path component that cannot lead outside its folder.
bool isPlainName(const QString &name);
// A relative path of plain components ("" is the disk's root).
bool isPlainRelativePath(const QString &path);

} // namespace offline_shadow

} // namespace fq
