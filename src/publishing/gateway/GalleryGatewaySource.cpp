// The gateway's readers; see GalleryGatewaySource.h.
#include "publishing/gateway/GalleryGatewaySource.h"

#include "platform/cloud/PostgresConnection.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace fq {

namespace {

const QString galleryReferenceKey = QStringLiteral("gallery");

class ContainerGallerySource : public GalleryGatewaySource
{
public:
    explicit ContainerGallerySource(std::unique_ptr<CloudContainer> container)
        : m_container(std::move(container))
    { }

    CloudResult<std::optional<Record>> publicRecord(const QString &name) override
    {
        const auto record = database().fetchRecord(CloudRecordID { name, CloudRecordZoneID::defaultZone() });
        if (!record) {
            if (record.error().code == CloudErrorCode::UnknownItem)
                return std::optional<Record>();
            return makeUnexpected(record.error());
        }
        return std::optional(Record { name, record->recordType(), record->fields() });
    }

    CloudResult<QList<Record>> photosOf(const QString &galleryName) override
    {
        const CloudReferenceQuery query { QStringLiteral("Photo"), galleryReferenceKey,
            CloudRecordID { galleryName, CloudRecordZoneID::defaultZone() }, QStringLiteral("sortOrder") };
        QList<Record> records;
        std::optional<CloudQueryCursor> cursor;
        do {
            const auto page = database().queryRecords(query, cursor);
            if (!page)
                return makeUnexpected(page.error());
            for (const CloudRecord &record : page->records)
                records.append(Record { record.recordID().recordName, record.recordType(), record.fields() });
            cursor = page->cursor;
        } while (cursor);
        return records;
    }

    CloudResult<std::optional<QByteArray>> assetBytes(const CloudAsset &asset) override
    {
        if (!asset.fileURL)
            return std::optional<QByteArray>();
        QFile file(*asset.fileURL);
        if (!file.open(QIODevice::ReadOnly))
            return file.exists() ? cloudFailure(CloudErrorCode::AssetFileNotFound, QStringLiteral("an asset file cannot be read"))
                                 : CloudResult<std::optional<QByteArray>>(std::nullopt);
        return std::optional(file.readAll());
    }

private:
    CloudDatabase &database() { return m_container->publicCloudDatabase(); }
    std::unique_ptr<CloudContainer> m_container;
};

// Reads the public zone's tables directly: the gallery role may read them and nothing else.
class ServerGallerySource : public GalleryGatewaySource
{
public:
    explicit ServerGallerySource(std::unique_ptr<PostgresConnection> connection)
        : m_connection(std::move(connection))
    { }

    CloudResult<std::optional<Record>> publicRecord(const QString &name) override
    {
        std::lock_guard lock(m_lock);
        const auto rows = exec("SELECT name, type, fields FROM fq.records WHERE owner = '_' AND zone = '_defaultZone' AND name = $1",
            { name });
        if (!rows)
            return makeUnexpected(rows.error());
        if (rows->size() == 0)
            return std::optional<Record>();
        return decodeRow(*rows, 0);
    }

    CloudResult<QList<Record>> photosOf(const QString &galleryName) override
    {
        std::lock_guard lock(m_lock);
        const auto rows = exec("SELECT r.name, r.type, r.fields FROM fq.records r JOIN fq.public_references p "
                               "ON p.owner = r.owner AND p.zone = r.zone AND p.name = r.name "
                               "WHERE r.owner = '_' AND r.zone = '_defaultZone' AND r.type = 'Photo' "
                               "AND p.key = $1 AND p.target = $2",
            { galleryReferenceKey, galleryName });
        if (!rows)
            return makeUnexpected(rows.error());
        QList<Record> records;
        for (int row = 0; row < rows->size(); ++row) {
            auto record = decodeRow(*rows, row);
            if (!record)
                return makeUnexpected(record.error());
            records.append(**record);
        }
        return records;
    }

    CloudResult<std::optional<QByteArray>> assetBytes(const CloudAsset &asset) override
    {
        std::lock_guard lock(m_lock);
        const auto rows = exec("SELECT data FROM fq.assets WHERE hash = $1", { assetHash(asset) });
        if (!rows)
            return makeUnexpected(rows.error());
        if (rows->size() == 0)
            return std::optional<QByteArray>();
        return std::optional(rows->bytes(0, 0));
    }

private:
    CloudResult<PostgresRows> exec(const char *sql, const QList<PostgresValue> &parameters)
    {
        auto rows = m_connection->exec(sql, parameters);
        if (!rows && m_connection->isBroken() && m_connection->reconnect())
            rows = m_connection->exec(sql, parameters);
        return rows;
    }

    static CloudResult<std::optional<Record>> decodeRow(const PostgresRows &rows, int row)
    {
        auto fields = cloudcodec::decode(rows.bytes(row, 2), [](const QString &hash) { return CloudAsset { hash }; });
        if (!fields)
            return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("a damaged record: ") + rows.text(row, 0));
        return std::optional(Record { rows.text(row, 0), rows.text(row, 1), std::move(*fields) });
    }

    std::mutex m_lock;
    std::unique_ptr<PostgresConnection> m_connection;
};

} // namespace

QString GalleryGatewaySource::assetHash(const CloudAsset &asset)
{
    return asset.fileURL ? QFileInfo(*asset.fileURL).fileName() : QString();
}

std::unique_ptr<GalleryGatewaySource> GalleryGatewaySource::overContainer(std::unique_ptr<CloudContainer> container)
{
    return std::make_unique<ContainerGallerySource>(std::move(container));
}

CloudResult<std::unique_ptr<GalleryGatewaySource>> GalleryGatewaySource::overServer(
    const QString &connectionText, const QByteArray &password, const QString &user)
{
    auto connection = PostgresConnection::open(connectionText, password, user);
    if (!connection)
        return makeUnexpected(connection.error());
    return std::unique_ptr<GalleryGatewaySource>(std::make_unique<ServerGallerySource>(std::move(*connection)));
}

} // namespace fq
