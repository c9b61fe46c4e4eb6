// The test node's commands; see CloudNode.h.
#include "cloud/node/CloudNode.h"

#include "platform/cloud/CloudShare.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/cloud/PostgresCloudContainer.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QUrl>

namespace fq::testing_support {

namespace {

// Every sign-in opens this one container, whichever backend is named, so nodes given the same
// folder or the same database work on common data.
const QString containerID = QStringLiteral("iCloud.com.fenquill.library");

// Sets "ok" last, so it is true whatever the passed object already holds.
QJsonObject ok(QJsonObject answer = {})
{
    answer.insert(QStringLiteral("ok"), true);
    return answer;
}

QJsonObject failed(const CloudError &error)
{
    return QJsonObject { { QStringLiteral("ok"), false }, { QStringLiteral("error"), error.number() },
        { QStringLiteral("message"), error.localizedDescription() } };
}

// Refusals the node makes itself are dressed as an InvalidArguments cloud error, so a test reads
// "error" and "message" the same way whether the node or the backend said no.
QJsonObject failed(const QString &message)
{
    return failed(CloudError { CloudErrorCode::InvalidArguments, message, nullptr });
}

// Only the exact text "shared" selects the shared database. A missing or misspelt scope silently
// means private.
CloudDatabase::Scope scopeOf(const QJsonObject &command)
{
    return command.value(QStringLiteral("scope")).toString() == u"shared" ? CloudDatabase::Scope::Shared
                                                                          : CloudDatabase::Scope::Private;
}

// Gives nullopt for booleans, nulls, arrays and objects, which save() turns into a failed answer.
std::optional<CloudValue> valueOf(const QJsonValue &json)
{
    if (json.isString())
        return CloudValue::string(json.toString());
    if (json.isDouble()) {
        const double number = json.toDouble();
        // JSON does not tell 3 from 3.0, so a number that survives the round trip through qint64
        // becomes an integer: 3.0 is stored as integer 3, while 2.5 is stored as a real. A test
        // therefore cannot store a whole number as a real.
        if (number == double(qint64(number)))
            return CloudValue::integer(qint64(number));
        return CloudValue::real(number);
    }
    return std::nullopt;
}

QJsonValue jsonOf(const CloudValue &value)
{
    if (const auto text = value.toString())
        return *text;
    // Integers are taken out before the general number case, so that they are not turned into
    // doubles on the way.
    if (value.type() == CloudValue::Type::Int64)
        return qint64(*value.toInt64());
    if (value.isNumber())
        return *value.toDouble();
    // The null still goes into the answer under the field's key, so a test sees that the field
    // exists though not what it holds.
    return QJsonValue(); // other types do not travel between test nodes
}

QJsonObject fieldsOf(const CloudRecord &record)
{
    QJsonObject fields;
    for (const auto &[key, value] : record.fields())
        fields.insert(key, jsonOf(value));
    return fields;
}

} // namespace

CloudNode::CloudNode()
{
    // Each stored lambda holds this node's address, so the table is good only while the node stays
    // where it was built.
    const auto add = [this](const char *name, QJsonObject (CloudNode::*handler)(const QJsonObject &)) {
        m_commands.insert(QString::fromLatin1(name), [this, handler](const QJsonObject &command) { return (this->*handler)(command); });
    };
    add("signIn", &CloudNode::signIn);
    add("makeZone", &CloudNode::makeZone);
    add("save", &CloudNode::save);
    add("fetchChanges", &CloudNode::fetchChanges);
    add("waitForPush", &CloudNode::waitForPush);
    add("share", &CloudNode::share);
    add("accept", &CloudNode::accept);
    add("permission", &CloudNode::permission);
    add("leave", &CloudNode::leave);
    add("dump", &CloudNode::dump);
}

CloudNode::~CloudNode() = default;

// Looks the command up before checking the sign-in, so an unknown name is reported as such even on
// a node that has not signed in. "quit" is not in the table: main() must catch it before calling
// here.
QJsonObject CloudNode::handle(const QJsonObject &command)
{
    const QString name = command.value(QStringLiteral("cmd")).toString();
    const auto handler = m_commands.constFind(name);
    if (handler == m_commands.constEnd())
        return failed(QStringLiteral("no command ") + name);
    // The handlers that talk to the backend dereference m_container without a check and rely on
    // this guard. dump() reads only local state but is refused before sign-in too.
    if (!m_container && name != u"signIn")
        return failed(CloudError { CloudErrorCode::NotAuthenticated, QStringLiteral("not signed in"), nullptr });
    return (*handler)(command);
}

CloudDatabase &CloudNode::database(const QJsonObject &command)
{
    return scopeOf(command) == CloudDatabase::Scope::Shared ? m_container->sharedCloudDatabase() : m_container->privateCloudDatabase();
}

// Without an owner the zone is the signed-in user's own. To reach somebody else's zone a command
// needs both that user's record name as "owner" and the scope "shared", since neither implies the
// other.
CloudRecordZoneID CloudNode::zoneID(const QJsonObject &command)
{
    const QString owner = command.value(QStringLiteral("owner")).toString();
    return { command.value(QStringLiteral("zone")).toString(), owner.isEmpty() ? CloudRecordZoneID::currentUserDefaultName : owner };
}

QJsonObject CloudNode::signIn(const QJsonObject &command)
{
    const QString backend = command.value(QStringLiteral("backend")).toString();
    // Starts as the failure for an unknown backend. If neither branch below replaces it, the
    // common check after them reports it.
    CloudResult<std::unique_ptr<CloudContainer>> opened = cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("no backend ") + backend);
    if (backend == u"embedded") {
        CloudUserIdentity user;
        user.userRecordName = command.value(QStringLiteral("user")).toString();
        if (command.contains(QStringLiteral("email")))
            user.lookupEmailAddress = command.value(QStringLiteral("email")).toString();
        auto container = EmbeddedCloudContainer::open(command.value(QStringLiteral("folder")).toString(), containerID, user);
        opened = container ? CloudResult<std::unique_ptr<CloudContainer>>(std::move(*container))
                           : CloudResult<std::unique_ptr<CloudContainer>>(makeUnexpected(container.error()));
    } else if (backend == u"postgres") {
        // Here "user" and "email" are not read from the command; the answer tells the caller who
        // was signed in.
        auto container = PostgresCloudContainer::open(command.value(QStringLiteral("connection")).toString(), {}, containerID,
            command.value(QStringLiteral("cache")).toString());
        opened = container ? CloudResult<std::unique_ptr<CloudContainer>>(std::move(*container))
                           : CloudResult<std::unique_ptr<CloudContainer>>(makeUnexpected(container.error()));
    }
    if (!opened)
        return failed(opened.error());
    // Reached only after a successful open, so a failed sign-in leaves an earlier container in
    // place.
    m_container = std::move(*opened);
    // Listening starts now, so that no commit after the sign-in goes unheard.
    m_signal = m_container->watchChanges();
    // There may be no signal object. waitForPush() then runs to its timeout and answers false. The
    // numeric scope is the index into m_heard, so scope values must stay below its size of 3.
    if (m_signal) {
        QObject::connect(m_signal.get(), &CloudChangeSignal::changesWaiting,
            [this](CloudDatabase::Scope scope) { m_heard[size_t(scope)] = true; });
    }
    return ok({ { QStringLiteral("user"), *m_container->currentUser().userRecordName } });
}

// Zones are made in the private database whatever "scope" says. Failure can come at two levels,
// the whole request or the single zone, and both must be checked before answering ok.
QJsonObject CloudNode::makeZone(const QJsonObject &command)
{
    const auto made = m_container->privateCloudDatabase().modifyRecordZones({ CloudRecordZone { zoneID(command) } }, {});
    if (!made)
        return failed(made.error());
    if (!made->saveResults.first().result)
        return failed(made->saveResults.first().result.error());
    return ok();
}

// Saves on top of what this node last saw, so two nodes can be made to conflict. If A and B both
// hold one version and A saves first, B's save under the default policy fails, but B then holds
// the server's version and can repeat the command on top of it.
QJsonObject CloudNode::save(const QJsonObject &command)
{
    const CloudRecordZoneID zone = zoneID(command);
    const QString name = command.value(QStringLiteral("name")).toString();
    // A record already known keeps its type, its change tag and the fields the command does not
    // name; "type" counts only for a name not seen before. This is a copy, so a command refused
    // below leaves m_records as it was.
    CloudRecord record = m_records.value(zone).value(name, CloudRecord(command.value(QStringLiteral("type")).toString(), { name, zone }));
    const QJsonObject fields = command.value(QStringLiteral("fields")).toObject();
    for (auto field = fields.begin(); field != fields.end(); ++field) {
        const auto value = valueOf(field.value());
        if (!value)
            return failed(QStringLiteral("a field of another type: ") + field.key());
        record.setValue(field.key(), *value);
    }
    const QString policyName = command.value(QStringLiteral("policy")).toString();
    // A missing or unknown policy name falls back to the strictest choice,
    // IfServerRecordUnchanged.
    const CloudSavePolicy policy = policyName == u"allKeys" ? CloudSavePolicy::AllKeys
        : policyName == u"changedKeys"                      ? CloudSavePolicy::ChangedKeys
                                                            : CloudSavePolicy::IfServerRecordUnchanged;
    const auto saved = database(command).modifyRecords({ record }, {}, policy, false);
    if (!saved)
        return failed(saved.error());
    const CloudResult<CloudRecord> &result = *saved->saveResult(record.recordID());
    if (!result) {
        // A conflict shows this node the server's version, as a client learns it.
        if (result.error().serverRecord)
            m_records[zone].insert(name, *result.error().serverRecord);
        return failed(result.error());
    }
    // Keeps the returned record, not the one sent, because it carries the new change tag that the
    // next save has to present.
    m_records[zone].insert(name, *result);
    return ok({ { QStringLiteral("changeTag"), result->recordChangeTag().value_or(QString()) } });
}

// Reads page after page into a single answer. If a later page fails, the answer holds only the
// error, while the pages before it stay in m_records and the next call continues after them.
QJsonObject CloudNode::fetchChanges(const QJsonObject &command)
{
    const CloudRecordZoneID zone = zoneID(command);
    QJsonArray changes;
    for (;;) {
        // The first fetch of a zone passes no token at all, to read from the beginning; value()
        // alone would hand over a default-made token instead.
        const auto token = m_tokens.contains(zone) ? std::optional(m_tokens.value(zone)) : std::nullopt;
        const auto page = database(command).fetchZoneChanges(zone, token, 100);
        if (!page)
            return failed(page.error());
        for (const CloudRecordChange &change : page->changes) {
            QJsonObject entry { { QStringLiteral("name"), change.recordID.recordName }, { QStringLiteral("type"), change.recordType },
                { QStringLiteral("deleted"), change.isDeletion() }, { QStringLiteral("modifiedBy"), change.modifiedBy } };
            // A change without a record makes the node forget the name, so a later save of that
            // name starts a new record.
            if (change.record) {
                entry.insert(QStringLiteral("fields"), fieldsOf(*change.record));
                m_records[zone].insert(change.recordID.recordName, *change.record);
            } else {
                m_records[zone].remove(change.recordID.recordName);
            }
            changes.append(entry);
        }
        // Must happen before the next round, which reads the token from here; otherwise the same
        // page would be asked for again.
        m_tokens.insert(zone, page->token);
        if (!page->moreComing)
            break;
    }
    return ok({ { QStringLiteral("changes"), changes } });
}

// A timeout is not a failure: the answer is ok with "heard" false. Without a numeric "timeoutMs"
// the wait lasts up to 5000 ms.
QJsonObject CloudNode::waitForPush(const QJsonObject &command)
{
    const size_t scope = size_t(scopeOf(command));
    QDeadlineTimer deadline(command.value(QStringLiteral("timeoutMs")).toInt(5000));
    // Between commands main() blocks on standard input and no events are handled. This round
    // delivers what has queued up meanwhile, so an earlier signal counts even with a timeout of 0.
    QCoreApplication::processEvents();
    while (!m_heard[scope] && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const bool heard = m_heard[scope];
    // Signals are not counted. Three that came before this wait give one true answer, and the next
    // wait needs a fresh one. The other scope's flag is left alone.
    m_heard[scope] = false;
    return ok({ { QStringLiteral("heard"), heard } });
}

QJsonObject CloudNode::share(const QJsonObject &command)
{
    CloudShare share(zoneID(command));
    CloudShareParticipant invite;
    invite.lookupEmailAddress = command.value(QStringLiteral("with")).toString();
    // Anything but "readWrite", a missing permission included, invites read-only.
    invite.permission = command.value(QStringLiteral("permission")).toString() == u"readWrite" ? CloudShareParticipant::Permission::ReadWrite
                                                                                             : CloudShareParticipant::Permission::ReadOnly;
    share.addParticipant(invite);
    const auto saved = m_container->privateCloudDatabase().modifyRecords({ share }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
    if (!saved)
        return failed(saved.error());
    const CloudResult<CloudRecord> &result = *saved->saveResult(share.recordID());
    if (!result)
        return failed(result.error());
    // The URL is taken from the record the save returned, not from the share built above. The
    // share is not entered in m_records.
    return ok({ { QStringLiteral("url"), CloudShare::fromRecord(*result)->url()->toString() } });
}

QJsonObject CloudNode::accept(const QJsonObject &command)
{
    const auto metadata = m_container->fetchShareMetadata(QUrl(command.value(QStringLiteral("url")).toString()));
    if (!metadata)
        return failed(metadata.error());
    if (const auto accepted = m_container->acceptShare(*metadata); !accepted)
        return failed(accepted.error());
    return ok();
}

// Reads the share afresh instead of using m_records, so the save below starts from the stored
// version; a change slipping in between fails the save and is not overwritten.
QJsonObject CloudNode::permission(const QJsonObject &command)
{
    CloudDatabase &db = m_container->privateCloudDatabase();
    const auto stored = db.fetchRecord(CloudRecordID { CloudShare::zoneWideShareRecordName, zoneID(command) });
    if (!stored)
        return failed(stored.error());
    CloudShare share = *CloudShare::fromRecord(*stored);
    const QString person = command.value(QStringLiteral("with")).toString();
    const QString right = command.value(QStringLiteral("permission")).toString();
    // Handles the first participant with exactly this address and returns, so removing an entry
    // cannot upset the index.
    for (qsizetype index = 0; index < share.participants().size(); ++index) {
        if (share.participants()[index].lookupEmailAddress != person)
            continue;
        if (right == u"remove")
            share.removeParticipant(index);
        else
            share.setParticipantPermission(index, right == u"readWrite" ? CloudShareParticipant::Permission::ReadWrite
                                                                        : CloudShareParticipant::Permission::ReadOnly);
        const auto saved = db.modifyRecords({ share }, {}, CloudSavePolicy::IfServerRecordUnchanged, false);
        if (!saved)
            return failed(saved.error());
        if (const CloudResult<CloudRecord> &result = *saved->saveResult(share.recordID()); !result)
            return failed(result.error());
        return ok();
    }
    return failed(QStringLiteral("nobody on the share is known as ") + person);
}

// Goes through the shared database, so "owner" must name the zone's owner. The node's records and
// token for the zone are kept, and dump() still lists them afterwards.
QJsonObject CloudNode::leave(const QJsonObject &command)
{
    const CloudRecordID shareID { CloudShare::zoneWideShareRecordName, zoneID(command) };
    const auto deleted = m_container->sharedCloudDatabase().modifyRecords({}, { shareID }, CloudSavePolicy::IfServerRecordUnchanged, false);
    if (!deleted)
        return failed(deleted.error());
    if (const CloudResult<void> &result = *deleted->deleteResult(shareID); !result)
        return failed(result.error());
    return ok();
}

// Asks the backend nothing: it shows what saves, conflicts and fetches have left here, sorted by
// record name because the inner map is. A zone never seen gives an empty list, not an error.
QJsonObject CloudNode::dump(const QJsonObject &command)
{
    QJsonArray records;
    for (const CloudRecord &record : m_records.value(zoneID(command))) {
        records.append(QJsonObject { { QStringLiteral("name"), record.recordID().recordName }, { QStringLiteral("type"), record.recordType() },
            { QStringLiteral("changeTag"), record.recordChangeTag().value_or(QString()) }, { QStringLiteral("fields"), fieldsOf(record) } });
    }
    return ok({ { QStringLiteral("records"), records } });
}

} // namespace fq::testing_support
