// The plug-in presets store; see OFXPluginPresets.h.
#include "ofx/OFXPluginPresets.h"

#include "ofx/FQOFXParamValues.h"
#include "ofx/OFXLog.h"
#include "ofx/PresetImages.h"

#include "platform/files/AtomicFile.h"
#include "platform/files/FilePath.h"
#include "platform/json/Json.h"
#include "platform/paths/AppPaths.h"
#include "platform/text/FinderOrder.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <algorithm>

namespace fq::OFXPluginPresets {

namespace {

// The stem is the only link between a preset and its picture: list, save and remove each come here
// for the path, so "Warm-2.json" pairs with "Warm-2.png".
QString thumbnailFor(const QString &presetURL)
{
    return path::replacingExtension(presetURL, QStringLiteral("png"));
}

// Null, arrays and objects match no branch and give nothing, which makes decode refuse the file. A
// JSON true or false becomes 1 or 0, the same form storedValue gives a boolean.
std::optional<StoredValue> decodeValue(const json::Value &value)
{
    if (const auto text = value.toString())
        return StoredValue(*text);
    if (const auto flag = value.toBool())
        return StoredValue(qint64(*flag ? 1 : 0));
    // Whole numbers have their own branch so that they stay qint64; passing through a double would
    // lose digits above 2^53.
    if (value.type() == json::Value::Type::Integer)
        return StoredValue(*value.toInteger());
    if (value.type() == json::Value::Type::Real)
        return StoredValue(*value.toDouble());
    return std::nullopt;
}

// The variant's current alternative picks the json::Value constructor. A new alternative in
// StoredValue needs one here and a matching branch in decodeValue.
json::Value encodeValue(const StoredValue &value)
{
    return std::visit([](const auto &v) { return json::Value(v); }, value);
}

// Nothing means the file did not open; an empty file gives empty bytes and is left to decode.
std::optional<QByteArray> readFile(const QString &url)
{
    QFile file(url);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

QString presetsRoot()
{
    return path::appending(AppPaths::applicationSupport(), QStringLiteral("OFXPresets"));
}

// Replacing the separators keeps each plug-in exactly one level below the root, for instance "a/b"
// in the folder "a-b". The depth check in remove relies on this.
QString pluginFolder(const QString &pluginIdentifier)
{
    return path::appending(presetsRoot(), safeFileComponent(pluginIdentifier, QStringLiteral("Plugin")));
}

// Trimming comes before the dot loop, so " ..a/b " becomes "..a-b" and then "a-b", while ".."
// alone is used up and gives the fallback. Different names can share a result, as "A/B" and "A:B"
// do; for presets freshFileURL numbers the later one.
QString safeFileComponent(const QString &text, const QString &fallback)
{
    static const QRegularExpression separators(QStringLiteral("[/\\\\:]"));
    QString result = QString(text).replace(separators, QStringLiteral("-")).trimmed();
    while (result.startsWith(u'.'))
        result.remove(0, 1);
    return result.isEmpty() ? fallback : result;
}

QString freshFileURL(const QString &name, const QString &pluginIdentifier)
{
    const QString folder = pluginFolder(pluginIdentifier);
    const QString stem = safeFileComponent(name, QStringLiteral("Preset"));
    QString candidate = path::appending(folder, stem + QStringLiteral(".json"));
    // With "Warm.json" and "Warm-2.json" present, the loop tests both and stops at "Warm-3.json".
    // Nothing is created here, so the name is free only until someone writes it.
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = path::appending(folder, stem + u'-' + QString::number(n) + QStringLiteral(".json"));
    return candidate;
}

QByteArray encode(const StoredPreset &preset)
{
    json::Object overrides;
    for (const auto &[name, values] : preset.overrides) {
        json::Array array;
        for (const StoredValue &value : values)
            array.push_back(encodeValue(value));
        overrides.emplace(name, json::Value(std::move(array)));
    }
    const json::Object object { { QStringLiteral("name"), json::Value(preset.name) },
        { QStringLiteral("overrides"), json::Value(std::move(overrides)) },
        { QStringLiteral("pluginIdentifier"), json::Value(preset.pluginIdentifier) } };
    // Empty bytes mean the writer refused a value. A successful result holds at least the object's
    // braces, so save can take emptiness as failure.
    return json::write(json::Value(object), json::Layout::Pretty).value_or(QByteArray());
}

std::optional<StoredPreset> decode(const QByteArray &bytes)
{
    const std::optional<json::Value> root = json::parse(bytes);
    if (!root || !root->toObject())
        return std::nullopt;
    const json::Value *name = root->find(QStringLiteral("name"));
    const json::Value *identifier = root->find(QStringLiteral("pluginIdentifier"));
    const json::Value *overrides = root->find(QStringLiteral("overrides"));
    // Presence and type are checked together here because the lines below dereference all three
    // without further tests.
    if (!name || !name->toString() || !identifier || !identifier->toString() || !overrides || !overrides->toObject())
        return std::nullopt;
    StoredPreset preset { *name->toString(), *identifier->toString(), {} };
    for (const auto &[parameter, value] : *overrides->toObject()) {
        // A parameter with a single component must still be an array: a bare number in its place
        // refuses the whole file.
        const json::Array *array = value.toArray();
        if (!array)
            return std::nullopt;
        std::vector<StoredValue> values;
        for (const json::Value &element : *array) {
            std::optional<StoredValue> decoded = decodeValue(element);
            if (!decoded) // "not an OFX parameter value": the whole file is refused
                return std::nullopt;
            values.push_back(std::move(*decoded));
        }
        preset.overrides.emplace(parameter, std::move(values));
    }
    return preset;
}

StoredValue storedValue(const QVariant &value)
{
    // Texts and reals are picked by type before the number test: the text "12" must stay a text,
    // and 0.5 sent through toLongLong would lose its fraction.
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    default:
        break;
    }
    if (FQOFXIsNumber(value))
        return value.toLongLong();
    return FQOFXTextValue(value);
}

// The type comes from the stored alternative, so a value saved as true returns as the qint64 1,
// not as a boolean.
QVariant parameterValue(const StoredValue &value)
{
    return std::visit([](const auto &v) { return QVariant::fromValue(v); }, value);
}

QList<ListedPreset> list(const QString &pluginIdentifier)
{
    const QString folder = pluginFolder(pluginIdentifier);
    QList<ListedPreset> presets;
    // Sorting is left to the name keys below, since the file names can differ from the preset
    // names.
    const QStringList entries = QDir(folder).entryList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &entry : entries) {
        if (path::extension(entry).toLower() != u"json")
            continue;
        const QString url = path::appending(folder, entry);
        const std::optional<QByteArray> bytes = readFile(url);
        // The whole file is decoded, not just its name, so one bad value keeps a preset off the
        // list. As save looks for its target in this list, it leaves such a "Warm.json" alone and
        // writes "Warm-2.json".
        const std::optional<StoredPreset> preset = bytes ? decode(*bytes) : std::nullopt;
        if (!preset || preset->name.isEmpty())
            continue;
        const QString thumbnail = thumbnailFor(url);
        presets.append({ preset->name, url, QFileInfo::exists(thumbnail) ? std::optional(thumbnail) : std::nullopt });
    }
    std::vector<std::pair<FinderKey, ListedPreset>> keyed;
    // The key is built once per preset instead of at each comparison. It is complete before the
    // preset's name moves away, because std::move only casts and the pair's constructor does the
    // moving.
    for (ListedPreset &preset : presets)
        keyed.emplace_back(FinderKey::of(preset.name), std::move(preset));
    // Presets whose names compare equal keep the order of the directory listing.
    std::stable_sort(keyed.begin(), keyed.end(),
        [](const auto &a, const auto &b) { return a.first.compare(b.first) < 0; });
    presets.clear();
    for (auto &[key, preset] : keyed)
        presets.append(std::move(preset));
    return presets;
}

std::optional<QVariantMap> loadValues(const QString &url)
{
    const std::optional<QByteArray> bytes = readFile(url);
    const std::optional<StoredPreset> preset = bytes ? decode(*bytes) : std::nullopt;
    if (!preset) {
        ofxBufferedLog(QStringLiteral("⚠️ OFX preset unreadable: ") + path::lastComponent(url));
        return std::nullopt;
    }
    // A preset without overrides gives an empty map, which is a success and differs from the
    // nothing returned above.
    QVariantMap values;
    for (const auto &[name, stored] : preset->overrides) {
        QVariantList list;
        for (const StoredValue &value : stored)
            list.append(parameterValue(value));
        values.insert(name, list);
    }
    return values;
}

bool save(const QString &pluginIdentifier, const QString &name, const QVariantMap &values,
    const std::optional<QImage> &thumbnail)
{
    const QString clean = name.trimmed();
    if (clean.isEmpty())
        return false;
    const QString folder = pluginFolder(pluginIdentifier);
    QDir().mkpath(folder); // a failure shows as the failed write below

    QString target;
    // The match is on the name inside the file, not on the file name: "A/B" and "A-B" are
    // different presets although both want the stem "A-B".
    for (const ListedPreset &listed : list(pluginIdentifier)) {
        if (listed.name.compare(clean, Qt::CaseInsensitive) == 0) {
            target = listed.url;
            break;
        }
    }
    if (target.isEmpty())
        target = freshFileURL(clean, pluginIdentifier);

    StoredPreset preset { clean, pluginIdentifier, {} };
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        std::vector<StoredValue> stored;
        for (const QVariant &value : it.value().toList())
            stored.push_back(storedValue(value));
        preset.overrides.emplace(it.key(), std::move(stored));
    }
    const QByteArray bytes = encode(preset);
    const auto failed = [&clean](const QString &why) {
        ofxBufferedLog(QStringLiteral("⚠️ OFX preset save failed for “%1”: %2").arg(clean, why));
        return false;
    };
    // Encoding is checked before any write, so an infinite or NaN value leaves an existing preset
    // and its picture untouched.
    if (bytes.isEmpty())
        return failed(QStringLiteral("a parameter value is not a finite number"));
    // The preset goes first; if this write fails, the thumbnail is not touched.
    if (auto written = AtomicFile::write(target, bytes); !written)
        return failed(written.error().message);

    const QString thumbnailURL = thumbnailFor(target);
    const std::optional<QByteArray> png = thumbnail ? pngData(*thumbnail) : std::nullopt;
    if (png) {
        // The picture is optional, so a failure here is logged and the save still succeeds.
        if (auto written = AtomicFile::write(thumbnailURL, *png); !written)
            ofxBufferedLog(QStringLiteral("⚠️ OFX preset thumbnail write failed for “%1”: %2")
                               .arg(clean, written.error().message));
    } else {
        // A replaced preset never keeps the picture of what it replaced.
        QFile::remove(thumbnailURL);
    }
    ofxBufferedLog(QStringLiteral("🎛️ OFX preset saved: “%1” (%2 params) → %3/%4%5")
                       .arg(clean, QString::number(preset.overrides.size()), path::lastComponent(folder),
                           path::lastComponent(target), thumbnail ? QStringLiteral(" (+ thumbnail)") : QString()));
    return true;
}

void remove(const QString &url)
{
    const QString file = path::standardized(url);
    // Two levels up from "<root>/<plug-in>/Warm.json" is the root. A file directly in the root
    // ends one level too high and one in a deeper folder too low, so both are ignored.
    const QString grandparent = path::deletingLastComponent(path::deletingLastComponent(file));
    if (grandparent != path::standardized(presetsRoot()) || path::extension(file).toLower() != u"json")
        return;
    const QString name = path::lastComponent(file);
    QFile preset(file);
    if (!preset.remove()) {
        ofxBufferedLog(QStringLiteral("⚠️ OFX preset delete failed for %1: %2").arg(name, preset.errorString()));
        return;
    }
    // The picture goes only after the preset is gone, so a failed delete leaves the pair whole.
    // The result is ignored because many presets have no picture.
    QFile::remove(thumbnailFor(file));
    ofxBufferedLog(QStringLiteral("🎛️ OFX preset deleted: ") + name);
}

} // namespace fq::OFXPluginPresets
