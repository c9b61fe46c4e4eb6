// A headless client of the cloud layer for tests that need two machines or two people: a separate
// process that signs in as one user against a backend and answers one JSON line on standard
// output for each JSON line of command on standard input. Tests start two or more and drive them.
//
// Every command is an object with "cmd"; every answer has "ok" (and, when false, "error": the
// cloud error number, and "message"). Zones are named by "zone" (the user's own) and "owner" (the
// record name of another user whose shared zone it is); "scope" is "private" (default) or
// "shared".
//
// | cmd          | arguments                                               | answer                       |
// |--------------|---------------------------------------------------------|------------------------------|
// | signIn       | backend "embedded": folder, user, email                 | user                         |
// |              | backend "postgres": connection, cache                   |                              |
// | makeZone     | zone                                                    |                              |
// | save         | zone, owner, scope, name, type, fields (JSON values:     | changeTag                    |
// |              | texts, integers, reals), policy "ifUnchanged" (default), |                              |
// |              | "changedKeys" or "allKeys"; saves over the version of    |                              |
// |              | the record this node last saw                           |                              |
// | fetchChanges | zone, owner, scope; every page since this node's token  | changes: [{name, type,       |
// |              |                                                         | deleted, modifiedBy, fields}]|
// | waitForPush  | scope, timeoutMs; true at once when a signal came since | heard                        |
// |              | the last wait                                           |                              |
// | share        | zone, with (an e-mail address), permission "readOnly"    | url                          |
// |              | or "readWrite"                                          |                              |
// | accept       | url                                                     |                              |
// | dump         | zone, owner, scope: the records this node knows, by name | records: [{name, type,       |
// |              |                                                         | changeTag, fields}]          |
// | quit         |                                                         | (the process ends)           |
#pragma once

#include "platform/cloud/CloudContainer.h"

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QMap>

#include <array>
#include <functional>
#include <memory>

namespace fq::testing_support {

class CloudNode
{
public:
    CloudNode();
    ~CloudNode();

    // The answer to one command line.
    QJsonObject handle(const QJsonObject &command);

private:
    using Handler = std::function<QJsonObject(const QJsonObject &)>;

    QJsonObject signIn(const QJsonObject &command);
    QJsonObject makeZone(const QJsonObject &command);
    QJsonObject save(const QJsonObject &command);
    QJsonObject fetchChanges(const QJsonObject &command);
    QJsonObject waitForPush(const QJsonObject &command);
    QJsonObject share(const QJsonObject &command);
    QJsonObject accept(const QJsonObject &command);
    // The owner gives an invited person ("with", an e-mail address) another right, or "remove"s them.
    QJsonObject permission(const QJsonObject &command);
    // A participant deletes the share of a zone shared with them.
    QJsonObject leave(const QJsonObject &command);
    QJsonObject dump(const QJsonObject &command);

    CloudDatabase &database(const QJsonObject &command);
    static CloudRecordZoneID zoneID(const QJsonObject &command);

    QHash<QString, Handler> m_commands;
    std::unique_ptr<CloudContainer> m_container;
    std::unique_ptr<CloudChangeSignal> m_signal;
    std::array<bool, 3> m_heard {}; // by scope
    // What this node has seen of each zone: its records by name, and its change token.
    QHash<CloudRecordZoneID, QMap<QString, CloudRecord>> m_records;
    QHash<CloudRecordZoneID, CloudServerChangeToken> m_tokens;
};

} // namespace fq::testing_support
