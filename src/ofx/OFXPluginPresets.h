// Named parameter presets of each OpenFX plug-in: JSON files in "<Application Support>/OFXPresets",
// one folder per plug-in, each with an optional PNG thumbnail of the same stem beside it. The
// folder is the whole state: every call reads or writes it afresh. A preset holds only the
// parameters that differ from the plug-in's defaults (the palette's overrides).
//
// Runs on the caller's thread (the main thread here); no lock, no cache. Failures are logged and
// answered as empty, false or nothing.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <QtGui/QImage>

#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace fq::OFXPluginPresets {

// One parameter value as stored: a whole number, a real or a text, written as a bare JSON value.
using StoredValue = std::variant<qint64, double, QString>;

struct StoredPreset {
    QString name;
    QString pluginIdentifier; // as the caller gave it, not made safe
    std::map<QString, std::vector<StoredValue>> overrides;
};

struct ListedPreset {
    QString name;
    QString url; // the preset file
    std::optional<QString> thumbnail; // the ".png" of the same stem, when it exists
};

// The store's folder, and one plug-in's folder in it (not created).
QString presetsRoot();
QString pluginFolder(const QString &pluginIdentifier);

// The readable presets of the plug-in's folder, sorted by name in the file manager's order
// (case-insensitive, digit runs by value); unreadable files and empty names are skipped.
QList<ListedPreset> list(const QString &pluginIdentifier);

// The preset's values (name → list of numbers and texts), or nothing (logged) when the file cannot
// be read or decoded.
std::optional<QVariantMap> loadValues(const QString &url);

// Saves the values under the trimmed name, replacing a listed preset of the same name in any
// letter case in its own file. With a thumbnail its PNG is written beside the preset; without one
// any old thumbnail of that preset goes. False for an empty name or a failed write.
bool save(const QString &pluginIdentifier, const QString &name, const QVariantMap &values,
    const std::optional<QImage> &thumbnail);

// Deletes a preset file and its thumbnail, but only a ".json" file lying directly in a plug-in
// folder of the store; any other path is ignored.
void remove(const QString &url);

// The text with "/", "\" and ":" turned into "-", trimmed, leading dots dropped; the fallback when
// nothing is left.
QString safeFileComponent(const QString &text, const QString &fallback);
// "<plug-in folder>/<safe name>.json", or "-2", "-3", … before ".json" while that file exists.
QString freshFileURL(const QString &name, const QString &pluginIdentifier);

// The JSON form: one object with "name", "overrides" and "pluginIdentifier", all required.
QByteArray encode(const StoredPreset &preset);
std::optional<StoredPreset> decode(const QByteArray &bytes);
// Between the palette's values and stored values: texts stay texts, reals become reals, other
// numbers (booleans included) whole numbers, anything else its text.
StoredValue storedValue(const QVariant &value);
QVariant parameterValue(const StoredValue &value);

} // namespace fq::OFXPluginPresets
