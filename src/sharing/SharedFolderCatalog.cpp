/*
 * Writes the catalog of local folder copies as JSON, reads it back, and works out which tree and
 * computer each folder belongs to. Encoding streams through a writer that knows just its nesting
 * level and whether a comma is due, so the calling code has to supply members in key order.
 * Decoding runs through a reader that keeps the first failure, so fields are read without a check
 * after each one and the outcome is judged at the end. A malformed field refuses the whole
 * catalog, while an entry whose names would put files elsewhere is dropped alone. The tops of
 * plain-path trees are not stored: assignPlainTreeTops has to run over the full list before
 * treeKey and isTreeRoot can tell such trees apart.
 */
#include "sharing/SharedFolderCatalog.h"

#include "librarykit/TWDevicePath.h"
#include "librarykit/TWFolderTree.h"
#include "librarykit/TWSchema.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>

namespace fq {

// Goes by the stored flag alone, without looking at the disk, and walks the whole hash at each
// call.
qsizetype SharedFolderEntry::downloadedAssetCount() const
{
    return std::count_if(assets.cbegin(), assets.cend(), [](const SharedFolderAssetEntry &asset) { return asset.proxyDownloaded; });
}

namespace {

// QUuid writes lower case. The tree keys, the device keys and the stored folderID all pass through
// here, so one id has one spelling wherever these texts are compared.
QString upperUuid(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Empty both without a device path and with one that does not parse, so callers fall through to
// their next way of naming the folder in either case.
std::optional<TWDevicePath::Parsed> parsedDevicePath(const SharedFolderEntry &entry)
{
    return entry.devicePath ? TWDevicePath::parse(*entry.devicePath) : std::nullopt;
}

} // namespace

// The order of the tests is the rule. With device id "A" and top "/Photos" the key is
// "device:A:/Photos", which keeps two top folders of one computer apart; until assignPlainTreeTops
// has filled plainTreeTop, both would share the bare "device:A".
QString SharedFolderEntry::treeKey() const
{
    if (const auto parsed = parsedDevicePath(*this))
        return QStringLiteral("vorlaine:") + upperUuid(parsed->rootID);
    if (!plainTreeTop.isEmpty())
        return QStringLiteral("device:") + deviceKey() + u':' + plainTreeTop;
    if (deviceID)
        return QStringLiteral("device:") + *deviceID;
    return zoneName;
}

// The device id comes before the parsed path here, the reverse of treeKey: this key has to be the
// same for all trees of one computer, because plainFoldersByDevice groups by it.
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
        // assignPlainTreeTops copies the top's devicePath unchanged, so comparing the texts is
        // enough to recognise the top itself.
        if (!plainTreeTop.isEmpty())
            return plainTreeTop == *devicePath;
        // A plain path whose top has not been assigned yet ends up here, does not parse and so
        // counts as no root.
        const auto parsed = parsedDevicePath(*this);
        return parsed && parsed->isRoot();
    }
    // Without a device path the zone name decides: the root is the folder whose id it yields, and
    // a zone name that yields none has no root here.
    const auto shared = TWSchema::shareFolderID(zoneName);
    return shared && *shared == folderID;
}

bool SharedFolderEntry::operator==(const SharedFolderEntry &other) const
{
    // plainTreeTop is left out along with localFolderURL, since both are computed after loading.
    // The list is kept by hand: a new stored field has to be added here as well as in writeEntry
    // and readEntry, or a change to it would go unnoticed by comparisons.
    return folderID == other.folderID && zoneName == other.zoneName && ownerName == other.ownerName
        && directoryName == other.directoryName && displayName == other.displayName && displayPath == other.displayPath
        && rootName == other.rootName && ownerDisplayName == other.ownerDisplayName && canEdit == other.canEdit
        && permissionKnown == other.permissionKnown && shareRecordName == other.shareRecordName && assets == other.assets
        && devicePath == other.devicePath && deviceID == other.deviceID && deviceName == other.deviceName
        && deviceDirectory == other.deviceDirectory && declaredPhotoCount == other.declaredPhotoCount
        && declaredTotalBytes == other.declaredTotalBytes && dismissedFlag == other.dismissedFlag;
}

namespace {

// The catalog is written by hand, byte for byte as QJsonDocument's indented form writes it (four
// spaces a level, members in key order), because building the document tree was most of the save
// of a large catalog.
class CatalogJsonWriter
{
public:
    // The size is just a guess to save reallocations; the buffer still grows when the text turns
    // out longer.
    explicit CatalogJsonWriter(qsizetype expectedSize) { m_out.reserve(expectedSize); }

    // Clearing the comma state here lets the first member or element follow the bracket without a
    // comma.
    void open(char bracket)
    {
        m_out += bracket;
        m_out += '\n';
        ++m_level;
        m_first = true;
    }
    // If m_first is still set, nothing was written inside and the line break from open already
    // stands, so an empty list becomes "[", a line break, the indent and "]". Afterwards the flag
    // is cleared because the closed container is itself a member of its parent, and the next
    // sibling needs a comma.
    void close(char bracket)
    {
        --m_level;
        if (!m_first)
            m_out += '\n';
        indent();
        m_out += bracket;
        m_first = false;
    }
    // Starts a member; its value follows.
    void key(QStringView name)
    {
        if (!m_first)
            m_out += ",\n";
        m_first = false;
        indent();
        string(name);
        m_out += ": ";
    }
    // Starts an element of an array.
    void element()
    {
        if (!m_first)
            m_out += ",\n";
        m_first = false;
        indent();
    }
    // Writes the quoted and escaped form of a text, used for keys and values alike. Characters
    // outside ASCII go out as UTF-8 rather than as escapes.
    void string(QStringView text)
    {
        // Written straight into room for the longest form (six bytes a unit), then cut back:
        // appending byte by byte was most of the cost.
        const qsizetype start = m_out.size();
        // Room for the worst case: three control characters need 3 * 6 + 2 = 20 bytes, the 2 being
        // the quotes. A surrogate pair takes two units but four bytes, so it fits too.
        m_out.resize(start + 6 * text.size() + 2);
        // Taken after the resize, which may move the buffer. Nothing below may touch m_out until
        // the final cut, or this pointer would dangle.
        char *out = m_out.data() + start;
        *out++ = '"';
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            if (c < 0x80) {
                out = ascii(out, c);
            } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                // Both halves make one four-byte character: D83D DE00 is U+1F600 and is written as
                // F0 9F 98 80. The low half is then skipped so that it is not taken for a lone
                // one.
                out = utf8(out, QChar::surrogateToUcs4(c, text[i + 1].unicode()));
                ++i;
            } else if (QChar::isSurrogate(c)) {
                out = hexEscape(out, c); // a lone half of a pair has no UTF-8 form
            } else {
                out = utf8(out, c);
            }
        }
        *out++ = '"';
        // The distance from the start of the buffer to the write position is the true length; the
        // unused rest of the reserved room goes.
        m_out.resize(out - m_out.constData());
    }
    void boolean(bool value) { m_out += value ? "true" : "false"; }
    // Numbers come out as the document writes them (integral ones without an exponent up to its
    // limit); there are a few per folder, so the document itself formats them.
    void number(double value)
    {
        // The number is wrapped in a one-element array to have a document to print: 40 gives
        // "[40]", and leaving out the first and last byte gives "40".
        const QByteArray array = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
        m_out.append(array.constData() + 1, array.size() - 2);
    }
    void flag(QStringView name, bool value)
    {
        key(name);
        boolean(value);
    }
    void text(QStringView name, QStringView value)
    {
        key(name);
        string(value);
    }
    void optionalText(QStringView name, const std::optional<QString> &value)
    {
        // A present but empty text is still written as "", so it reads back as present and empty
        // rather than absent.
        if (value)
            text(name, *value);
    }
    // The value passes through a double, which holds whole numbers exactly up to 2^53; beyond that
    // neighbouring values can merge.
    void optionalNumber(QStringView name, const std::optional<qint64> &value)
    {
        if (!value)
            return;
        key(name);
        number(double(*value));
    }
    // An empty list still writes its brackets, which keeps it distinct from an absent one when
    // read back.
    void texts(const QStringList &list)
    {
        open('[');
        for (const QString &item : list) {
            element();
            string(item);
        }
        close(']');
    }
    // Adds the line break that ends the document's indented form and moves the buffer out, so this
    // is the last call on a writer.
    QByteArray take()
    {
        m_out += '\n';
        return std::move(m_out);
    }

private:
    void indent() { m_out.append(4 * m_level, ' '); }
    // Like the other static writers, it returns the position after what it wrote and relies on
    // string() having made room for six bytes.
    static char *ascii(char *out, char16_t c)
    {
        // Captures the position by reference, so the returned pointer already stands past both
        // characters.
        const auto escaped = [&](char letter) {
            *out++ = '\\';
            *out++ = letter;
            return out;
        };
        switch (c) {
        case u'"': return escaped('"');
        case u'\\': return escaped('\\');
        case u'\b': return escaped('b');
        case u'\f': return escaped('f');
        case u'\n': return escaped('n');
        case u'\r': return escaped('r');
        case u'\t': return escaped('t');
        default: break;
        }
        if (c < 0x20)
            return hexEscape(out, c);
        *out++ = char(c);
        return out;
    }
    static char *hexEscape(char *out, char16_t c)
    {
        static constexpr char digits[] = "0123456789abcdef";
        *out++ = '\\';
        *out++ = 'u';
        for (const int shift : { 12, 8, 4, 0 })
            *out++ = digits[(c >> shift) & 0xf];
        return out;
    }
    // Expects 0x80 or above, since ASCII is handled before. Each branch writes the lead byte and
    // the middle bytes, and the last byte is common to all lengths: U+00E9 gives C3 from its top
    // bits and A9 from its low six.
    static char *utf8(char *out, char32_t c)
    {
        if (c < 0x800) {
            *out++ = char(0xc0 | (c >> 6));
        } else if (c < 0x10000) {
            *out++ = char(0xe0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3f));
        } else {
            *out++ = char(0xf0 | (c >> 18));
            *out++ = char(0x80 | ((c >> 12) & 0x3f));
            *out++ = char(0x80 | ((c >> 6) & 0x3f));
        }
        *out++ = char(0x80 | (c & 0x3f));
        return out;
    }

    QByteArray m_out;
    int m_level = 0;
    // True while the innermost open container is empty. One flag serves all levels, because by the
    // time a nested container closes its parent holds at least that one member.
    bool m_first = true;
};

// Members in key order.
void writeAsset(CatalogJsonWriter &out, const SharedFolderAssetEntry &asset)
{
    // The writer does not sort, so a new field has to be put at its alphabetical place here, and
    // in writeEntry likewise.
    out.open('{');
    out.optionalNumber(u"byteSize", asset.byteSize);
    out.optionalText(u"changeTag", asset.changeTag);
    if (asset.editOwed)
        out.flag(u"editOwed", true);
    out.text(u"fileName", asset.fileName);
    out.flag(u"hasProxy", asset.hasProxy);
    out.text(u"localName", asset.localName);
    out.optionalText(u"localSource", asset.localSource);
    out.flag(u"proxyDownloaded", asset.proxyDownloaded);
    out.text(u"xmpDigest", asset.xmpDigest);
    out.close('}');
}

// Members in key order; the photos by identifier.
void writeEntry(CatalogJsonWriter &out, const SharedFolderEntry &entry)
{
    out.open('{');
    out.key(u"assets");
    out.open('{');
    // A QHash has no dependable order; sorting the keys makes equal catalogs give equal bytes.
    QStringList keys = entry.assets.keys();
    std::sort(keys.begin(), keys.end());
    for (const QString &key : keys) {
        out.key(key);
        writeAsset(out, *entry.assets.constFind(key));
    }
    out.close('}');
    out.flag(u"canEdit", entry.canEdit);
    out.optionalNumber(u"declaredPhotoCount", entry.declaredPhotoCount);
    out.optionalNumber(u"declaredTotalBytes", entry.declaredTotalBytes);
    out.optionalText(u"deviceDirectory", entry.deviceDirectory);
    out.optionalText(u"deviceID", entry.deviceID);
    out.optionalText(u"deviceName", entry.deviceName);
    out.optionalText(u"devicePath", entry.devicePath);
    out.text(u"directoryName", entry.directoryName);
    // Three states are kept: absent, false and true. dismissed() treats the first two alike, but
    // the comparison does not.
    if (entry.dismissedFlag)
        out.flag(u"dismissed", *entry.dismissedFlag);
    out.text(u"displayName", entry.displayName);
    out.text(u"displayPath", entry.displayPath);
    out.text(u"folderID", upperUuid(entry.folderID));
    out.optionalText(u"ownerDisplayName", entry.ownerDisplayName);
    out.text(u"ownerName", entry.ownerName);
    out.flag(u"permissionKnown", entry.permissionKnown);
    out.text(u"rootName", entry.rootName);
    out.optionalText(u"shareRecordName", entry.shareRecordName);
    out.text(u"zoneName", entry.zoneName);
    out.close('}');
}

// Reads one object's keys, remembering the first failure.
class CatalogReader
{
public:
    // The error text may be null, when the caller wants to know just whether reading failed.
    explicit CatalogReader(QString *error)
        : m_error(error)
    { }

    bool failed() const { return m_failed; }

    // A null counts as missing. The value is returned even then, and its conversions give empty
    // defaults, so callers can carry on and leave the verdict to failed().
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
    // Absent and null both mean nothing, but a value of the wrong type is a failure rather than
    // being passed over.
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
        // A whole number survives the trip through qint64 and back: 12 stays 12, while 12.5
        // becomes 12, differs and is refused.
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
        // A value that is no list gives an empty array here, so the loop does nothing and the
        // check below reports it.
        for (const QJsonValue &item : value.toArray()) {
            if (!item.isString())
                fail(QStringLiteral("\"%1\" holds something other than texts").arg(QLatin1String(key)));
            texts.append(item.toString());
        }
        if (!value.isArray())
            fail(QStringLiteral("\"%1\" is not a list").arg(QLatin1String(key)));
        return texts;
    }
    // Keeps just the first reason, since later failures are often mere consequences of it.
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

// One ordinary name of a file or folder: nothing that climbs, hides a separator or is empty.
bool isPlainName(const QString &name)
{
    // A NUL is refused because a path handed on as a C string would end there.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'))
        && !name.contains(QChar(0));
}

// Names that place an entry's files: a damaged or planted catalog must not lead them elsewhere.
std::optional<QString> misplacedName(const SharedFolderEntry &entry)
{
    // directoryName may have several levels, so each part is tested: "Trips/2024" passes, while
    // "Trips/../x", "/x" with its empty first part, and an empty text do not.
    const QStringList parts = entry.directoryName.split(QLatin1Char('/'));
    if (!std::all_of(parts.cbegin(), parts.cend(), isPlainName))
        return entry.directoryName;
    // An empty device folder is let through like an absent one; other values have to be a single
    // plain name.
    if (entry.deviceDirectory && !entry.deviceDirectory->isEmpty() && !isPlainName(*entry.deviceDirectory))
        return *entry.deviceDirectory;
    // One bad photo name is enough to report the entry, and decode then leaves out the folder with
    // all its photos.
    for (const SharedFolderAssetEntry &asset : entry.assets) {
        if (!isPlainName(asset.localName))
            return asset.localName;
    }
    return std::nullopt;
}

// Reads on after a failure and returns a half-filled value; that does no harm because decode
// discards everything once the reader has failed.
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
    // Written just when true, so its absence is the usual case and reads as false.
    asset.editOwed = object.value(QStringLiteral("editOwed")).toBool(false);
    asset.byteSize = read.optionalInteger(object, "byteSize");
    return asset;
}

SharedFolderEntry readEntry(CatalogReader &read, const QJsonObject &object)
{
    SharedFolderEntry entry;
    // Text that is no UUID comes back as the null id, which is therefore the sign of failure; an
    // id of all zeros is refused the same way.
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
    // Stops at the first failure, since the remaining photos would be thrown away anyway.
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
    // Read by hand because the reader has no optional Boolean: absent and null leave the flag
    // unset, other types fail.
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
    qsizetype photos = 0;
    for (const SharedFolderEntry &entry : catalog.folders)
        photos += entry.assets.size();
    // A rough size per photo and per folder: 1000 photos in 10 folders reserve 400000 + 8000 +
    // 1024 = 409024 bytes at once instead of growing step by step.
    CatalogJsonWriter out(photos * 400 + catalog.folders.size() * 800 + 1024);
    // Members in key order.
    out.open('{');
    out.key(u"folders");
    out.open('[');
    for (const SharedFolderEntry &entry : catalog.folders) {
        out.element();
        writeEntry(out, entry);
    }
    out.close(']');
    if (catalog.ownerNames) {
        out.key(u"ownerNames");
        out.open('{');
        // A QMap iterates in key order, so no sorting is needed here as it is for the photos.
        for (auto it = catalog.ownerNames->cbegin(); it != catalog.ownerNames->cend(); ++it)
            out.text(it.key(), it.value());
        out.close('}');
    }
    if (catalog.surfacedDevices) {
        out.key(u"surfacedDevices");
        out.texts(*catalog.surfacedDevices);
    }
    if (catalog.surfacedTrees) {
        out.key(u"surfacedTrees");
        out.texts(*catalog.surfacedTrees);
    }
    out.key(u"version");
    out.number(catalog.version);
    out.close('}');
    return out.take();
}

std::optional<SharedFolderCatalogFile> decode(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // Valid JSON with a list at the top also ends here; the parser then has no error to tell,
    // hence the separate text.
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
    // The version is just carried along; nothing in the decoding depends on its value.
    catalog.version = version.toInt();
    const QJsonValue folders = read.required(root, "folders");
    if (!read.failed() && !folders.isArray())
        read.fail(QStringLiteral("\"folders\" is not a list"));
    for (const QJsonValue &folder : folders.toArray()) {
        if (read.failed())
            break;
        if (!folder.isObject())
            read.fail(QStringLiteral("a folder is not an object"));
        SharedFolderEntry entry = readEntry(read, folder.toObject());
        // The failure check matters: a folder that failed to read may have an empty directoryName,
        // which would look misplaced and log a misleading line. A misplaced name by itself does
        // not fail the reader, so the other folders survive.
        if (const auto name = misplacedName(entry); name && !read.failed()) {
            BufferedLogger::shared().log(QStringLiteral("⚠️ Condivise: voce del catalogo con un nome fuori posto (%1) — ignorata").arg(*name));
            continue;
        }
        catalog.folders.append(std::move(entry));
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
    // The single verdict on all reads above: a failure anywhere gives no catalog, never a partial
    // one.
    if (read.failed())
        return std::nullopt;
    return catalog;
}

} // namespace sharedcatalog

QString sanitizedFolderName(const QString &text)
{
    static const QString forbidden = QStringLiteral("/:\\?%*|\"<>");
    QString name = text;
    // One character for one, so "a/b:c" becomes "a-b-c". Different texts can end up with the same
    // name.
    for (QChar &c : name) {
        if (forbidden.contains(c))
            c = QLatin1Char('-');
    }
    // Trimmed before the check below, so that " .. " is recognised as ".." and replaced.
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
    // An empty display path of the top is turned away first, as it has no components that could
    // place a folder below it.
    if (ancestor.isEmpty() || !TWFolderTree::isStrictDescendant(folder, ancestor))
        return std::nullopt;
    const auto below = TWFolderTree::relativeComponents(folder, ancestor);
    if (!below || below->isEmpty())
        return std::nullopt;
    // The top's directory name is taken as it stands, since it may hold "/" that sanitizing would
    // replace. With top "Photos" kept in "Photos-2", the folder "Photos/Rome: day 1" gives
    // "Photos-2/Rome- day 1".
    QStringList parts { top.directoryName };
    for (const QString &component : *below)
        parts.append(sanitizedFolderName(component));
    return parts.join(QLatin1Char('/'));
}

qsizetype pathDepth(const QString &path)
{
    return TWFolderTree::pathComponents(path).size();
}

bool hasPlainDevicePath(const SharedFolderEntry &entry)
{
    // Requiring that the path does not parse keeps the two kinds of device path apart, so an
    // entry's tree is named by a parsed root or by a plain top, not both.
    return entry.devicePath && entry.devicePath->startsWith(u'/') && !TWDevicePath::parse(*entry.devicePath);
}

namespace {

// The folders of each computer known by a plain path, by their path's components joined again.
QHash<QString, QHash<QString, qsizetype>> plainFoldersByDevice(const QList<SharedFolderEntry> &folders)
{
    QHash<QString, QHash<QString, qsizetype>> byDevice;
    for (qsizetype index = 0; index < folders.size(); ++index) {
        const SharedFolderEntry &entry = folders[index];
        // Joining the components gives "/Photos" and "/Photos/" the same key, "Photos". If two
        // entries share a path, the later index wins. The indexes hold only while the list keeps
        // its order.
        if (hasPlainDevicePath(entry))
            byDevice[entry.deviceKey()].insert(TWFolderTree::pathComponents(*entry.devicePath).join(u'/'), index);
    }
    return byDevice;
}

// Lengthens the prefix by one component at a time, so the first hit is the shallowest. With
// "Photos/Trips" and "Photos/Trips/Rome" known, "/Photos/Trips/Rome/Day1" tries "Photos", then
// stops at "Photos/Trips". Whole components are compared, so "Photos" does not hold "Photos2/x". A
// path without components finds nothing.
std::optional<qsizetype> shallowestHolder(const QHash<QString, qsizetype> &known, const QString &devicePath)
{
    const QStringList components = TWFolderTree::pathComponents(devicePath);
    QString prefix;
    for (const QString &component : components) {
        prefix += prefix.isEmpty() ? component : u'/' + component;
        if (const auto found = known.constFind(prefix); found != known.cend())
            return *found;
    }
    return std::nullopt;
}

} // namespace

void assignPlainTreeTops(QList<SharedFolderEntry> &folders)
{
    // Built once before the loop. It rests on device paths and device keys, neither of which
    // depends on plainTreeTop, so clearing and filling the tops below does not disturb it.
    const auto byDevice = plainFoldersByDevice(folders);
    for (SharedFolderEntry &entry : folders) {
        entry.plainTreeTop.clear();
        if (!hasPlainDevicePath(entry))
            continue;
        // The entry is itself among the known folders, so with no holder above it the search ends
        // at its own path and it becomes its own top. The top's path is copied as spelled there,
        // which isTreeRoot relies on.
        if (const auto top = shallowestHolder(byDevice.value(entry.deviceKey()), *entry.devicePath))
            entry.plainTreeTop = *folders[*top].devicePath;
    }
}

std::optional<qsizetype> plainTreeTopIndex(const QList<SharedFolderEntry> &folders, const QString &deviceKey,
    const QString &devicePath)
{
    // The path need not belong to an entry in the list. The whole lookup table is rebuilt at each
    // call, so for many folders at once assignPlainTreeTops is the cheaper way. An unknown
    // computer gives an empty table and so no index.
    return shallowestHolder(plainFoldersByDevice(folders).value(deviceKey), devicePath);
}

} // namespace fq
