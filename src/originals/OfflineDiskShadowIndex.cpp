#include "originals/OfflineDiskShadowIndex.h"

#include "platform/files/FilePath.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cmath>

namespace fq::offline_shadow {

namespace {

using FileEntry = OfflineDiskShadowFileEntry;
using FolderEntry = OfflineDiskShadowFolderEntry;
using Index = OfflineDiskShadowIndex;

// A member that must be there with its type; a failed read turns `ok` false.
struct StrictObject {
    const QJsonObject &object;
    bool &ok;

    QJsonValue required(const char *key) const
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined())
            ok = false;
        return value;
    }
    QString string(const char *key) const
    {
        const QJsonValue value = required(key);
        if (!value.isString())
            ok = false;
        return value.toString();
    }
    double number(const QJsonValue &value) const
    {
        if (!value.isDouble() || !std::isfinite(value.toDouble()))
            ok = false;
        return value.toDouble();
    }
    double number(const char *key) const { return number(required(key)); }
    qint64 integer(const QJsonValue &value) const
    {
        const double number = this->number(value);
        // Within the range where a double still holds every integer exactly.
        if (number != std::trunc(number) || std::fabs(number) > 9007199254740992.0)
            ok = false;
        return value.toInteger(qint64(number));
    }
    qint64 integer(const char *key) const { return integer(required(key)); }
    QStringList strings(const char *key) const
    {
        const QJsonValue value = required(key);
        if (!value.isArray())
            ok = false;
        QStringList list;
        for (const QJsonValue &element : value.toArray()) {
            if (!element.isString())
                ok = false;
            list.append(element.toString());
        }
        return list;
    }
    // Missing and null are both absent.
    bool absent(const char *key) const
    {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isUndefined() || value.isNull();
    }
    std::optional<QString> optionalString(const char *key) const
    {
        if (absent(key))
            return std::nullopt;
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString())
            ok = false;
        return value.toString();
    }
    std::optional<double> optionalNumber(const char *key) const
    {
        if (absent(key))
            return std::nullopt;
        return number(object.value(QLatin1String(key)));
    }
    std::optional<qint64> optionalInteger(const char *key) const
    {
        if (absent(key))
            return std::nullopt;
        return integer(object.value(QLatin1String(key)));
    }
};

void readOptionalMembers(const StrictObject &entry, FileEntry &file)
{
    file.sidecarName = entry.optionalString("sidecarName");
    file.sidecarDigest = entry.optionalString("sidecarDigest");
    file.sidecarMtime = entry.optionalNumber("sidecarMtime");
    file.sidecarSize = entry.optionalInteger("sidecarSize");
    // Out of range is dropped later with the other unusable values.
    if (const std::optional<qint64> orientation = entry.optionalInteger("exifOrientation"))
        file.exifOrientation = int(std::clamp<qint64>(*orientation, -1, 9));
}

// Entries a damaged or foreign file names are turned into paths inside the shadow's folder and on
// the disk: anything that could lead outside them is dropped.
void dropUnsafeEntries(Index &index)
{
    index.pendingOfflineEdits.removeIf([](const QString &path) { return path.isEmpty() || !isPlainRelativePath(path); });
    index.pendingOfflineEdits.removeDuplicates();
    index.rekeyedFolders.removeIf([](const QString &key) { return !isPlainRelativePath(key); });
    index.folders.removeIf([](const auto &it) { return !isPlainRelativePath(it.key()); });
    for (FolderEntry &folder : index.folders) {
        folder.subfolders.removeIf([](const QString &name) { return !isPlainName(name); });
        folder.files.removeIf([](const FileEntry &file) { return !isPlainName(file.name); });
        for (FileEntry &file : folder.files) {
            if (file.sidecarName && !isPlainName(*file.sidecarName)) {
                file.sidecarName.reset();
                file.sidecarDigest.reset();
                file.sidecarMtime.reset();
                file.sidecarSize.reset();
            }
            if (file.exifOrientation && (*file.exifOrientation < 1 || *file.exifOrientation > 8))
                file.exifOrientation.reset();
        }
    }
}

QJsonObject encodeFile(const FileEntry &file)
{
    QJsonObject object { { QStringLiteral("name"), file.name }, { QStringLiteral("mtime"), file.mtime },
        { QStringLiteral("size"), file.size } };
    if (file.sidecarName)
        object.insert(QStringLiteral("sidecarName"), *file.sidecarName);
    if (file.sidecarDigest)
        object.insert(QStringLiteral("sidecarDigest"), *file.sidecarDigest);
    if (file.sidecarMtime)
        object.insert(QStringLiteral("sidecarMtime"), *file.sidecarMtime);
    if (file.sidecarSize)
        object.insert(QStringLiteral("sidecarSize"), *file.sidecarSize);
    if (file.exifOrientation)
        object.insert(QStringLiteral("exifOrientation"), *file.exifOrientation);
    return object;
}

std::optional<QJsonObject> parseObject(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

bool isUsableKey(const QString &key)
{
    return folderNameForVolumeKey(key).has_value();
}

} // namespace

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != u".." && name != u"."
        && !name.contains(QChar(0));
}

bool isPlainRelativePath(const QString &path)
{
    if (path.isEmpty())
        return true;
    const QStringList parts = path.split(QLatin1Char('/'));
    return std::all_of(parts.cbegin(), parts.cend(), isPlainName);
}

std::optional<QString> folderNameForVolumeKey(const QString &key)
{
    if (key.isEmpty() || key == u"." || key == u"..")
        return std::nullopt;
    QString name;
    name.reserve(key.size());
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key[i];
        if (c == u'%' || c == u'/' || c == QChar(0) || (i == 0 && c == u'.'))
            name += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            name += c;
    }
    return name;
}

QByteArray encodeIndex(const Index &index)
{
    QJsonObject folders;
    for (auto it = index.folders.cbegin(); it != index.folders.cend(); ++it) {
        QJsonArray files;
        for (const FileEntry &file : it->files)
            files.append(encodeFile(file));
        folders.insert(it.key(),
            QJsonObject { { QStringLiteral("subfolders"), QJsonArray::fromStringList(it->subfolders) },
                { QStringLiteral("files"), files }, { QStringLiteral("updatedAt"), it->updatedAt } });
    }
    const QJsonObject root { { QStringLiteral("volumeUUID"), index.volumeUUID },
        { QStringLiteral("volumeName"), index.volumeName }, { QStringLiteral("mountPoint"), index.mountPoint },
        { QStringLiteral("previousMountPoints"), QJsonArray::fromStringList(index.previousMountPoints) },
        { QStringLiteral("rekeyedFolders"), QJsonArray::fromStringList(index.rekeyedFolders) },
        { QStringLiteral("pendingOfflineEdits"), QJsonArray::fromStringList(index.pendingOfflineEdits) },
        { QStringLiteral("folders"), folders } };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<Index> decodeIndex(const QByteArray &json)
{
    const std::optional<QJsonObject> root = parseObject(json);
    if (!root)
        return std::nullopt;
    bool ok = true;
    const StrictObject top { *root, ok };
    Index index;
    index.volumeUUID = top.string("volumeUUID");
    index.volumeName = top.string("volumeName");
    index.mountPoint = top.string("mountPoint");
    index.previousMountPoints = top.strings("previousMountPoints");
    index.rekeyedFolders = top.strings("rekeyedFolders");
    index.pendingOfflineEdits = top.strings("pendingOfflineEdits");
    const QJsonValue folders = top.required("folders");
    if (!ok || !folders.isObject())
        return std::nullopt;
    const QJsonObject folderObjects = folders.toObject();
    for (auto it = folderObjects.begin(); it != folderObjects.end() && ok; ++it) {
        if (!it.value().isObject())
            return std::nullopt;
        const QJsonObject folderObject = it.value().toObject();
        const StrictObject member { folderObject, ok };
        FolderEntry folder;
        folder.subfolders = member.strings("subfolders");
        folder.updatedAt = member.number("updatedAt");
        const QJsonValue files = member.required("files");
        if (!files.isArray())
            return std::nullopt;
        for (const QJsonValue &value : files.toArray()) {
            if (!value.isObject())
                return std::nullopt;
            const QJsonObject fileObject = value.toObject();
            const StrictObject entry { fileObject, ok };
            FileEntry file;
            file.name = entry.string("name");
            file.mtime = entry.number("mtime");
            file.size = entry.integer("size");
            readOptionalMembers(entry, file);
            folder.files.append(std::move(file));
        }
        index.folders.insert(it.key(), std::move(folder));
    }
    if (!ok || !isUsableKey(index.volumeUUID) || !index.mountPoint.startsWith(u'/'))
        return std::nullopt;
    dropUnsafeEntries(index);
    return index;
}

std::optional<Index> decodeEarlierIndex(const QByteArray &json)
{
    const std::optional<QJsonObject> root = parseObject(json);
    if (!root || root->value(QStringLiteral("version")).toInt() != 1)
        return std::nullopt;
    // Its identities were "uuid:<UUID>" and "name:<mount folder's name>".
    const QString identity = root->value(QStringLiteral("identity")).toString();
    Index index;
    if (identity.startsWith(u"uuid:"))
        index.volumeUUID = identity.mid(5);
    else if (identity.startsWith(u"name:"))
        index.volumeUUID = QStringLiteral("name-") + identity.mid(5).replace(u'/', u'_');
    index.mountPoint = root->value(QStringLiteral("mountPath")).toString();
    if (!isUsableKey(index.volumeUUID) || !index.mountPoint.startsWith(u'/'))
        return std::nullopt;
    index.volumeName = path::lastComponent(index.mountPoint);
    for (const QJsonValue &value : root->value(QStringLiteral("previousMountPaths")).toArray())
        index.previousMountPoints.append(value.toString());
    for (const QJsonValue &value : root->value(QStringLiteral("pendingOfflineEdits")).toArray())
        index.pendingOfflineEdits.append(value.toString());
    const QJsonObject folders = root->value(QStringLiteral("folders")).toObject();
    for (auto it = folders.begin(); it != folders.end(); ++it) {
        const QJsonObject folderObject = it.value().toObject();
        FolderEntry folder;
        for (const QJsonValue &name : folderObject.value(QStringLiteral("subfolders")).toArray())
            folder.subfolders.append(name.toString());
        folder.subfolders.sort();
        for (const QJsonValue &value : folderObject.value(QStringLiteral("files")).toArray()) {
            const QJsonObject entry = value.toObject();
            bool ok = true;
            const StrictObject optional { entry, ok };
            FileEntry file;
            file.name = entry.value(QStringLiteral("name")).toString();
            file.mtime = entry.value(QStringLiteral("mtime")).toDouble();
            file.size = entry.value(QStringLiteral("size")).toInteger();
            readOptionalMembers(optional, file);
            if (!ok) {
                // A damaged optional member: the entry keeps what is certain.
                file.sidecarName.reset();
                file.sidecarDigest.reset();
                file.sidecarMtime.reset();
                file.sidecarSize.reset();
                file.exifOrientation.reset();
            }
            folder.files.append(std::move(file));
        }
        index.folders.insert(it.key(), std::move(folder));
    }
    dropUnsafeEntries(index);
    return index;
}

} // namespace fq::offline_shadow
