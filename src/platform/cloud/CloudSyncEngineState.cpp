// A sync engine's saved state; see CloudSyncEngineState.h.
#include "platform/cloud/CloudSyncEngineState.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

namespace fq {

namespace {

// Keeps the pending changes, feed positions and account of a sync engine behind one mutex, and
// turns them into JSON and back. Both kinds of change, of records and of zones, share the same
// templates for adding and removing; an addition ends by calling the listener given to setOnAdd,
// once the lock is released. Each call sees a whole state, but two calls in a row may see
// different ones, since the lock is not held between them. Restoring refuses the whole text at the
// first entry it cannot read, so no half-read state comes out.
constexpr int formatVersion = 1;

QJsonObject zoneObject(const CloudRecordZoneID &zoneID)
{
    return QJsonObject { { QStringLiteral("zone"), zoneID.zoneName }, { QStringLiteral("owner"), zoneID.ownerName } };
}

std::optional<CloudRecordZoneID> zoneFrom(const QJsonObject &object)
{
    const QJsonValue zone = object.value(QStringLiteral("zone"));
    const QJsonValue owner = object.value(QStringLiteral("owner"));
    // A missing key reads as an undefined value, which is no string, so it is refused here as
    // well. The owner may be empty, the zone name may not.
    if (!zone.isString() || !owner.isString() || zone.toString().isEmpty())
        return std::nullopt;
    return CloudRecordZoneID { zone.toString(), owner.toString() };
}

QString tokenText(const CloudServerChangeToken &token)
{
    // Token bytes need not be text, which a JSON string must be; base64 is pure ASCII, so Latin-1
    // loses nothing.
    return QString::fromLatin1(token.data.toBase64());
}

std::optional<CloudServerChangeToken> tokenFrom(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    // Without the abort option Qt skips characters outside the alphabet and would return other
    // bytes, a token nobody issued. An empty string decodes to an empty token and is accepted.
    const auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return CloudServerChangeToken { *decoded };
}

// The change of the same item with the other kind.
template <class Change> bool sameItem(const Change &a, const Change &b);
template <> bool sameItem(const CloudPendingRecordZoneChange &a, const CloudPendingRecordZoneChange &b)
{
    return a.recordID == b.recordID;
}
template <> bool sameItem(const CloudPendingDatabaseChange &a, const CloudPendingDatabaseChange &b)
{
    return a.zoneID == b.zoneID;
}

// Each change is weighed against the list as the earlier ones left it, so opposites within one
// call settle too. With save A, save B waiting, adding delete A gives save B, delete A; adding
// save B again then changes nothing.
template <class Change> void addChanges(QList<Change> &pending, const QList<Change> &changes)
{
    for (const Change &change : changes) {
        if (pending.contains(change))
            continue;
        // The equal change was ruled out above, so what matches here is the same item with the
        // other kind. It must go before the append, or a save and a deletion of one item would
        // both wait.
        pending.removeIf([&](const Change &waiting) { return sameItem(waiting, change); });
        pending.append(change);
    }
}

} // namespace

// Goes through the assignment because a mutex cannot be copied and the source has to be locked
// while it is read.
CloudSyncEngineState::CloudSyncEngineState(const CloudSyncEngineState &other)
{
    *this = other;
}

CloudSyncEngineState &CloudSyncEngineState::operator=(const CloudSyncEngineState &other)
{
    // Assigning a state to itself would otherwise lock the same mutex twice, which is undefined.
    if (this == &other)
        return *this;
    // Takes both locks without risk of deadlock, even when another thread assigns the same two
    // states the other way round.
    std::scoped_lock lock(m_lock, other.m_lock);
    m_records = other.m_records;
    m_zones = other.m_zones;
    m_databaseToken = other.m_databaseToken;
    m_zoneTokens = other.m_zoneTokens;
    m_account = other.m_account;
    // The listener is left out on purpose of the copied fields: a copy starts without one, and a
    // state assigned to keeps its own.
    return *this;
}

// The list passed in must be one of this object's own, as only m_lock guards it. The listener is
// called even if every change was already waiting, but not for an empty list.
template <class Change> void CloudSyncEngineState::addTo(QList<Change> &pending, const QList<Change> &changes)
{
    std::function<void()> onAdd;
    {
        std::lock_guard lock(m_lock);
        addChanges(pending, changes);
        // Copied so that it can be called after the lock is gone. A call already under way may
        // therefore still reach the old listener after setOnAdd has replaced it.
        onAdd = m_onAdd;
    }
    // Told without the lock: the listener may read the state.
    if (onAdd && !changes.isEmpty())
        onAdd();
}

template <class Change> void CloudSyncEngineState::removeFrom(QList<Change> &pending, const QList<Change> &changes)
{
    std::lock_guard lock(m_lock);
    // The kind has to match too: removing save A after delete A took its place leaves the deletion
    // waiting.
    pending.removeIf([&](const Change &change) { return changes.contains(change); });
}

void CloudSyncEngineState::add(const QList<CloudPendingRecordZoneChange> &changes)
{
    addTo(m_records, changes);
}

void CloudSyncEngineState::remove(const QList<CloudPendingRecordZoneChange> &changes)
{
    removeFrom(m_records, changes);
}

void CloudSyncEngineState::add(const QList<CloudPendingDatabaseChange> &changes)
{
    addTo(m_zones, changes);
}

void CloudSyncEngineState::remove(const QList<CloudPendingDatabaseChange> &changes)
{
    removeFrom(m_zones, changes);
}

QList<CloudPendingRecordZoneChange> CloudSyncEngineState::pendingRecordZoneChanges() const
{
    std::lock_guard lock(m_lock);
    return m_records;
}

QList<CloudPendingDatabaseChange> CloudSyncEngineState::pendingDatabaseChanges() const
{
    std::lock_guard lock(m_lock);
    return m_zones;
}

std::optional<CloudServerChangeToken> CloudSyncEngineState::databaseToken() const
{
    std::lock_guard lock(m_lock);
    return m_databaseToken;
}

std::optional<CloudServerChangeToken> CloudSyncEngineState::zoneToken(const CloudRecordZoneID &zoneID) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_zoneTokens.constFind(zoneID);
    return found == m_zoneTokens.cend() ? std::nullopt : std::optional(*found);
}

void CloudSyncEngineState::setDatabaseToken(const std::optional<CloudServerChangeToken> &token)
{
    std::lock_guard lock(m_lock);
    m_databaseToken = token;
}

// Passing no token drops the entry, so zoneToken gives nothing for the zone and the saved JSON
// omits it.
void CloudSyncEngineState::setZoneToken(const CloudRecordZoneID &zoneID, const std::optional<CloudServerChangeToken> &token)
{
    std::lock_guard lock(m_lock);
    if (token)
        m_zoneTokens.insert(zoneID, *token);
    else
        m_zoneTokens.remove(zoneID);
}

std::optional<QString> CloudSyncEngineState::account() const
{
    std::lock_guard lock(m_lock);
    return m_account;
}

// The listener stays set and is not called, since nothing was added.
void CloudSyncEngineState::reset(const std::optional<QString> &account)
{
    std::lock_guard lock(m_lock);
    m_records.clear();
    m_zones.clear();
    m_databaseToken.reset();
    m_zoneTokens.clear();
    m_account = account;
}

// Unlike reset, keeps the pending changes and the tokens.
void CloudSyncEngineState::setAccount(const std::optional<QString> &account)
{
    std::lock_guard lock(m_lock);
    m_account = account;
}

bool CloudSyncEngineState::hasPendingChanges() const
{
    std::lock_guard lock(m_lock);
    return !m_records.isEmpty() || !m_zones.isEmpty();
}

void CloudSyncEngineState::setOnAdd(std::function<void()> onAdd)
{
    std::lock_guard lock(m_lock);
    m_onAdd = std::move(onAdd);
}

CloudSyncEngineState::Serialization CloudSyncEngineState::serialization() const
{
    std::lock_guard lock(m_lock);
    QJsonObject root { { QStringLiteral("version"), formatVersion } };
    // Absent values are left out rather than written as null, because fromSerialization refuses a
    // key that is present but holds no string.
    if (m_account)
        root.insert(QStringLiteral("account"), *m_account);
    if (m_databaseToken)
        root.insert(QStringLiteral("databaseToken"), tokenText(*m_databaseToken));
    QJsonArray zoneTokens;
    // A hash has no fixed order, so two equal states may give different texts.
    for (auto it = m_zoneTokens.cbegin(); it != m_zoneTokens.cend(); ++it) {
        QJsonObject entry = zoneObject(it.key());
        entry.insert(QStringLiteral("token"), tokenText(it.value()));
        zoneTokens.append(entry);
    }
    root.insert(QStringLiteral("zoneTokens"), zoneTokens);
    QJsonArray records;
    // The array keeps the order of the list, which is the order of sending.
    for (const CloudPendingRecordZoneChange &change : m_records) {
        QJsonObject entry = zoneObject(change.recordID.zoneID);
        entry.insert(QStringLiteral("record"), change.recordID.recordName);
        entry.insert(QStringLiteral("kind"),
            change.kind == CloudPendingRecordZoneChange::Kind::SaveRecord ? QStringLiteral("save") : QStringLiteral("delete"));
        records.append(entry);
    }
    root.insert(QStringLiteral("pendingRecordZoneChanges"), records);
    QJsonArray zones;
    for (const CloudPendingDatabaseChange &change : m_zones) {
        QJsonObject entry = zoneObject(change.zoneID);
        entry.insert(QStringLiteral("kind"),
            change.kind == CloudPendingDatabaseChange::Kind::SaveZone ? QStringLiteral("save") : QStringLiteral("delete"));
        zones.append(entry);
    }
    root.insert(QStringLiteral("pendingDatabaseChanges"), zones);
    return { QJsonDocument(root).toJson(QJsonDocument::Compact) };
}

std::optional<CloudSyncEngineState> CloudSyncEngineState::fromSerialization(const Serialization &serialization)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(serialization.json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    // A missing or non-numeric version reads as 0 and is refused with the foreign ones.
    if (root.value(QStringLiteral("version")).toInt() != formatVersion)
        return std::nullopt;
    CloudSyncEngineState state;
    if (root.contains(QStringLiteral("account"))) {
        if (!root.value(QStringLiteral("account")).isString())
            return std::nullopt;
        state.m_account = root.value(QStringLiteral("account")).toString();
    }
    if (root.contains(QStringLiteral("databaseToken"))) {
        state.m_databaseToken = tokenFrom(root.value(QStringLiteral("databaseToken")));
        // A token that is present but unreadable fails the whole text instead of passing for an
        // absent one.
        if (!state.m_databaseToken)
            return std::nullopt;
    }
    // A missing array reads as empty and is accepted; an element that is no object reads as an
    // empty one and fails in zoneFrom.
    for (const QJsonValue &value : root.value(QStringLiteral("zoneTokens")).toArray()) {
        const auto zone = zoneFrom(value.toObject());
        const auto token = tokenFrom(value.toObject().value(QStringLiteral("token")));
        if (!zone || !token)
            return std::nullopt;
        state.m_zoneTokens.insert(*zone, *token);
    }
    for (const QJsonValue &value : root.value(QStringLiteral("pendingRecordZoneChanges")).toArray()) {
        const QJsonObject entry = value.toObject();
        const auto zone = zoneFrom(entry);
        const QString name = entry.value(QStringLiteral("record")).toString();
        const QString kind = entry.value(QStringLiteral("kind")).toString();
        // Missing or non-string fields read as empty text, so this one test catches them along
        // with unknown kinds.
        if (!zone || name.isEmpty() || (kind != u"save" && kind != u"delete"))
            return std::nullopt;
        state.m_records.append({ kind == u"save" ? CloudPendingRecordZoneChange::Kind::SaveRecord
                                                 : CloudPendingRecordZoneChange::Kind::DeleteRecord,
            CloudRecordID { name, *zone } });
    }
    for (const QJsonValue &value : root.value(QStringLiteral("pendingDatabaseChanges")).toArray()) {
        const QJsonObject entry = value.toObject();
        const auto zone = zoneFrom(entry);
        const QString kind = entry.value(QStringLiteral("kind")).toString();
        if (!zone || (kind != u"save" && kind != u"delete"))
            return std::nullopt;
        state.m_zones.append(
            { kind == u"save" ? CloudPendingDatabaseChange::Kind::SaveZone : CloudPendingDatabaseChange::Kind::DeleteZone, *zone });
    }
    return state;
}

} // namespace fq
