/*
 * Stores develop presets as JSON files and lists, overwrites and deletes them. The folder is the
 * only state: all() reads and decodes it afresh at each call, and save() uses that list to find a
 * preset to overwrite before asking uniqueFileURL() for a new file. A picture belongs to its
 * preset purely by file name, so saving and deleting have to keep the pair in step.
 */
#include "develop/DevelopPresets.h"

#include "develop/DevelopHooks.h"
#include "ofx/PresetImages.h"
#include "develop/DevelopLog.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/BoundedFileReader.h"
#include "platform/files/FilePath.h"
#include "platform/paths/AppPaths.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTimeZone>

#include <algorithm>

namespace fq::RawDevelopPresets {

namespace {

QString thumbnailURLFor(const QString &presetURL)
{
    // "Warm.json" is paired with "Warm.png" in the same folder.
    return path::deletingExtension(presetURL) + QStringLiteral(".png");
}

// Trims white space and line breaks at both ends.
QString trimmed(const QString &text)
{
    return text.trimmed();
}

} // namespace

json::Value StoredPreset::toJSON() const
{
    return json::Object { { "name", name }, { "payload", payload.toJSON() } };
}

std::optional<StoredPreset> StoredPreset::fromJSONBytes(const QByteArray &bytes)
{
    const auto value = json::parse(bytes);
    if (!value)
        return std::nullopt;
    const json::Value *name = value->find(QStringLiteral("name"));
    const json::Value *payload = value->find(QStringLiteral("payload"));
    // An empty name still decodes here; all() is what leaves such presets out.
    if (!name || !payload || !name->toString())
        return std::nullopt;
    auto decoded = RawDevelopClipboard::Payload::fromJSON(*payload);
    if (!decoded)
        return std::nullopt;
    return StoredPreset { *name->toString(), std::move(*decoded) };
}

QString presetsFolder()
{
    return path::appending(AppPaths::applicationSupport(), QStringLiteral("Presets"));
}

QString fileName(const QString &name)
{
    QString text = name;
    // Separators become dashes so that the name stays a single path component: "Film/Warm" gives
    // "Film-Warm.json".
    text.replace(QLatin1Char('/'), QLatin1Char('-'));
    text.replace(QLatin1Char('\\'), QLatin1Char('-'));
    text.replace(QLatin1Char(':'), QLatin1Char('-'));
    text = trimmed(text);
    // Leading dots would make the file hidden on Unix systems. A name of dots alone ends up empty
    // and takes the fallback, so "..." gives "Preset.json".
    while (text.startsWith(QLatin1Char('.')))
        text.remove(0, 1);
    if (text.isEmpty())
        text = QStringLiteral("Preset");
    return text + QStringLiteral(".json");
}

QString uniqueFileURL(const QString &name)
{
    const QString file = fileName(name);
    const QString base = path::deletingExtension(file);
    const QString folder = presetsFolder();
    QString candidate = path::appending(folder, file);
    // exists() follows links and reports false for a dangling one, so links are tested separately
    // and count as taken. With "Warm.json" and "Warm-2.json" present, the result is "Warm-3.json".
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate
            = path::appending(folder, QStringLiteral("%1-%2.json").arg(base, QString::number(n)));
    return candidate;
}

std::vector<Entry> all()
{
    const QString folder = presetsFolder();
    QDir().mkpath(folder);
    struct Dated {
        Entry entry;
        QDateTime modified;
    };
    std::vector<Dated> found;
    // Listed by name, which settles the order of files with equal times in the stable sort below.
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &info : files) {
        if (info.suffix().toLower() != QLatin1String("json"))
            continue;
        const auto bytes = readBoundedRegularFile(info.filePath());
        if (!bytes)
            continue;
        const auto preset = StoredPreset::fromJSONBytes(*bytes);
        if (!preset || preset->name.isEmpty())
            continue;
        Entry entry { preset->name, info.filePath(), std::nullopt };
        const QString thumbnail = thumbnailURLFor(info.filePath());
        if (QFileInfo::exists(thumbnail))
            entry.thumbnailURL = thumbnail;
        QDateTime modified = info.lastModified();
        // A file without a valid time gets one in the extremely distant past, so it sorts last.
        if (!modified.isValid())
            modified = QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::min() / 2);
        found.push_back({ std::move(entry), modified });
    }
    std::stable_sort(found.begin(), found.end(),
        [](const Dated &a, const Dated &b) { return a.modified > b.modified; });
    std::vector<Entry> entries;
    entries.reserve(found.size());
    for (Dated &dated : found)
        entries.push_back(std::move(dated.entry));
    return entries;
}

bool save(const QString &name, const RawDevelopClipboard::Payload &payload,
    const std::optional<QImage> &thumbnail)
{
    const QString clean = trimmed(name);
    if (clean.isEmpty())
        return false;
    QDir().mkpath(presetsFolder());

    QString url;
    // The match is on the name stored inside the file, not on the file name. The list is newest
    // first, so if several presets share the name, the newest is overwritten. The file keeps its
    // old file name even when the letter case of the preset name changes.
    for (const Entry &entry : all()) {
        if (entry.name.compare(clean, Qt::CaseInsensitive) == 0) {
            url = entry.url;
            break;
        }
    }
    if (url.isEmpty())
        url = uniqueFileURL(clean);

    // Encoded before any file is touched, so a record that cannot be written as JSON leaves an
    // existing preset as it was.
    const auto bytes = json::write(StoredPreset { clean, payload }.toJSON(), json::Layout::Pretty);
    if (!bytes) {
        developLog(QStringLiteral("⚠️ preset save failed for “%1”: %2")
                       .arg(clean, QStringLiteral("a develop value is not a finite number")));
        return false;
    }
    if (auto written = AtomicFile::write(url, *bytes); !written) {
        developLog(QStringLiteral("⚠️ preset save failed for “%1”: %2")
                       .arg(clean, written.error().message));
        return false;
    }

    const QString thumbnailURL = thumbnailURLFor(url);
    const auto png = thumbnail ? pngData(*thumbnail) : std::nullopt;
    if (png) {
        // The preset itself is already on disk, so a failed picture is only logged and the save
        // still counts as successful.
        if (auto written = AtomicFile::write(thumbnailURL, *png); !written) {
            developLog(QStringLiteral("⚠️ preset thumbnail write failed for “%1”: %2")
                           .arg(clean, written.error().message));
        }
    } else {
        // Without a new picture the old one is removed, otherwise an overwritten preset would go
        // on showing the look of its previous settings.
        QFile::remove(thumbnailURL);
    }

    developLog(QStringLiteral("🎛️ preset saved: “%1” → %2%3")
                   .arg(clean, path::lastComponent(url),
                       thumbnail ? QStringLiteral(" (+ thumbnail)") : QString()));
    return true;
}

void remove(const QString &presetURL)
{
    // Both sides are standardized before comparing, so different spellings of the same folder
    // match. A path in a subfolder or elsewhere is ignored without a log line.
    if (path::standardized(path::deletingLastComponent(presetURL))
        != path::standardized(presetsFolder()))
        return;
    const QString name = path::lastComponent(presetURL);
    QFile file(presetURL);
    // The preset goes first; if that fails, its picture stays with it.
    if (!file.remove()) {
        developLog(
            QStringLiteral("⚠️ preset delete failed for %1: %2").arg(name, file.errorString()));
        return;
    }
    QFile::remove(thumbnailURLFor(presetURL));
    developLog(QStringLiteral("🎛️ preset deleted: ") + name);
}

} // namespace fq::RawDevelopPresets
