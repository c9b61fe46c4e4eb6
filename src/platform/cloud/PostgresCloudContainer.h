// The server backend of the cloud layer: a container kept in a PostgreSQL database (the library
// server) that several machines and people reach at once, acting for the library user that
// signed in. The server holds every rule itself (row-level security and triggers), so a client
// that breaks them gets nothing it may not have.
#pragma once

#include "platform/cloud/CloudStoreContainer.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>

namespace fq {

class PostgresCloudContainer : public CloudStoreContainer
{
public:
    // Connects with the connection text (libpq's form; empty takes PGSERVICE and the PG*
    // variables) and the password, keeping fetched asset files in the cache folder. The user is
    // the connection's role; their name becomes `name` when one is given. NetworkUnavailable when
    // the server cannot be reached, NotAuthenticated when it refuses the login or the role is no
    // library user, InvalidArguments when the server has no library schema.
    static CloudResult<std::unique_ptr<PostgresCloudContainer>> open(const QString &connectionText,
        const QByteArray &password, const QString &containerIdentifier, const QString &cacheFolder,
        const std::optional<PersonNameComponents> &name = std::nullopt, const QString &user = {});

    // Listens on its own connection; after a lost connection it connects again and signals both
    // databases, since a change may have passed meanwhile.
    std::unique_ptr<CloudChangeSignal> watchChanges() override;

private:
    PostgresCloudContainer(std::unique_ptr<cloudstore::Store> store, QString identifier, CloudUserIdentity identity,
        QString connectionText, QByteArray password, QString user);

    QString m_connectionText;
    QByteArray m_password;
    QString m_user;
};

} // namespace fq
