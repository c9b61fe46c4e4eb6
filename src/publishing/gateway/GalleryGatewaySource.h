// Where the gallery gateway reads published galleries: the public database of either backend,
// read-only. Records come with their keys; an asset names its content hash in its file location.
#pragma once

#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudFieldCodec.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <functional>
#include <memory>

namespace fq {

class PostgresConnection;

class GalleryGatewaySource
{
public:
    struct Record {
        QString name;
        QString type;
        cloudcodec::Fields fields;
        QString creator = {}; // who saved it first, as the store names users
    };
    struct PhotoPage {
        QList<Record> photos;
        std::optional<int> next; // the offset of the next page, when there is one
    };

    virtual ~GalleryGatewaySource() = default;
    // The record of the public database with that name, or nothing.
    virtual CloudResult<std::optional<Record>> publicRecord(const QString &name) = 0;
    // The "Photo" records whose key "gallery" points at the gallery and that the gallery's creator
    // made (anyone may point a record of their own at any gallery), ordered by "sortOrder" and
    // name, from `offset` at most `limit` of them. A record that cannot be read is left out and
    // logged: it cannot take the gallery down with it.
    virtual CloudResult<PhotoPage> photosOf(const Record &gallery, int offset, int limit) = 0;
    // The content of an asset value of a record this source has just read; nothing when it is gone.
    virtual CloudResult<std::optional<QByteArray>> assetBytes(const CloudAsset &asset) = 0;

    // The hash an asset value names.
    static QString assetHash(const CloudAsset &asset);

    // Where lines about damaged records go (standard error unless set).
    void setLog(std::function<void(const QString &)> log) { m_log = std::move(log); }

    // Over a container's public database (the embedded backend, or any container).
    static std::unique_ptr<GalleryGatewaySource> overContainer(std::unique_ptr<CloudContainer> container);
    // Over a library server, logged in as a role of the read-only gallery group.
    static CloudResult<std::unique_ptr<GalleryGatewaySource>> overServer(
        const QString &connectionText, const QByteArray &password, const QString &user = {});

protected:
    void log(const QString &line) const;

private:
    std::function<void(const QString &)> m_log;
};

} // namespace fq
