// Where the gallery gateway reads published galleries: the public database of either backend,
// read-only. Records come with their keys; an asset names its content hash in its file location.
#pragma once

#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudFieldCodec.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>
#include <mutex>

namespace fq {

class PostgresConnection;

class GalleryGatewaySource
{
public:
    struct Record {
        QString name;
        QString type;
        cloudcodec::Fields fields;
    };

    virtual ~GalleryGatewaySource() = default;
    // The record of the public database with that name, or nothing.
    virtual CloudResult<std::optional<Record>> publicRecord(const QString &name) = 0;
    // The records whose key "gallery" points at the gallery, in no particular order.
    virtual CloudResult<QList<Record>> photosOf(const QString &galleryName) = 0;
    // The content of an asset value of a record this source has just read; nothing when it is gone.
    virtual CloudResult<std::optional<QByteArray>> assetBytes(const CloudAsset &asset) = 0;

    // The hash an asset value names.
    static QString assetHash(const CloudAsset &asset);

    // Over a container's public database (the embedded backend, or any container).
    static std::unique_ptr<GalleryGatewaySource> overContainer(std::unique_ptr<CloudContainer> container);
    // Over a library server, logged in as a role of the read-only gallery group.
    static CloudResult<std::unique_ptr<GalleryGatewaySource>> overServer(
        const QString &connectionText, const QByteArray &password, const QString &user = {});
};

} // namespace fq
