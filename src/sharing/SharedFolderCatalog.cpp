#include "sharing/SharedFolderCatalog.h"

#include "librarykit/TWDevicePath.h"
#include "librarykit/TWFolderTree.h"
#include "librarykit/TWSchema.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>

namespace fq {

qsizetype SharedFolderEntry::downloadedAssetCount() const
{
    return std::count_if(assets.cbegin(), assets.cend(), [](const SharedFolderAssetEntry &asset) { return asset.proxyDownloaded; });
}

namespace {

QString upperUuid(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<TWDevicePath::Parsed> parsedDevicePath(const SharedFolderEntry &entry)
{
    return entry.devicePath ? TWDevicePath::parse(*entry.devicePath) : std::nullopt;
}

} // namespace

QString SharedFolderEntry::treeKey() const
{
    if (const auto parsed = parsedDevicePath(*this))
        return QStringLiteral("vorlaine:") + upperUuid(parsed->rootID);
    if (deviceID)
        return QStringLiteral("device:") + *deviceID;
    return zoneName;
}

QString SharedFolderEntry::deviceKey() const
{
    if (deviceID)
        return *deviceID;
    if (const auto parsed = parsedDevicePath(*this))
        return QStringLiteral("vorlaine:") + upperUuid(parsed->rootID);
    return zoneName;
}

bool SharedFolderEntry::isTreeRoot() const
{
    if (devicePath) {
        const auto parsed = parsedDevicePath(*this);
        return parsed && parsed->isRoot();
    }
    const auto shared = TWSchema::shareFolderID(zoneName);
    return shared && *shared == folderID;
}

bool SharedFolderEntry::operator==(const SharedFolderEntry &other) const
{
    return folderID == other.folderID && zoneName == other.zoneName && ownerName == other.ownerName
        && directoryName == other.directoryName && displayName == other.displayName && displayPath == other.displayPath
        && rootName == other.rootName && ownerDisplayName == other.ownerDisplayName && canEdit == other.canEdit
        && permissionKnown == other.permissionKnown && shareRecordName == other.shareRecordName && assets == other.assets
        && devicePath == other.devicePath && deviceID == other.deviceID && deviceName == other.deviceName
        && deviceDirectory == other.deviceDirectory && declaredPhotoCount == other.declaredPhotoCount
        && declaredTotalBytes == other.declaredTotalBytes && dismissedFlag == other.dismissedFlag;
}

namespace {

void putText(QJsonObject &object, const char *key, const std::optional<QString> &value)
{
    if (value)
        object.insert(QLatin1String(key), *value);
}

void putInteger(QJsonObject &object, const char *key, const std::optional<qint64> &value)
{
    if (value)
        object.insert(QLatin1String(key), double(*value));
}

QJsonObject assetObject(const SharedFolderAssetEntry &asset)
{
    QJsonObject object { { QStringLiteral("fileName"), asset.fileName }, { QStringLiteral("localName"), asset.localName },
        { QStringLiteral("xmpDigest"), asset.xmpDigest }, { QStringLiteral("hasProxy"), asset.hasProxy },
        { QStringLiteral("proxyDownloaded"), asset.proxyDownloaded } };
    putText(object, "changeTag", asset.changeTag);
    putText(object, "localSource", asset.localSource);
    return object;
}

QJsonObject entryObject(const SharedFolderEntry &entry)
{
    QJsonObject assets;
    for (auto it = entry.assets.cbegin(); it != entry.assets.cend(); ++it)
        assets.insert(it.key(), assetObject(it.value()));
    QJsonObject object { { QStringLiteral("folderID"), upperUuid(entry.folderID) }, { QStringLiteral("zoneName"), entry.zoneName },
        { QStringLiteral("ownerName"), entry.ownerName }, { QStringLiteral("directoryName"), entry.directoryName },
        { QStringLiteral("displayName"), entry.displayName }, { QStringLiteral("displayPath"), entry.displayPath },
        { QStringLiteral("rootName"), entry.rootName }, { QStringLiteral("canEdit"), entry.canEdit },
        { QStringLiteral("permissionKnown"), entry.permissionKnown }, { QStringLiteral("assets"), assets } };
    putText(object, "ownerDisplayName", entry.ownerDisplayName);
    putText(object, "shareRecordName", entry.shareRecordName);
    putText(object, "devicePath", entry.devicePath);
    putText(object, "deviceID", entry.deviceID);
    putText(object, "deviceName", entry.deviceName);
    putText(object, "deviceDirectory", entry.deviceDirectory);
    putInteger(object, "declaredPhotoCount", entry.declaredPhotoCount);
    putInteger(object, "declaredTotalBytes", entry.declaredTotalBytes);
    if (entry.dismissedFlag)
        object.insert(QStringLiteral("dismissed"), *entry.dismissedFlag);
    return object;
}

// Reads one object's keys, remembering the first failure.
class CatalogReader
{
public:
    explicit CatalogReader(QString *error)
        : m_error(error)
    { }

    bool failed() const { return m_failed; }

    QJsonValue required(const QJsonObject &object, const char *key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            fail(QStringLiteral("the key \"%1\" is missing").arg(QLatin1String(key)));
        return value;
    }
    QString text(const QJsonObject &object, const char *key)
    {
        const QJsonValue value = required(object, key);
        if (!m_failed && !value.isString())
            fail(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
        return value.toString();
    }
    bool boolean(const QJsonObject &object, const char *key)
    {
        const QJsonValue value = required(object, key);
        if (!m_failed && !value.isBool())
            fail(QStringLiteral("\"%1\" is not a Boolean").arg(QLatin1String(key)));
        return value.toBool();
    }
    QJsonObject object(const QJsonObject &object, const char *key)
    {
        const QJsonValue value = required(object, key);
        if (!m_failed && !value.isObject())
            fail(QStringLiteral("\"%1\" is not an object").arg(QLatin1String(key)));
        return value.toObject();
    }
    std::optional<QString> optionalText(const QJsonObject &object, const char *key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString())
            fail(QStringLiteral("\"%1\" is not a text").arg(QLatin1String(key)));
        return value.toString();
    }
    std::optional<qint64> optionalInteger(const QJsonObject &object, const char *key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isDouble() || value.toDouble() != double(qint64(value.toDouble())))
            fail(QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(key)));
        return qint64(value.toDouble());
    }
    std::optional<QStringList> optionalTexts(const QJsonObject &object, const char *key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        QStringList texts;
        for (const QJsonValue &item : value.toArray()) {
            if (!item.isString())
                fail(QStringLiteral("\"%1\" holds something other than texts").arg(QLatin1String(key)));
            texts.append(item.toString());
        }
        if (!value.isArray())
            fail(QStringLiteral("\"%1\" is not a list").arg(QLatin1String(key)));
        return texts;
    }
    void fail(const QString &why)
    {
        if (!m_failed && m_error)
            *m_error = why;
        m_failed = true;
    }

private:
    QString *m_error;
    bool m_failed = false;
};

SharedFolderAssetEntry readAsset(CatalogReader &read, const QJsonObject &object)
{
    SharedFolderAssetEntry asset;
    asset.fileName = read.text(object, "fileName");
    asset.localName = read.text(object, "localName");
    asset.xmpDigest = read.text(object, "xmpDigest");
    asset.changeTag = read.optionalText(object, "changeTag");
    asset.hasProxy = read.boolean(object, "hasProxy");
    asset.proxyDownloaded = read.boolean(object, "proxyDownloaded");
    asset.localSource = read.optionalText(object, "localSource");
    return asset;
}

SharedFolderEntry readEntry(CatalogReader &read, const QJsonObject &object)
{
    SharedFolderEntry entry;
    entry.folderID = QUuid::fromString(read.text(object, "folderID"));
    if (!read.failed() && entry.folderID.isNull())
        read.fail(QStringLiteral("\"folderID\" is not a UUID"));
    entry.zoneName = read.text(object, "zoneName");
    entry.ownerName = read.text(object, "ownerName");
    entry.directoryName = read.text(object, "directoryName");
    entry.displayName = read.text(object, "displayName");
    entry.displayPath = read.text(object, "displayPath");
    entry.rootName = read.text(object, "rootName");
    entry.ownerDisplayName = read.optionalText(object, "ownerDisplayName");
    entry.canEdit = read.boolean(object, "canEdit");
    entry.permissionKnown = read.boolean(object, "permissionKnown");
    entry.shareRecordName = read.optionalText(object, "shareRecordName");
    const QJsonObject assets = read.object(object, "assets");
    for (auto it = assets.constBegin(); it != assets.constEnd() && !read.failed(); ++it) {
        if (!it.value().isObject())
            read.fail(QStringLiteral("an asset is not an object"));
        entry.assets.insert(it.key(), readAsset(read, it.value().toObject()));
    }
    entry.devicePath = read.optionalText(object, "devicePath");
    entry.deviceID = read.optionalText(object, "deviceID");
    entry.deviceName = read.optionalText(object, "deviceName");
    entry.deviceDirectory = read.optionalText(object, "deviceDirectory");
    entry.declaredPhotoCount = read.optionalInteger(object, "declaredPhotoCount");
    entry.declaredTotalBytes = read.optionalInteger(object, "declaredTotalBytes");
    const QJsonValue dismissed = object.value(QStringLiteral("dismissed"));
    if (dismissed.isBool())
        entry.dismissedFlag = dismissed.toBool();
    else if (!dismissed.isUndefined() && !dismissed.isNull())
        read.fail(QStringLiteral("\"dismissed\" is not a Boolean"));
    return entry;
}

} // namespace

namespace sharedcatalog {

QByteArray encode(const SharedFolderCatalogFile &catalog)
{
    QJsonArray folders;
    for (const SharedFolderEntry &entry : catalog.folders)
        folders.append(entryObject(entry));
    QJsonObject object { { QStringLiteral("version"), catalog.version }, { QStringLiteral("folders"), folders } };
    if (catalog.surfacedTrees)
        object.insert(QStringLiteral("surfacedTrees"), QJsonArray::fromStringList(*catalog.surfacedTrees));
    if (catalog.surfacedDevices)
        object.insert(QStringLiteral("surfacedDevices"), QJsonArray::fromStringList(*catalog.surfacedDevices));
    if (catalog.ownerNames) {
        QJsonObject names;
        for (auto it = catalog.ownerNames->cbegin(); it != catalog.ownerNames->cend(); ++it)
            names.insert(it.key(), it.value());
        object.insert(QStringLiteral("ownerNames"), names);
    }
    // QJsonObject keeps its keys sorted.
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

std::optional<SharedFolderCatalogFile> decode(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (error)
            *error = parseError.error != QJsonParseError::NoError ? parseError.errorString() : QStringLiteral("not an object");
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    CatalogReader read(error);
    SharedFolderCatalogFile catalog;
    const QJsonValue version = read.required(root, "version");
    if (!read.failed() && !version.isDouble())
        read.fail(QStringLiteral("\"version\" is not a number"));
    catalog.version = version.toInt();
    const QJsonValue folders = read.required(root, "folders");
    if (!read.failed() && !folders.isArray())
        read.fail(QStringLiteral("\"folders\" is not a list"));
    for (const QJsonValue &folder : folders.toArray()) {
        if (read.failed())
            break;
        if (!folder.isObject())
            read.fail(QStringLiteral("a folder is not an object"));
        catalog.folders.append(readEntry(read, folder.toObject()));
    }
    catalog.surfacedTrees = read.optionalTexts(root, "surfacedTrees");
    catalog.surfacedDevices = read.optionalTexts(root, "surfacedDevices");
    const QJsonValue names = root.value(QStringLiteral("ownerNames"));
    if (names.isObject()) {
        QMap<QString, QString> ownerNames;
        const QJsonObject object = names.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!it.value().isString())
                read.fail(QStringLiteral("an owner name is not a text"));
            ownerNames.insert(it.key(), it.value().toString());
        }
        catalog.ownerNames = ownerNames;
    } else if (!names.isUndefined() && !names.isNull()) {
        read.fail(QStringLiteral("\"ownerNames\" is not an object"));
    }
    if (read.failed())
        return std::nullopt;
    return catalog;
}

} // namespace sharedcatalog

QString sanitizedFolderName(const QString &text)
{
    static const QString forbidden = QStringLiteral("/:\\?%*|\"<>");
    QString name = text;
    for (QChar &c : name) {
        if (forbidden.contains(c))
            c = QLatin1Char('-');
    }
    name = name.trimmed();
    // Names from other people's devices must not climb out of their root.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("Condivisa");
    return name;
}

std::optional<QString> localSubfolderPath(const QString &displayPath, const SharedFolderEntry &top)
{
    const QStringList folder = TWFolderTree::pathComponents(displayPath);
    const QStringList ancestor = TWFolderTree::pathComponents(top.displayPath);
    if (ancestor.isEmpty() || !TWFolderTree::isStrictDescendant(folder, ancestor))
        return std::nullopt;
    const auto below = TWFolderTree::relativeComponents(folder, ancestor);
    if (!below || below->isEmpty())
        return std::nullopt;
    QStringList parts { top.directoryName };
    for (const QString &component : *below)
        parts.append(sanitizedFolderName(component));
    return parts.join(QLatin1Char('/'));
}

qsizetype pathDepth(const QString &path)
{
    return TWFolderTree::pathComponents(path).size();
}

} // namespace fq
