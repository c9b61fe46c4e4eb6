// The server backend's storage: the library server's tables through one libpq connection, with
// asset files fetched into a cache folder on this computer and named there by their content hash.
// Row-level security on the server holds the same rules the cloud layer checks.
#pragma once

#include "platform/cloud/CloudStore.h"

#include <QtCore/QSet>
#include <QtCore/QString>

#include <chrono>
#include <memory>
#include <mutex>

namespace fq {

class PostgresConnection;

class PostgresCloudStore : public cloudstore::Store
{
public:
    PostgresCloudStore(std::unique_ptr<PostgresConnection> connection, QString cacheFolder);
    ~PostgresCloudStore() override;

    QString assetPath(const QString &hash) const override;
    std::optional<QString> storedHash(const QString &path) const override;
    CloudResult<cloudstore::StagedAsset> stage(const QString &fileURL) const override;
    void discard(const cloudstore::StagedAsset &asset) const override;
    // Sends the files the user may not name yet, each in one call or, when larger than the
    // server's part, in parts.
    QHash<QString, CloudError> sendAhead(const QList<cloudstore::StagedAsset> &assets) override;
    void letGo(const QList<cloudstore::StagedAsset> &assets) override;

    // The record name of the connected user.
    QString userRecordName() const;

protected:
    // Runs the body in one transaction, again when the server undid it for a deadlock or a
    // serialization conflict; a lost connection is tried once more after connecting again when
    // nothing of the body reached the server. While a write waits long, another connection asks
    // the server to end the sessions past its limits, which may be holding it up.
    CloudResult<void> run(Mode mode, const std::function<CloudResult<void>(cloudstore::Transaction &)> &body) override;

private:
    friend class PostgresCloudTransaction;
    class Watch;
    // The cached file of an asset, fetched from the server when missing, part by part.
    CloudResult<void> ensureCached(const QString &hash);
    void releaseAssets(const QSet<QString> &hashes);
    // Sends the file's bytes, on the connection, in whatever transaction it is in.
    CloudResult<void> send(const cloudstore::StagedAsset &asset);
    // The most the server takes in one call (its "assetPartBytes"), read once.
    CloudResult<qint64> partBytes();

    std::unique_ptr<PostgresConnection> m_connection;
    QString m_cache;
    std::mutex m_lock;
    std::unique_ptr<Watch> m_watch;
    qint64 m_partBytes = 0;
    // How long a transaction of this store holds what it locks: a fifth of the time the server
    // lets anyone wait on another, as read at the last write's beginning.
    std::chrono::milliseconds m_piece { 2000 };
};

} // namespace fq
