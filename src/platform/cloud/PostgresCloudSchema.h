// The library server's schema and its administration: the tables, the row-level security that
// keeps every rule on the server, the triggers that set change tags, modifiers and the change
// sequence, and the users (each a login role). Used by fenquill-cloud-admin and the tests.
#pragma once

#include "platform/cloud/CloudError.h"

#include <QtCore/QString>

namespace fq {

class PostgresConnection;

namespace postgrescloud {

constexpr int schemaVersion = 11;
// The group role every library user belongs to.
inline const QString usersRole = QStringLiteral("fenquill_users");
// The group role that may only read the public database: the gallery gateway's login joins it.
inline const QString galleryRole = QStringLiteral("fenquill_gallery");

// The temporary files one session of a library user or gateway may hold at once (its sorts and
// the cursors it keeps), which only a superuser lifts.
inline constexpr char tempFileLimit[] = "256MB";

// How many connections a library user may hold at once (unless the administrator set another
// number on the role): a few machines' worth, so that no user can take every connection.
constexpr int userConnectionLimit = 16;

// Whether the name may be a library user's role: [a-z][a-z0-9_]{0,62}.
bool isValidRoleName(const QString &name);
// A library user's record name from the role's name, and back.
QString recordName(const QString &roleName);

// Creates the schema in the connected database, or upgrades an older one; changes nothing when
// it is current (or at `version`, an older one, as tests make the libraries of older programs).
// The connected role must be a superuser; it owns the schema. Each run also takes execution of
// the schema's functions from PUBLIC, takes the server functions library users have no need of
// away from them in this database, sets the session limits of every member of the two groups (a
// gateway role made since included) and the connection limit of every library user without one.
CloudResult<void> initialize(PostgresConnection &connection, int version = schemaVersion);
// Makes the role a library user of this database (creating the login role when it does not
// exist), with the password when one is given, the contact details invitations find them by, the
// session limits and userConnectionLimit. A session of the user's own that holds what this changes
// in an open transaction is ended rather than waited for.
CloudResult<void> addUser(PostgresConnection &connection, const QString &roleName, const QByteArray &password,
    const QString &email = {}, const QString &phone = {});
// Removes the user from this database with everything they own in it, and drops the role.
CloudResult<void> deleteUser(PostgresConnection &connection, const QString &roleName);
// The schema version (0 without the schema) and the number of users, zones and records.
struct Status {
    int version = 0;
    qint64 users = 0;
    qint64 zones = 0;
    qint64 records = 0;
};
CloudResult<Status> status(PostgresConnection &connection);

} // namespace postgrescloud
} // namespace fq
