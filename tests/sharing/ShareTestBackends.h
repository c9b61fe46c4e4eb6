// The two cloud backends the sharing tests run on: users of one library folder on the embedded
// backend, or login roles of one database of the test PostgreSQL server.
#pragma once

#include "cloud/PostgresTestServer.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/cloud/PostgresCloudContainer.h"

#include <QtCore/QHash>
#include <QtCore/QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace fq::test {

inline const QString shareTestContainerID = QStringLiteral("iCloud.com.fenquill.library");

struct ShareBackend {
    const char *name;
    // The container of the user in the library at `folder`; nullptr when it cannot be opened.
    std::function<std::unique_ptr<CloudContainer>(const QString &folder, const CloudUserIdentity &user)> open;
    bool server = false;
};

inline const ShareBackend shareEmbedded { "Embedded",
    [](const QString &folder, const CloudUserIdentity &user) -> std::unique_ptr<CloudContainer> {
        auto container = EmbeddedCloudContainer::open(folder, shareTestContainerID, user);
        return container ? std::move(*container) : nullptr;
    } };

// Each test folder gets a library database of its own; a user's role is their record name
// without its leading "_".
inline const ShareBackend shareServer { "Postgres",
    [](const QString &folder, const CloudUserIdentity &user) -> std::unique_ptr<CloudContainer> {
        static QHash<QString, QString> databases;
        auto *postgres = testing_support::PostgresTestServer::shared();
        if (!databases.contains(folder))
            databases.insert(folder, postgres->createDatabase());
        const QString database = databases.value(folder);
        if (database.isEmpty() || !postgres->addUser(database, user.userRecordName->mid(1), user.lookupEmailAddress.value_or(QString())))
            return nullptr;
        auto container = PostgresCloudContainer::open(postgres->connectionText(database, user.userRecordName->mid(1)), {},
            shareTestContainerID, folder + QStringLiteral("/cache-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (!container) {
            ADD_FAILURE() << container.error().localizedDescription().toStdString();
            return nullptr;
        }
        return std::move(*container);
    },
    true };

inline std::string shareBackendName(const ::testing::TestParamInfo<ShareBackend> &info)
{
    return std::string(info.param.name);
}

} // namespace fq::test
