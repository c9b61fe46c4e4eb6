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

// The index is written by hand, as QJsonDocument would write it (members in key order, integral
// numbers as integers), because a disk of 100,000 files made the document tree the slow part of a
// save.
class ShadowJsonWriter
{
public:
    explicit ShadowJsonWriter(qsizetype expectedSize) { m_out.reserve(expectedSize); }

    void open(char bracket)
    {
        separate();
        m_out += bracket;
        m_first = true;
    }
    void close(char bracket) { m_out += bracket; m_first = false; }
    void key(QStringView name)
    {
        separate();
        string(name);
        m_out += ':';
        m_first = true; // the value follows without a comma
    }
    void value(QStringView text) { separate(); string(text); }
    void value(qint64 number) { separate(); m_out += QByteArray::number(number); }
    void value(double number)
    {
        separate();
        if (!std::isfinite(number))
            m_out += "null";
        else if (number == std::trunc(number) && std::fabs(number) < 9.2e18)
            m_out += QByteArray::number(qint64(number));
        else
            m_out += QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
    }
    void strings(const QStringList &list)
    {
        open('[');
        for (const QString &text : list)
            value(QStringView(text));
        close(']');
    }
    QByteArray take() { return std::move(m_out); }

private:
    void separate()
    {
        if (!m_first)
            m_out += ',';
        m_first = false;
    }
    void string(QStringView text)
    {
        m_out += '"';
        qsizetype plain = 0; // start of the run not yet written
        const auto flush = [&](qsizetype end) {
            if (end > plain)
                m_out += text.sliced(plain, end - plain).toUtf8();
        };
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            const char *escape = nullptr;
            switch (c) {
            case u'"': escape = "\\\""; break;
            case u'\\': escape = "\\\\"; break;
            case u'\b': escape = "\\b"; break;
            case u'\f': escape = "\\f"; break;
            case u'\n': escape = "\\n"; break;
            case u'\r': escape = "\\r"; break;
            case u'\t': escape = "\\t"; break;
            default: break;
            }
            const bool highSurrogate = QChar::isHighSurrogate(c);
            const bool pairedHigh = highSurrogate && i + 1 < text.size() && text[i + 1].isLowSurrogate();
            const bool loneSurrogate = QChar::isSurrogate(c) && !pairedHigh;
            if (!escape && c >= 0x20 && !loneSurrogate) {
                if (pairedHigh)
                    ++i;
                continue;
            }
            flush(i);
            if (escape)
                m_out += escape;
            else
                m_out += "\\u" + QByteArray::number(c, 16).rightJustified(4, '0');
            plain = i + 1;
        }
        flush(text.size());
        m_out += '"';
    }

    QByteArray m_out;
    bool m_first = true;
};

void writeFileEntry(ShadowJsonWriter &out, const FileEntry &file)
{
    out.open('{');
    if (file.exifOrientation) {
        out.key(u"exifOrientation");
        out.value(qint64(*file.exifOrientation));
    }
    out.key(u"mtime");
    out.value(file.mtime);
    out.key(u"name");
    out.value(QStringView(file.name));
    if (file.sidecarDigest) {
        out.key(u"sidecarDigest");
        out.value(QStringView(*file.sidecarDigest));
    }
    if (file.sidecarMtime) {
        out.key(u"sidecarMtime");
        out.value(*file.sidecarMtime);
    }
    if (file.sidecarName) {
        out.key(u"sidecarName");
        out.value(QStringView(*file.sidecarName));
    }
    if (file.sidecarSize) {
        out.key(u"sidecarSize");
        out.value(*file.sidecarSize);
    }
    out.key(u"size");
    out.value(file.size);
    out.close('}');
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
    qsizetype files = 0;
    for (const FolderEntry &folder : index.folders)
        files += folder.files.size();
    ShadowJsonWriter out(files * 200 + index.folders.size() * 64 + 1024);
    out.open('{');
    out.key(u"folders");
    out.open('{');
    QStringList folderKeys = index.folders.keys();
    folderKeys.sort();
    for (const QString &folderKey : std::as_const(folderKeys)) {
        const FolderEntry &folder = *index.folders.constFind(folderKey);
        out.key(folderKey);
        out.open('{');
        out.key(u"files");
        out.open('[');
        for (const FileEntry &file : folder.files)
            writeFileEntry(out, file);
        out.close(']');
        out.key(u"subfolders");
        out.strings(folder.subfolders);
        out.key(u"updatedAt");
        out.value(folder.updatedAt);
        out.close('}');
    }
    out.close('}');
    out.key(u"mountPoint");
    out.value(QStringView(index.mountPoint));
    out.key(u"pendingOfflineEdits");
    out.strings(index.pendingOfflineEdits);
    out.key(u"previousMountPoints");
    out.strings(index.previousMountPoints);
    out.key(u"rekeyedFolders");
    out.strings(index.rekeyedFolders);
    out.key(u"volumeName");
    out.value(QStringView(index.volumeName));
    out.key(u"volumeUUID");
    out.value(QStringView(index.volumeUUID));
    out.close('}');
    return out.take();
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
        const QJsonArray fileValues = files.toArray();
        folder.files.reserve(fileValues.size());
        for (const QJsonValue &value : fileValues) {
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
