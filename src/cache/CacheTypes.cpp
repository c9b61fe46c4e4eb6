// Values of the level cache; see CacheTypes.h.
#include "cache/CacheTypes.h"

#include "platform/json/Json.h"

#include <QtCore/QHashFunctions>

#include <cmath>

namespace fq {

namespace {
// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr double referenceEpoch = 978307200.0;
} // namespace

// Moves the whole seconds to the 2001 epoch, then adds the fraction: tv_sec 978307201 with tv_nsec
// 500000000 gives 1.5. Times before 2001 come out negative.
double referenceSeconds(const timespec &time)
{
    return (static_cast<double>(time.tv_sec) - referenceEpoch)
        + static_cast<double>(time.tv_nsec) / 1e9;
}

double referenceSecondsNow()
{
    // Zeroed first, so a failed clock call would give the fixed value -978307200 and not garbage.
    // The real-time clock follows system clock changes, so later calls can return smaller values.
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return referenceSeconds(now);
}

// For example, 978307260 becomes 60.
double referenceSecondsFromUnix(double unixSeconds)
{
    return unixSeconds - referenceEpoch;
}

QString CacheFailure::localizedDescription() const
{
    // A passed-through text wins. Otherwise the number shown is the enum's position, such as 4 for
    // SourceStillArriving, so reordering CacheError changes the logged numbers.
    if (!message.isEmpty())
        return message;
    // The cache's own errors carry no text; the log shows the generic description.
    return QStringLiteral("The operation couldn’t be completed. (Fenquill.CacheError error %1.)")
        .arg(static_cast<int>(error));
}

size_t qHash(const CacheFailureIdentity &key, size_t seed)
{
    // Hashes the same three fields that equality compares. A file with a new date or size is
    // therefore a different key and doesn't match its earlier failure.
    return qHashMulti(seed, key.path, key.mtime, key.size);
}

QByteArray CacheMetadata::encode() const
{
    json::Object object;
    object.emplace(QStringLiteral("originalModificationDate"), json::Value(originalModificationDate));
    object.emplace(QStringLiteral("cacheCreationDate"), json::Value(cacheCreationDate));
    object.emplace(QStringLiteral("xmpTransform"), xmpTransform.toJSON());
    // Unset optionals leave their key out, and decode reads a missing key back as unset.
    if (modificationDate)
        object.emplace(QStringLiteral("modificationDate"), json::Value(*modificationDate));
    object.emplace(QStringLiteral("formatVersion"), json::Value(formatVersion));
    if (sourceByteSize)
        object.emplace(QStringLiteral("sourceByteSize"), json::Value(*sourceByteSize));
    // Only a non-finite date fails to print; such a record is written as no record at all.
    return json::write(json::Value(std::move(object))).value_or(QByteArray());
}

Expected<CacheMetadata, QString> CacheMetadata::decode(const QByteArray &bytes)
{
    const std::optional<json::Value> parsed = json::parse(bytes);
    if (!parsed || !parsed->toObject())
        return makeUnexpected(QStringLiteral("The data couldn’t be read because it isn’t in the correct format."));
    const json::Value &root = *parsed;
    auto date = [&root](const char *key) -> std::optional<double> {
        const json::Value *value = root.find(QString::fromLatin1(key));
        return value ? value->toDouble() : std::nullopt;
    };
    CacheMetadata record;
    const auto original = date("originalModificationDate");
    // The two dates count only as a pair. If either is missing, modificationDate fills both: a
    // record holding just modificationDate 100 decodes with both dates at 100.
    const auto created = original ? date("cacheCreationDate") : std::nullopt;
    if (original && created) {
        record.originalModificationDate = *original;
        record.cacheCreationDate = *created;
    } else if (const auto legacy = date("modificationDate")) {
        record.originalModificationDate = *legacy;
        record.cacheCreationDate = *legacy;
    } else {
        return makeUnexpected(QStringLiteral("Missing date information"));
    }
    const json::Value *transform = root.find(QStringLiteral("xmpTransform"));
    // The state is required; an absent or unreadable one fails the whole record instead of passing
    // for neutral.
    const auto state = transform ? XMPTransformState::fromJSON(*transform) : std::nullopt;
    if (!state)
        return makeUnexpected(QStringLiteral("The data couldn’t be read because it is missing."));
    record.xmpTransform = *state;
    record.modificationDate = date("modificationDate");
    const json::Value *version = root.find(QStringLiteral("formatVersion"));
    // A missing or unreadable version reads as 1, not as the struct's default of 4, so such a
    // record doesn't pass for the current format.
    record.formatVersion = version ? version->toInteger().value_or(1) : 1;
    const json::Value *size = root.find(QStringLiteral("sourceByteSize"));
    record.sourceByteSize = size ? size->toInteger() : std::nullopt;
    return record;
}

} // namespace fq
