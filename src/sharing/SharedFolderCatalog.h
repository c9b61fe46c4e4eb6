// The catalog of the local copies this computer keeps: folders other people share with the user
// and folders of the user's other computers' trees, with the photos of each, stored as one JSON
// file ("Shared/index.json"). Values and pure functions only; any thread.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <optional>

namespace fq {

// One photo of a local copy.
struct SharedFolderAssetEntry {
    QString fileName; // the name in the owner's folder
    QString localName; // the preview file's name inside the local copy
    QString xmpDigest; // SHA-256 of the sidecar text last known to equal the record's
    std::optional<QString> changeTag;
    bool hasProxy = false;
    // A preview file (thumbnail or proxy) lies in the local copy; localSource says which.
    bool proxyDownloaded = false;
    std::optional<QString> localSource; // "thumb" or "proxy"
    // The local sidecar holds an edit the record has not taken yet: sent again whenever the
    // library answers, until it is sent, refused or set aside (stored only when true).
    bool editOwed = false;
    // The size of the original file as its owner's record gives it; what a photo of a copy
    // weighs wherever the program shows a size.
    std::optional<qint64> byteSize;

    bool operator==(const SharedFolderAssetEntry &) const = default;
};

// One folder tree shared with this user, or uploaded from one of the user's own devices.
struct SharedFolderEntry {
    QUuid folderID;
    QString zoneName;
    QString ownerName;
    QString directoryName; // below its root (below the device folder for device trees); may hold "/"
    QString displayName;
    QString displayPath;
    QString rootName;
    std::optional<QString> ownerDisplayName;
    bool canEdit = false;
    bool permissionKnown = false;
    std::optional<QString> shareRecordName;
    // Keyed by the asset identifier as upper-case UUID text.
    QHash<QString, SharedFolderAssetEntry> assets;
    std::optional<QString> devicePath;
    std::optional<QString> deviceID;
    std::optional<QString> deviceName;
    std::optional<QString> deviceDirectory;
    std::optional<qint64> declaredPhotoCount;
    std::optional<qint64> declaredTotalBytes;
    std::optional<bool> dismissedFlag;

    // Not stored: the folder holding the local copy, filled from the roots each time the service
    // publishes its snapshot.
    QString localFolderURL;
    // Not stored: for a folder of another computer known by a plain path rather than a device
    // path, the plain path of its tree's top folder (assignPlainTreeTops).
    QString plainTreeTop;

    bool dismissed() const { return dismissedFlag.value_or(false); }
    bool isFromOwnDevice() const { return devicePath.has_value() || deviceID.has_value(); }
    qsizetype downloadedAssetCount() const;
    // "vorlaine:" and the root of a parsed device path, else "device:", the device key and the
    // plain path of the tree's top, else "device:" and the device id, else the zone name.
    QString treeKey() const;
    // The device id, else "vorlaine:" and the root of a parsed device path, else the zone name.
    QString deviceKey() const;
    // The top folder of its tree.
    bool isTreeRoot() const;

    // Every stored field; the computed local folder does not count.
    bool operator==(const SharedFolderEntry &other) const;
};

struct SharedFolderCatalogFile {
    int version = 1;
    QList<SharedFolderEntry> folders;
    std::optional<QStringList> surfacedTrees;
    std::optional<QStringList> surfacedDevices;
    std::optional<QMap<QString, QString>> ownerNames; // zone name -> owner display name

    bool operator==(const SharedFolderCatalogFile &) const = default;
};

namespace sharedcatalog {

// Pretty-printed, keys sorted, absent fields left out.
QByteArray encode(const SharedFolderCatalogFile &catalog);
// The catalog, or the reason it does not decode.
std::optional<SharedFolderCatalogFile> decode(const QByteArray &json, QString *error = nullptr);

} // namespace sharedcatalog

// Any text as one folder name: the ten characters no folder name should hold become "-", blanks
// at either end go, and a name that would be empty, "." or ".." becomes "Condivisa".
QString sanitizedFolderName(const QString &text);

// The copy's path of a folder below a tree's top entry: the top's directory name and each further
// component of the folder's display path, sanitized. Nothing unless strictly below the top.
std::optional<QString> localSubfolderPath(const QString &displayPath, const SharedFolderEntry &top);

// The number of non-empty "/"-separated components.
qsizetype pathDepth(const QString &path);

// Whether the entry's folder is known by a plain absolute path of its computer, as the computers
// of this program publish them, rather than by a device path.
bool hasPlainDevicePath(const SharedFolderEntry &entry);
// Each folder of another computer known by a plain path joins the tree of the shallowest folder of
// the same computer in the list that holds it (itself when none does): every top folder a computer
// publishes is a tree of its own.
void assignPlainTreeTops(QList<SharedFolderEntry> &folders);
// The index of the shallowest folder of the computer that holds `devicePath` (the folder itself
// included), among the folders known by a plain path.
std::optional<qsizetype> plainTreeTopIndex(const QList<SharedFolderEntry> &folders, const QString &deviceKey,
    const QString &devicePath);

} // namespace fq
