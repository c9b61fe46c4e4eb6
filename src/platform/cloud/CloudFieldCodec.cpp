// Record fields as JSON; see CloudFieldCodec.h.
#include "platform/cloud/CloudFieldCodec.h"

#include "platform/json/Json.h"

#include <cmath>

namespace fq::cloudcodec {

namespace {

// Type tags; stored, so never renumbered.
const QString stringTag = QStringLiteral("s");
const QString integerTag = QStringLiteral("i");
const QString realTag = QStringLiteral("d");
const QString dateTag = QStringLiteral("t");
const QString bytesTag = QStringLiteral("b");
const QString referenceTag = QStringLiteral("r");
const QString assetTag = QStringLiteral("a");
const QString stringListTag = QStringLiteral("S");
const QString integerListTag = QStringLiteral("I");
const QString realListTag = QStringLiteral("D");

// Wraps a payload with the letter that names its type, so the text "hi" becomes
// {"t":"s","v":"hi"}. The payload alone would be ambiguous: an integer and a date are both plain
// integers, and a string, bytes and an asset name are all plain text. decodeValue() therefore
// chooses how to read "v" by "t" alone.
json::Value tagged(const QString &tag, json::Value value)
{
    return json::Value(json::Object { { QStringLiteral("t"), json::Value(tag) }, { QStringLiteral("v"), std::move(value) } });
}

// Keeps the list's order. An empty list becomes an empty array, and the tag its caller adds still
// tells which kind of list it was.
template <class T> json::Value array(const QList<T> &list)
{
    json::Array values;
    values.reserve(size_t(list.size()));
    for (const T &element : list)
        values.push_back(json::Value(element));
    return json::Value(std::move(values));
}

// The reverse of array(). Read is a pointer to one of json::Value's optional-returning readers,
// and that choice sets the element type accepted. One element the reader refuses rejects the whole
// list, since dropping it would shift the later ones; an empty array gives an empty list, not a
// failure.
template <class T, class Read> std::optional<QList<T>> list(const json::Value &value, Read read)
{
    const json::Array *values = value.toArray();
    if (!values)
        return std::nullopt;
    QList<T> result;
    result.reserve(qsizetype(values->size()));
    for (const json::Value &element : *values) {
        const auto converted = (element.*read)();
        if (!converted)
            return std::nullopt;
        result.append(*converted);
    }
    return result;
}

// Each case dereferences the accessor that matches type() without a check, so a new type needs its
// own accessor here, a tag of its own and a branch in decodeValue().
std::optional<json::Value> encodeValue(
    const CloudValue &value, const std::function<std::optional<QString>(const CloudAsset &)> &assetName)
{
    switch (value.type()) {
    case CloudValue::Type::String:
        return tagged(stringTag, json::Value(*value.toString()));
    case CloudValue::Type::Int64:
        return tagged(integerTag, json::Value(*value.toInt64()));
    case CloudValue::Type::Double:
        // JSON has no notation for NaN or infinity, so such a number is refused here rather than
        // written as something that could not be read back.
        if (!std::isfinite(*value.toDouble()))
            return std::nullopt;
        return tagged(realTag, json::Value(*value.toDouble()));
    case CloudValue::Type::Date:
        // Only the instant is kept, in milliseconds: one second past the epoch is stored as 1000.
        // The time zone the date was expressed in is lost, and decodeValue() returns the same
        // instant in UTC.
        return tagged(dateTag, json::Value(value.toDate()->toMSecsSinceEpoch()));
    case CloudValue::Type::Bytes:
        // Base64 is pure ASCII, so the Latin-1 conversion loses nothing; the bytes 01 02 03 are
        // stored as "AQID".
        return tagged(bytesTag, json::Value(QString::fromLatin1(value.toBytes()->toBase64())));
    case CloudValue::Type::Reference: {
        const CloudReference reference = *value.toReference();
        const CloudRecordID &id = reference.recordID;
        json::Object object { { QStringLiteral("n"), json::Value(id.recordName) },
            { QStringLiteral("z"), json::Value(id.zoneID.zoneName) }, { QStringLiteral("o"), json::Value(id.zoneID.ownerName) } };
        // Written only when set, so references stored before actions existed keep their bytes.
        if (reference.action == CloudReference::Action::DeleteSelf)
            object.insert_or_assign(QStringLiteral("a"), json::Value(QStringLiteral("deleteSelf")));
        return tagged(referenceTag, json::Value(std::move(object)));
    }
    case CloudValue::Type::Asset: {
        // The caller's function supplies the name, and its refusal makes the whole encode() fail.
        const auto name = assetName(*value.toAsset());
        if (!name)
            return std::nullopt;
        return tagged(assetTag, json::Value(*name));
    }
    case CloudValue::Type::StringList:
        return tagged(stringListTag, array(*value.toStringList()));
    case CloudValue::Type::Int64List:
        return tagged(integerListTag, array(*value.toInt64List()));
    case CloudValue::Type::DoubleList: {
        const QList<double> reals = *value.toDoubleList();
        // One number that is not finite refuses the whole list. An empty list passes, because
        // all_of is true when there is nothing to test.
        if (!std::all_of(reals.begin(), reals.end(), [](double real) { return std::isfinite(real); }))
            return std::nullopt;
        return tagged(realListTag, array(reals));
    }
    }
    // Every case above returns, so only a type the switch does not list gets here.
    return std::nullopt;
}

// Undoes encodeValue(). The tag picks one branch, and a branch returns only when the payload can
// be read as that type; otherwise control falls out of the chain to the final return, so a
// mismatch and an unknown tag end alike. Members other than those looked up are ignored.
std::optional<CloudValue> decodeValue(const json::Value &stored, const std::function<CloudAsset(const QString &)> &assetFile)
{
    const json::Value *tagValue = stored.find(QStringLiteral("t"));
    const json::Value *value = stored.find(QStringLiteral("v"));
    // A missing tag and a tag that is not text both end up as an empty optional, so one test below
    // covers the two.
    const auto tag = tagValue ? tagValue->toString() : std::nullopt;
    if (!tag || !value)
        return std::nullopt;
    if (*tag == stringTag) {
        if (const auto text = value->toString())
            return CloudValue::string(*text);
    } else if (*tag == integerTag) {
        if (const auto number = value->toInteger())
            return CloudValue::integer(*number);
    } else if (*tag == realTag) {
        if (const auto number = value->toDouble())
            return CloudValue::real(*number);
    } else if (*tag == dateTag) {
        // UTC is named because the default would give a date in the local time zone: the same
        // instant, shown differently from machine to machine.
        if (const auto ms = value->toInteger())
            return CloudValue::date(QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC));
    } else if (*tag == bytesTag) {
        if (const auto text = value->toString())
            return CloudValue::bytes(QByteArray::fromBase64(text->toLatin1()));
    } else if (*tag == referenceTag) {
        const json::Value *name = value->find(QStringLiteral("n"));
        const json::Value *zone = value->find(QStringLiteral("z"));
        const json::Value *owner = value->find(QStringLiteral("o"));
        const json::Value *action = value->find(QStringLiteral("a"));
        // A reference without "a" reads as None, which matches encodeValue() writing the member
        // only for DeleteSelf. Any other text there also reads as None instead of failing the
        // record.
        const bool deleteSelf = action && action->toString() == QStringLiteral("deleteSelf");
        if (name && zone && owner && name->toString() && zone->toString() && owner->toString())
            return CloudValue::reference({ CloudRecordID { *name->toString(), { *zone->toString(), *owner->toString() } },
                deleteSelf ? CloudReference::Action::DeleteSelf : CloudReference::Action::None });
    } else if (*tag == assetTag) {
        if (const auto name = value->toString())
            return CloudValue::asset(assetFile(*name));
    } else if (*tag == stringListTag) {
        if (auto texts = list<QString>(*value, &json::Value::toString))
            return CloudValue::stringList(std::move(*texts));
    } else if (*tag == integerListTag) {
        if (auto numbers = list<qint64>(*value, &json::Value::toInteger))
            return CloudValue::integerList(std::move(*numbers));
    } else if (*tag == realListTag) {
        if (auto numbers = list<double>(*value, &json::Value::toDouble))
            return CloudValue::realList(std::move(*numbers));
    }
    return std::nullopt;
}

} // namespace

// All or nothing: one value that cannot be encoded discards the whole result, so a caller never
// stores a record with a key silently left out. A record without fields is still encoded, as an
// empty object.
std::optional<QByteArray> encode(const Fields &fields, const std::function<std::optional<QString>(const CloudAsset &)> &assetName)
{
    json::Object object;
    for (const auto &[key, value] : fields) {
        auto encoded = encodeValue(value, assetName);
        if (!encoded)
            return std::nullopt;
        object.emplace(key, std::move(*encoded));
    }
    return json::write(json::Value(std::move(object)));
}

std::optional<Fields> decode(const QByteArray &bytes, const std::function<CloudAsset(const QString &)> &assetFile)
{
    const auto parsed = json::parse(bytes);
    // This pointer leads into parsed, which must stay alive until the loop below is done. Bytes
    // that do not parse and a top level that is not an object both leave it null.
    const json::Object *object = parsed ? parsed->toObject() : nullptr;
    if (!object)
        return std::nullopt;
    Fields fields;
    for (const auto &[key, stored] : *object) {
        // assetFile runs as each asset is met, so it may already have been called for some assets
        // when a later field makes the whole decode fail.
        auto value = decodeValue(stored, assetFile);
        if (!value)
            return std::nullopt;
        fields.emplace(key, std::move(*value));
    }
    return fields;
}

} // namespace fq::cloudcodec
