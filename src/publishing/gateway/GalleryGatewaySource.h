// Where the gallery gateway reads published galleries: the public database of either backend,
// read-only. Records come with their keys; an asset names its content hash in its file location.
#pragma once

#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudFieldCodec.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>

namespace fq {

class PostgresConnection;

// The gateway's connections to a library server.
struct GalleryServerLimits {
    // Opened at the start and kept, so that they are there when needed: the gateway answers on as
    // many threads at most, so that no answer waits for a connection.
    int connections = 8;
    std::chrono::milliseconds statementTimeout { 5'000 };
    std::chrono::milliseconds connectionWait { 2'000 }; // should every one be busy all the same; then ServiceUnavailable
};

class GalleryGatewaySource
{
public:
    struct Record {
        QString name;
        QString type;
        cloudcodec::Fields fields;
        QString creator = {}; // who saved it first, as the store names users
    };
    // A photo's place in its gallery's order: its "sortOrder" (-1 without one), then its name.
    struct PhotoCursor {
        qint64 sortOrder = -1;
        QString name;

        bool operator==(const PhotoCursor &) const = default;
        bool operator<(const PhotoCursor &other) const
        {
            return sortOrder != other.sortOrder ? sortOrder < other.sortOrder : name < other.name;
        }
    };
    struct PhotoPage {
        QList<Record> photos;
        std::optional<PhotoCursor> next; // the last photo's place, when more follow
        qint64 bytes = 0; // of the records read
    };
    // A part of an asset's bytes, and the whole asset's size.
    struct AssetPart {
        QByteArray bytes;
        qint64 size = 0;
    };

    virtual ~GalleryGatewaySource() = default;
    // The record of the public database with that name, or nothing.
    virtual CloudResult<std::optional<Record>> publicRecord(const QString &name) = 0;
    // The "Photo" records whose key "gallery" points at the gallery and that the gallery's creator
    // made (anyone may point a record of their own at any gallery), in their order after `after`
    // (from the first without it): at most `limit` of them, and none once those before it reach
    // `maxBytes` (the first always comes), so that a page of large records reads a bounded amount.
    // A record that cannot be read is left out and logged: it cannot take the gallery down with it.
    virtual CloudResult<PhotoPage> photosOf(const Record &gallery, const std::optional<PhotoCursor> &after, int limit, qint64 maxBytes) = 0;
    // At most `length` bytes of an asset value of a record this source has just read, from
    // `offset`, with the asset's size; nothing when it is gone.
    virtual CloudResult<std::optional<AssetPart>> assetPart(const CloudAsset &asset, qint64 offset, qint64 length) = 0;
    // How many reads may run at once without one waiting for another.
    virtual int readsAtOnce() const { return std::numeric_limits<int>::max(); }

    // The hash an asset value names.
    static QString assetHash(const CloudAsset &asset);

    // Where lines about damaged records go (standard error unless set).
    void setLog(std::function<void(const QString &)> log) { m_log = std::move(log); }

    // Over a container's public database (the embedded backend, or any container).
    static std::unique_ptr<GalleryGatewaySource> overContainer(std::unique_ptr<CloudContainer> container);
    // Over a library server, logged in as a role of the read-only gallery group.
    static CloudResult<std::unique_ptr<GalleryGatewaySource>> overServer(
        const QString &connectionText, const QByteArray &password, const QString &user = {}, GalleryServerLimits limits = {});

protected:
    void log(const QString &line) const;

private:
    std::function<void(const QString &)> m_log;
};

} // namespace fq
