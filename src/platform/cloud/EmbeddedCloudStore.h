// The embedded backend's storage: one SQLite file per container and a folder of asset files named
// by the SHA-256 of their content. Who may do what is decided by its callers.
#pragma once

#include "platform/cloud/CloudDatabase.h"
#include "platform/cloud/CloudStore.h"

#include <QtCore/QSet>
#include <QtCore/QString>

#include <memory>
#include <mutex>

struct sqlite3;

namespace fq {

class EmbeddedCloudStore : public cloudstore::Store
{
public:
    static CloudResult<std::unique_ptr<EmbeddedCloudStore>> open(const QString &directory);
    ~EmbeddedCloudStore() override;
    EmbeddedCloudStore(const EmbeddedCloudStore &) = delete;
    EmbeddedCloudStore &operator=(const EmbeddedCloudStore &) = delete;

    QString assetPath(const QString &hash) const override;
    std::optional<QString> storedHash(const QString &path) const override;
    CloudResult<cloudstore::StagedAsset> stage(const QString &fileURL) const override;
    void discard(const cloudstore::StagedAsset &asset) const override;
    // The user this store's container acts for, named as the modifier of what it saves.
    void setUser(const QString &userRecordName) { m_user = userRecordName; }

    // The file whose content counts the commits that changed the user's database.
    QString counterPath(const QString &userRecordName, CloudDatabase::Scope scope) const;
    static QString counterName(const QString &userRecordName, CloudDatabase::Scope scope);

protected:
    // Runs the body alone on this connection (taking the write lock at once when writing); then
    // removes the files no record refers to any more.
    CloudResult<void> run(Mode mode, const std::function<CloudResult<void>(cloudstore::Transaction &)> &body) override;

private:
    friend class EmbeddedCloudTransaction;
    explicit EmbeddedCloudStore(sqlite3 *db, QString directory);
    CloudResult<void> run(const char *sql);
    void removeUnreferencedFiles(const QSet<QString> &hashes);
    void removeOrphanedFiles();
    void advanceCounters(const QSet<QString> &names);

    sqlite3 *m_db;
    QString m_directory;
    QString m_assets;
    QString m_user;
    std::mutex m_lock;
};

} // namespace fq
