// The schema field gate; see SchemaFieldGate.h.
#include "sync/SchemaFieldGate.h"

#include "librarykit/TWAssetID.h"
#include "platform/defaults/Defaults.h"
#include "sync/SyncLog.h"
#include "sync/SyncStore.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <memory>
#include <mutex>

namespace fq {

namespace {

// Keeps the set of record fields the server's schema has refused, so that later records are
// written without them. Field names are drawn from an error's text, added to the set and stored in
// the defaults; filling a record then leaves out whatever the set names. The IDs of deferred
// assets are appended to a file beside it, and taking the deferred work hands back fields and IDs
// together and starts both afresh. One process-wide state is shared by these steps, and its
// members are touched only with its mutex held.
struct GateState {
    std::mutex lock;
    std::optional<QSet<SchemaFieldGate::Field>> refused; // loaded on first use
    std::unique_ptr<QFile> deferredHandle;
    std::optional<QString> directory; // a test's folder in place of the sync folder
};

GateState &gateState()
{
    static GateState state;
    return state;
}

// Reads the test folder, so the caller must already hold the state's lock.
QString gateDirectory(const GateState &state)
{
    return state.directory.value_or(SyncStore::syncDirectoryURL());
}

// Quotes and the record type are optional: "Unknown field 'ocrText'" captures a name and an empty
// type, which parseFields turns into a field without a type.
const QRegularExpression &gatePattern()
{
    // The names are captured only as letters, digits and "_", so nothing else of the server's
    // text can reach the defaults, the log or a record.
    static const QRegularExpression pattern(QStringLiteral(
        "(?:[Cc]annot create or modify field|[Uu]nknown field)\\s+['\"]?([A-Za-z0-9_]+)['\"]?"
        "(?:\\s+in\\s+record(?:\\s+type)?\\s+['\"]?([A-Za-z0-9_]+)['\"]?)?"));
    return pattern;
}

} // namespace

// Only records of these types are filtered by strip; another type is written whole even when a
// refused field has no type.
const QSet<QString> &SchemaFieldGate::gatedRecordTypes()
{
    static const QSet<QString> types { QStringLiteral("TWFolder"), QStringLiteral("TWAsset"), QStringLiteral("TWAssetProxy") };
    return types;
}

// Decides both which refusals parseFields widens to the whole group and when takeDeferred returns
// the larger mask.
const QStringList &SchemaFieldGate::searchFieldNames()
{
    static const QStringList names { QStringLiteral("searchTags"), QStringLiteral("searchTagScores"), QStringLiteral("ocrText"),
        QStringLiteral("faceCount"), QStringLiteral("visionVersion"), QStringLiteral("visionDevice") };
    return names;
}

QString SchemaFieldGate::errorText(const CloudError &error)
{
    return error.localizedDescription() + u' ' + error.message;
}

// Fields come in the order of the text, without repeats. "Unknown field 'ocrText' in record
// 'TWAsset'" gives ocrText first, then the other five search fields.
QList<SchemaFieldGate::Field> SchemaFieldGate::parseFields(const QString &text)
{
    QList<Field> found;
    const auto append = [&](Field field) {
        if (!found.contains(field))
            found.append(std::move(field));
    };
    auto matches = gatePattern().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        if (match.capturedStart(1) < 0)
            continue;
        const QString type = match.captured(2);
        append(Field { type.isEmpty() ? std::nullopt : std::optional<QString>(type), match.captured(1) });
    }
    // The search fields are refused together: a schema lacking one lacks them all.
    const QString groupType = QStringLiteral("TWAsset");
    const bool groupHit = std::any_of(found.cbegin(), found.cend(), [&](const Field &field) {
        // A refusal that names no type counts for the group too; one that names another type does
        // not.
        return searchFieldNames().contains(field.name) && (!field.recordType || *field.recordType == groupType);
    });
    if (groupHit) {
        for (const QString &name : searchFieldNames())
            append(Field { groupType, name });
    }
    return found;
}

// Reads the defaults afresh on each call and takes no lock; the callers cache the result.
// "TWAsset|ocrText" limits the field to that type, while "*|ocrText" or "|ocrText" applies to
// every type.
QSet<SchemaFieldGate::Field> SchemaFieldGate::missingFields()
{
    QSet<Field> fields;
    for (const QString &stored : Defaults::shared().value(defaultsKey).toStringList()) {
        const qsizetype bar = stored.indexOf(u'|');
        // An entry without a bar, or with no name after it, is skipped.
        if (bar < 0 || bar == stored.size() - 1)
            continue;
        const QString type = stored.left(bar);
        fields.insert(Field { type.isEmpty() || type == u'*' ? std::nullopt : std::optional<QString>(type), stored.mid(bar + 1) });
    }
    return fields;
}

QStringList SchemaFieldGate::encodeFields(const QSet<Field> &fields)
{
    QStringList encoded;
    for (const Field &field : fields)
        encoded.append(field.recordType.value_or(QStringLiteral("*")) + u'|' + field.name);
    // A set has no fixed order; sorting gives the same fields the same stored list.
    encoded.sort();
    return encoded;
}

// Returns only the fields not known before, so an empty result means that nothing was learned, and
// then neither the defaults nor the log is touched.
QList<SchemaFieldGate::Field> SchemaFieldGate::remember(const QList<Field> &fields)
{
    if (fields.isEmpty())
        return {};
    GateState &state = gateState();
    QList<Field> fresh;
    QSet<Field> copy;
    {
        std::lock_guard lock(state.lock);
        // The stored fields must be loaded before the comparison, or those refused in an earlier
        // run would count as new.
        if (!state.refused)
            state.refused = missingFields();
        for (const Field &field : fields) {
            if (!state.refused->contains(field)) {
                state.refused->insert(field);
                fresh.append(field);
            }
        }
        copy = *state.refused;
    }
    if (fresh.isEmpty())
        return {};
    Defaults::shared().setValue(defaultsKey, encodeFields(copy));

    QMap<QString, QStringList> byType;
    for (const Field &field : fresh)
        byType[field.recordType.value_or(QStringLiteral("?"))].append(field.name);
    for (auto group = byType.begin(); group != byType.end(); ++group) {
        QStringList names = group.value();
        names.sort();
        QStringList quoted;
        for (const QString &name : names)
            quoted.append(u'«' + name + u'»');
        const QString what = names.size() == 1 ? QStringLiteral("il campo ") + quoted.first()
                                               : QStringLiteral("i campi ") + quoted.join(QStringLiteral(", "));
        sync_detail::log(QStringLiteral("☁️ Sync: lo schema di Production non ha ancora ") + what + QStringLiteral(" del record ")
            + group.key() + QStringLiteral(" — lo tolgo dal record e rimando (il resto della sync non si ferma). ")
            + QStringLiteral("schema del server della libreria cloud, record ") + group.key() + QStringLiteral(", campi da aggiungere: ")
            + names.join(QStringLiteral(", ")));
    }
    return fresh;
}

// Returns the names held back, in sorted order. A refused key is neither set nor removed, so a
// value the record already holds under it stays as it is.
QStringList SchemaFieldGate::strip(CloudRecord &record, const std::function<void(CloudRecord &)> &writer)
{
    QSet<QString> refusedNames;
    {
        GateState &state = gateState();
        std::lock_guard lock(state.lock);
        if (!state.refused)
            state.refused = missingFields();
        for (const Field &field : *state.refused) {
            if (!field.recordType || *field.recordType == record.recordType())
                refusedNames.insert(field.name);
        }
    }
    if (refusedNames.isEmpty() || !gatedRecordTypes().contains(record.recordType())) {
        writer(record);
        return {};
    }
    // The writer fills an empty record of the same type and ID, so on this path it can't see the
    // values the real record holds and must not depend on them.
    CloudRecord scratch(record.recordType(), record.recordID());
    writer(scratch);
    QSet<QString> keys(scratch.changedKeys().cbegin(), scratch.changedKeys().cend());
    for (const QString &key : scratch.allKeys())
        keys.insert(key);
    QStringList sorted(keys.cbegin(), keys.cend());
    sorted.sort();
    QStringList left;
    for (const QString &key : sorted) {
        if (refusedNames.contains(key)) {
            left.append(key);
        } else if (const CloudValue *value = scratch.value(key)) {
            record.setValue(key, *value);
        } else {
            // The writer touched this key but left no value, so the clearing is carried over to
            // the real record.
            record.removeValue(key);
        }
    }
    return left;
}

// Repeated IDs are all written; takeDeferred drops the doubles. The handle stays open between
// calls, and after a failed open the next call tries again.
void SchemaFieldGate::recordDeferred(const QUuid &assetID)
{
    GateState &state = gateState();
    std::lock_guard lock(state.lock);
    if (!state.deferredHandle) {
        const QString directory = gateDirectory(state);
        QDir().mkpath(directory);
        auto file = std::make_unique<QFile>(QDir(directory).filePath(deferredFileName));
        if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        state.deferredHandle = std::move(file);
    }
    state.deferredHandle->write((TWAssetID::uuidText(assetID) + u'\n').toUtf8());
    // Hands the line on at once, since the open handle would otherwise keep it in its buffer.
    state.deferredHandle->flush();
}

SchemaFieldGate::Deferred SchemaFieldGate::takeDeferred()
{
    GateState &state = gateState();
    Deferred taken;
    QString directory;
    {
        std::lock_guard lock(state.lock);
        taken.fields = state.refused ? *state.refused : missingFields();
        // An empty set, not an unset one: an unset one would be loaded again from the defaults,
        // which are cleared only after the lock is released.
        state.refused = QSet<Field>();
        // Closes the append handle before the file is read and removed; the next recordDeferred
        // opens a new one.
        state.deferredHandle.reset();
        directory = gateDirectory(state);
    }
    Defaults::shared().remove(defaultsKey);
    QFile file(QDir(directory).filePath(deferredFileName));
    if (file.open(QIODevice::ReadOnly)) {
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            const auto uuid = TWAssetID::parseUUID(line);
            if (uuid && !taken.assetIDs.contains(*uuid))
                taken.assetIDs.append(*uuid);
        }
        file.close();
    }
    file.remove();
    if (taken.fields.isEmpty() && taken.assetIDs.isEmpty())
        return {};
    const bool search = std::any_of(taken.fields.cbegin(), taken.fields.cend(),
        [](const Field &field) { return searchFieldNames().contains(field.name); });
    // Goes by name alone, whatever the record type: fields that include faceCount give 17, while
    // others, or IDs without fields, give 1.
    taken.pendingMask = search ? 17 : 1;
    return taken;
}

// Forgets only what is in memory: entries in the defaults remain and are loaded on the next use.
void SchemaFieldGate::resetForTesting(const QString &directory)
{
    GateState &state = gateState();
    std::lock_guard lock(state.lock);
    state.refused.reset();
    state.deferredHandle.reset();
    state.directory = directory;
}

} // namespace fq
