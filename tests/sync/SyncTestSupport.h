// What the sync tests share: the library container of one user, embedded or on the throwaway
// PostgreSQL server.
#pragma once

#include "cloud/PostgresTestServer.h"
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/cloud/PostgresCloudContainer.h"
#include "platform/defaults/Defaults.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace fq::test {

// The library container of the user ("_alice") kept in the folder; nothing when it cannot open.
inline std::unique_ptr<CloudContainer> openEmbeddedLibrary(const QString &folder, const QString &userRecordName)
{
    CloudUserIdentity identity;
    identity.userRecordName = userRecordName;
    auto opened = EmbeddedCloudContainer::open(folder, libraryContainerIdentifier, identity);
    return opened ? std::move(*opened) : nullptr;
}

// The library of the server role `user` as one computer opens it: each test folder gets a library
// database of its own, so that every computer of one test meets the same library.
inline std::unique_ptr<CloudContainer> openServerLibrary(const QString &folder, const QString &user)
{
    static QHash<QString, QString> databases;
    auto *postgres = testing_support::PostgresTestServer::shared();
    if (!databases.contains(folder)) {
        const QString database = postgres->createDatabase();
        if (database.isEmpty() || !postgres->addUser(database, user))
            return nullptr;
        databases.insert(folder, database);
    }
    auto container = PostgresCloudContainer::open(postgres->connectionText(databases.value(folder), user), {},
        libraryContainerIdentifier, folder + QStringLiteral("/cache-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!container) {
        ADD_FAILURE() << container.error().localizedDescription().toStdString();
        return nullptr;
    }
    return std::move(*container);
}

} // namespace fq::test
