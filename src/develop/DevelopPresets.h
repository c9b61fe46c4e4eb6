// Develop presets: named develop-settings records kept as JSON files, each with an optional PNG
// picture beside it, in "<Application Support>/Presets". Runs on the caller's thread; no lock.
#pragma once

#include "develop/DevelopSettings.h"

#include <QtCore/QString>
#include <QtGui/QImage>

#include <optional>
#include <vector>

namespace fq {

namespace RawDevelopPresets {

struct StoredPreset {
    QString name;
    RawDevelopClipboard::Payload payload;

    json::Value toJSON() const;
    // Both keys required; the payload must decode.
    static std::optional<StoredPreset> fromJSONBytes(const QByteArray &bytes);
};

struct Entry {
    QString name;
    QString url;
    std::optional<QString> thumbnailURL;
};

QString presetsFolder();

// Newest first; unreadable and nameless files are skipped.
std::vector<Entry> all();

// True when the preset file was written. A preset of the same name (any letter case) is
// overwritten in its file.
bool save(const QString &name, const RawDevelopClipboard::Payload &payload,
    const std::optional<QImage> &thumbnail = std::nullopt);

// Removes a preset file directly inside the presets folder, and its picture.
void remove(const QString &presetURL);

QString fileName(const QString &name);
QString uniqueFileURL(const QString &name);

} // namespace RawDevelopPresets
} // namespace fq
