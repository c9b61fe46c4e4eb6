// The gateway's readers; see GalleryGatewaySource.h.
#include "publishing/gateway/GalleryGatewaySource.h"

#include "platform/cloud/PostgresConnection.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

namespace fq {

namespace {

const QString galleryReferenceKey = QStringLiteral("gallery");

// Public records are changed only by whoever made them, so before records kept their creator the
// last one to save a record made it.
QString authorOf(const std::optional<QString> &creator, const std::optional<QString> &lastModifier)
{
    return creator && !creator->isEmpty() ? *creator : lastModifier.value_or(QString());
}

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
        return std::optional(Record { name, record->recordType(), record->fields(),
            authorOf(record->creatorUserRecordName(), record->lastModifiedUserRecordName()) });
    }

    CloudResult<PhotoPage> photosOf(const Record &gallery, int offset, int limit) override
    {
        const CloudReferenceQuery query { QStringLiteral("Photo"), galleryReferenceKey,
            CloudRecordID { gallery.name, CloudRecordZoneID::defaultZone() }, QStringLiteral("sortOrder") };
        PhotoPage page;
        int seen = 0;
        std::optional<CloudQueryCursor> cursor;
        do {
            const auto read = database().queryRecords(query, cursor, std::clamp(limit + 1, 1, 400));
            if (!read)
                return makeUnexpected(read.error());
            for (const CloudRecord &record : read->records) {
                if (gallery.creator.isEmpty()
                    || authorOf(record.creatorUserRecordName(), record.lastModifiedUserRecordName()) != gallery.creator)
                    continue;
                if (seen++ < offset)
                    continue;
                if (page.photos.size() == limit) {
                    page.next = offset + limit;
                    return page;
                }
                page.photos.append(Record { record.recordID().recordName, record.recordType(), record.fields(), gallery.creator });
            }
            cursor = read->cursor;
        } while (cursor);
        return page;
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

// Reads the public zone's tables directly: the gallery role may read them and nothing else. Each
// request borrows a connection of its own, so a slow gallery holds up only its own readers.
class ServerGallerySource : public GalleryGatewaySource
{
public:
    static constexpr int connectionCount = 4;

    ServerGallerySource(std::unique_ptr<PostgresConnection> connection, QString connectionText, QByteArray password, QString user)
        : m_connectionText(std::move(connectionText))
        , m_password(std::move(password))
        , m_user(std::move(user))
    {
        m_idle.push_back(std::move(connection));
        m_opened = 1;
    }

    CloudResult<std::optional<Record>> publicRecord(const QString &name) override
    {
        const auto rows = exec("SELECT name, type, fields, created_by, modified_by FROM fq.records"
                               " WHERE owner = '_' AND zone = '_defaultZone' AND name = $1",
            { name });
        if (!rows)
            return makeUnexpected(rows.error());
        if (rows->size() == 0)
            return std::optional<Record>();
        auto record = decodeRow(*rows, 0);
        if (!record)
            return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("a damaged record: ") + name);
        record->creator = authorOf(rows->text(0, 3), rows->text(0, 4));
        return record;
    }

    CloudResult<PhotoPage> photosOf(const Record &gallery, int offset, int limit) override
    {
        if (gallery.creator.isEmpty())
            return PhotoPage {};
        // The order is read from the stored fields as they are written (compact, keys sorted), so
        // the database pages the photos and only one page is ever read.
        const auto rows = exec("SELECT r.name, r.type, r.fields FROM fq.records r JOIN fq.public_references p"
                               " ON p.owner = r.owner AND p.zone = r.zone AND p.name = r.name"
                               " WHERE r.owner = '_' AND r.zone = '_defaultZone' AND r.type = 'Photo'"
                               " AND p.key = $1 AND p.target = $2"
                               " AND CASE WHEN r.created_by <> '' THEN r.created_by ELSE r.modified_by END = $3"
                               " ORDER BY coalesce(substring(encode(r.fields, 'escape')"
                               "   FROM '\"sortOrder\":\\{\"t\":\"i\",\"v\":(-?[0-9]{1,18})\\}')::bigint, -1), r.name"
                               " OFFSET $4 LIMIT $5",
            { galleryReferenceKey, gallery.name, gallery.creator, qint64(offset), qint64(limit) + 1 });
        if (!rows)
            return makeUnexpected(rows.error());
        PhotoPage page;
        for (int row = 0; row < std::min(rows->size(), limit); ++row) {
            if (auto record = decodeRow(*rows, row)) {
                record->creator = gallery.creator;
                page.photos.append(std::move(*record));
            } else {
                log(QStringLiteral("gallery %1: photo %2 cannot be read and is left out").arg(gallery.name, rows->text(row, 0)));
            }
        }
        if (rows->size() > limit)
            page.next = offset + limit;
        return page;
    }

    CloudResult<std::optional<QByteArray>> assetBytes(const CloudAsset &asset) override
    {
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
        auto connection = borrow();
        if (!connection)
            return makeUnexpected(connection.error());
        auto rows = (*connection)->exec(sql, parameters);
        if (!rows && (*connection)->isBroken() && (*connection)->reconnect())
            rows = (*connection)->exec(sql, parameters);
        giveBack(std::move(*connection));
        return rows;
    }

    CloudResult<std::unique_ptr<PostgresConnection>> borrow()
    {
        std::unique_lock lock(m_lock);
        m_returned.wait(lock, [this] { return !m_idle.empty() || m_opened < connectionCount; });
        if (!m_idle.empty()) {
            auto connection = std::move(m_idle.back());
            m_idle.pop_back();
            return connection;
        }
        ++m_opened;
        lock.unlock();
        auto opened = PostgresConnection::open(m_connectionText, m_password, m_user);
        if (!opened) {
            lock.lock();
            --m_opened;
            m_returned.notify_one();
        }
        return opened;
    }

    void giveBack(std::unique_ptr<PostgresConnection> connection)
    {
        std::lock_guard lock(m_lock);
        m_idle.push_back(std::move(connection));
        m_returned.notify_one();
    }

    static std::optional<Record> decodeRow(const PostgresRows &rows, int row)
    {
        auto fields = cloudcodec::decode(rows.bytes(row, 2), [](const QString &hash) { return CloudAsset { hash }; });
        if (!fields)
            return std::nullopt;
        return Record { rows.text(row, 0), rows.text(row, 1), std::move(*fields) };
    }

    const QString m_connectionText;
    const QByteArray m_password;
    const QString m_user;
    std::mutex m_lock;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<PostgresConnection>> m_idle;
    int m_opened = 0;
};

} // namespace

QString GalleryGatewaySource::assetHash(const CloudAsset &asset)
{
    return asset.fileURL ? QFileInfo(*asset.fileURL).fileName() : QString();
}

void GalleryGatewaySource::log(const QString &line) const
{
    if (m_log)
        m_log(line);
    else
        std::fprintf(stderr, "fenquill-gallery-gateway: %s\n", qPrintable(line));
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
    return std::unique_ptr<GalleryGatewaySource>(
        std::make_unique<ServerGallerySource>(std::move(*connection), connectionText, password, user));
}

} // namespace fq
