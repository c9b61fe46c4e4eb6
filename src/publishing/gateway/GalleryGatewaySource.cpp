// The gateway's readers; see GalleryGatewaySource.h.
#include "publishing/gateway/GalleryGatewaySource.h"

#include "platform/cloud/PostgresConnection.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <vector>

namespace fq {

namespace {

// Both readers match photos by this key, so a change here moves the container's query and the
// server's SQL together.
const QString galleryReferenceKey = QStringLiteral("gallery");

// Public records are changed only by whoever made them, so before records kept their creator the
// last one to save a record made it.
QString authorOf(const std::optional<QString> &creator, const std::optional<QString> &lastModifier)
{
    // An empty creator counts as a missing one. With neither name the result is empty, and both
    // versions of photosOf then show no photos for that gallery.
    return creator && !creator->isEmpty() ? *creator : lastModifier.value_or(QString());
}

// Reads through the container's record queries. Every page goes over all of the gallery's photo
// records again, sorts them here and cuts the page out of the sorted list, so the cost grows with
// the gallery and not with the page.
class ContainerGallerySource : public GalleryGatewaySource
{
public:
    explicit ContainerGallerySource(std::unique_ptr<CloudContainer> container)
        : m_container(std::move(container))
    { }

    CloudResult<std::optional<Record>> publicRecord(const QString &name) override
    {
        // Only UnknownItem means that there is no such record. Any other error goes to the caller,
        // so that a failing store is not taken for a missing gallery.
        const auto record = database().fetchRecord(CloudRecordID { name, CloudRecordZoneID::defaultZone() });
        if (!record) {
            if (record.error().code == CloudErrorCode::UnknownItem)
                return std::optional<Record>();
            return makeUnexpected(record.error());
        }
        return std::optional(Record { name, record->recordType(), record->fields(),
            authorOf(record->creatorUserRecordName(), record->lastModifiedUserRecordName()) });
    }

    CloudResult<PhotoPage> photosOf(const Record &gallery, const std::optional<PhotoCursor> &after, int limit, qint64 maxBytes) override
    {
        const CloudReferenceQuery query { QStringLiteral("Photo"), galleryReferenceKey,
            CloudRecordID { gallery.name, CloudRecordZoneID::defaultZone() }, QStringLiteral("sortOrder") };
        // The query's own order puts photos without an order first; the gateway's puts them at -1.
        std::vector<std::pair<PhotoCursor, Record>> found;
        std::optional<CloudQueryCursor> cursor;
        // The loop can't stop once it has enough photos: the query's order differs from the
        // gateway's, so a later batch may still hold a photo that belongs earlier in this page.
        do {
            const auto read = database().queryRecords(query, cursor, 400);
            if (!read)
                return makeUnexpected(read.error());
            for (const CloudRecord &record : read->records) {
                // The test for an empty creator comes first because two unknown authors would
                // otherwise compare equal, and a stranger's record would pass as the gallery's
                // own.
                if (gallery.creator.isEmpty()
                    || authorOf(record.creatorUserRecordName(), record.lastModifiedUserRecordName()) != gallery.creator)
                    continue;
                const CloudValue *order = record.value(QStringLiteral("sortOrder"));
                // A sortOrder that gives no integer is treated like a missing one and becomes -1.
                // The record's name breaks ties, so photos with equal orders still have a fixed
                // sequence that a cursor can resume in.
                const PhotoCursor place { order && order->toInt64() ? *order->toInt64() : -1, record.recordID().recordName };
                if (!after || *after < place)
                    found.push_back({ place, Record { place.name, record.recordType(), record.fields(), gallery.creator } });
            }
            cursor = read->cursor;
        } while (cursor);
        std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        PhotoPage page;
        qsizetype shown = 0;
        // The bytes are tested before a photo is added, so the one that crosses the bound is still
        // shown. With maxBytes 4 MB and photos of 3, 2 and 1 MB, the sums before them are 0, 3 and
        // 5 MB: the first two are shown and the third waits for the next page.
        for (; shown < qsizetype(found.size()) && shown < limit && (shown == 0 || page.bytes < maxBytes); ++shown) {
            page.bytes += recordBytes(found[shown].second.fields);
            page.photos.append(std::move(found[shown].second));
        }
        // The cursor is the last photo shown, and the next call takes only places greater than it,
        // so no photo is repeated. A limit of 0 shows nothing and so gives no cursor.
        if (qsizetype(found.size()) > shown && shown > 0)
            page.next = found[shown - 1].first;
        return page;
    }

    CloudResult<std::optional<AssetPart>> assetPart(const CloudAsset &asset, qint64 offset, qint64 length) override
    {
        if (!asset.fileURL)
            return std::optional<AssetPart>();
        QFile file(*asset.fileURL);
        // A file that exists but can't be opened is a failure, while one that is not there is an
        // asset that is gone.
        if (!file.open(QIODevice::ReadOnly))
            return file.exists() ? cloudFailure(CloudErrorCode::AssetFileNotFound, QStringLiteral("an asset file cannot be read"))
                                 : CloudResult<std::optional<AssetPart>>(std::nullopt);
        // The size is filled in whatever the offset, so a caller asking at or past the end gets no
        // bytes but still learns the size. For a file of 100 bytes, offset 80 and length 50 give
        // the last 20.
        AssetPart part { {}, file.size() };
        if (offset < part.size && length > 0 && file.seek(offset))
            part.bytes = file.read(std::min(length, part.size - offset));
        return std::optional(std::move(part));
    }

private:
    CloudDatabase &database() { return m_container->publicCloudDatabase(); }
    // What a record weighs as the library stores it.
    static qint64 recordBytes(const cloudcodec::Fields &fields)
    {
        // An asset is encoded as its hash, so a photo's image bytes don't count towards the page.
        // Fields that cannot be encoded weigh 0 but still use up one place of the limit.
        const auto encoded = cloudcodec::encode(fields, [](const CloudAsset &asset) { return std::optional(assetHash(asset)); });
        return encoded ? encoded->size() : 0;
    }
    std::unique_ptr<CloudContainer> m_container;
};

// Reads the public zone's tables directly: the gallery role may read them and nothing else. Each
// read borrows one of a few connections, opened at the start and kept, as many as the gateway's
// answering threads, so a read never waits for another's; every statement has a short deadline.
class ServerGallerySource : public GalleryGatewaySource
{
public:
    ServerGallerySource(std::unique_ptr<PostgresConnection> connection, QString connectionText, QByteArray password, QString user,
        GalleryServerLimits limits)
        : m_connectionText(std::move(connectionText))
        , m_password(std::move(password))
        , m_user(std::move(user))
        , m_limits(limits)
    {
        // With a limit of 0 or less, the connection handed in would still be kept, but the limit
        // would contradict it; m_opened starts at 1 and must not pass the limit.
        m_limits.connections = std::max(1, m_limits.connections);
        m_idle.push_back(std::move(connection));
        m_opened = 1;
        // Opened now, the connections are the gateway's however many others the server has.
        while (m_opened < m_limits.connections) {
            // A failure here is not an error. The source starts with the connections it has, and
            // borrow() opens the others when they are needed, since m_opened is still below the
            // limit.
            auto opened = open();
            if (!opened)
                break;
            m_idle.push_back(std::move(*opened));
            ++m_opened;
        }
    }

    CloudResult<std::optional<Record>> publicRecord(const QString &name) override
    {
        const auto rows = exec(
            "SELECT name, type, fields, created_by, modified_by FROM fq.records"
            " WHERE owner = '_' AND zone = '_defaultZone' AND name = $1",
            { name });
        if (!rows)
            return makeUnexpected(rows.error());
        if (rows->size() == 0)
            return std::optional<Record>();
        // A damaged gallery record fails the whole read, unlike a damaged photo in photosOf, which
        // is left out: without the gallery there is nothing to show.
        auto record = decodeRecord(rows->text(0, 0), rows->text(0, 1), rows->bytes(0, 2));
        if (!record)
            return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("a damaged record: ") + name);
        record->creator = authorOf(rows->text(0, 3), rows->text(0, 4));
        return record;
    }

    CloudResult<PhotoPage> photosOf(const Record &gallery, const std::optional<PhotoCursor> &after, int limit, qint64 maxBytes) override
    {
        if (gallery.creator.isEmpty())
            return PhotoPage {};
        // The server keeps each reference's record type, creator and sort order in an index, so a
        // page is read from where the last one ended, whatever the gallery's size. The records past
        // the bytes asked for come without their fields, which stay unread: the first of them says
        // that more follow.
        const PhotoCursor from = after.value_or(PhotoCursor { std::numeric_limits<qint64>::min(), QString() });
        // The first page starts from the smallest possible sort order and not from a default
        // cursor, whose -1 would skip photos with lower orders. The query asks for one row more
        // than the limit, so with a limit of 100 a 101st row shows that another page follows. In
        // `before` each row has the summed size of the rows ahead of it, and place 1 keeps its
        // fields whatever maxBytes is.
        const auto rows = exec(
            "SELECT name, type, CASE WHEN before < $7 OR place = 1 THEN fields END, sort_order FROM ("
            " SELECT r.name, r.type, r.fields, p.sort_order, row_number() OVER listing AS place,"
            " coalesce(sum(octet_length(r.fields)) OVER (listing ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING), 0) AS before"
            " FROM fq.public_references p JOIN fq.records r ON r.owner = p.owner AND r.zone = p.zone AND r.name = p.name"
            " WHERE p.key = $1 AND p.target = $2 AND p.record_type = 'Photo' AND p.record_creator = $3"
            " AND (p.sort_order, p.name) > ($4::bigint, $5::text) AND r.type = 'Photo'"
            " WINDOW listing AS (ORDER BY p.sort_order, p.name) ORDER BY p.sort_order, p.name LIMIT $6) page"
            " ORDER BY place",
            { galleryReferenceKey, gallery.name, gallery.creator, from.sortOrder, from.name, qint64(limit) + 1, maxBytes });
        if (!rows)
            return makeUnexpected(rows.error());
        PhotoPage page;
        int shown = 0;
        // The first row without fields ends the page, because it and those after it lie past the
        // byte bound.
        for (; shown < std::min(rows->size(), limit) && !rows->isNull(shown, 2); ++shown) {
            const QByteArray fields = rows->bytes(shown, 2);
            // Counted before decoding, so an unreadable photo weighs here just as it does in the
            // query's own sum.
            page.bytes += fields.size();
            if (auto record = decodeRecord(rows->text(shown, 0), rows->text(shown, 1), fields)) {
                record->creator = gallery.creator;
                page.photos.append(std::move(*record));
            } else {
                log(QStringLiteral("gallery %1: photo %2 cannot be read and is left out").arg(gallery.name, rows->text(shown, 0)));
            }
        }
        // The cursor comes from the last row passed and not from the last photo kept. If that row
        // was unreadable, the next page still starts after it; a page may even be empty and have a
        // next.
        if (rows->size() > shown && shown > 0)
            page.next = PhotoCursor { rows->integer(shown - 1, 3), rows->text(shown - 1, 0) };
        return page;
    }

    CloudResult<std::optional<AssetPart>> assetPart(const CloudAsset &asset, qint64 offset, qint64 length) override
    {
        // The bytes are stored uncompressed, so the server reads only the part asked for.
        const auto rows = exec("SELECT octet_length(data), substring(data FROM $2 FOR $3) FROM fq.assets WHERE hash = $1",
            { assetHash(asset), offset + 1, std::max<qint64>(length, 0) });
        if (!rows)
            return makeUnexpected(rows.error());
        if (rows->size() == 0)
            return std::optional<AssetPart>();
        return std::optional(AssetPart { rows->bytes(0, 1), rows->integer(0, 0) });
    }

    int readsAtOnce() const override { return m_limits.connections; }

private:
    CloudResult<PostgresRows> exec(const char *sql, const QList<PostgresValue> &parameters)
    {
        auto connection = borrow();
        if (!connection)
            return makeUnexpected(connection.error());
        // One retry, and only when the connection itself broke; an error of the statement on a
        // working connection is returned as it is. Running the statement twice does no harm
        // because the callers only pass SELECTs.
        auto rows = (*connection)->exec(sql, parameters);
        if (!rows && (*connection)->isBroken() && (*connection)->reconnect())
            rows = (*connection)->exec(sql, parameters);
        // A connection that could not be restored goes back as well, since m_opened still counts
        // it. Dropping it would lose its place for good; the next borrower gets another try at
        // reconnecting.
        giveBack(std::move(*connection));
        return rows;
    }

    CloudResult<std::unique_ptr<PostgresConnection>> open()
    {
        auto opened = PostgresConnection::open(m_connectionText, m_password, m_user);
        if (!opened)
            return opened;
        // The time limit belongs to the connection, so each new one gets it before its first
        // query. If it cannot be set, the connection is dropped and not used without a limit.
        if (auto limited = (*opened)->setStatementTimeout(m_limits.statementTimeout); !limited)
            return makeUnexpected(limited.error());
        return opened;
    }

    CloudResult<std::unique_ptr<PostgresConnection>> borrow()
    {
        std::unique_lock lock(m_lock);
        // The wait gives up the lock, so others can return connections meanwhile. It ends at once
        // if one is idle or there is room to open another, which is the case after an earlier
        // opening failed.
        const bool free = m_returned.wait_for(
            lock, m_limits.connectionWait, [&] { return !m_idle.empty() || m_opened < m_limits.connections; });
        if (!free)
            return makeUnexpected(CloudError { CloudErrorCode::ServiceUnavailable, QStringLiteral("every connection to the library is busy"),
                nullptr, nullptr, 5.0 });
        if (!m_idle.empty()) {
            auto connection = std::move(m_idle.back());
            m_idle.pop_back();
            return connection;
        }
        // The place is taken before the lock is let go, so that threads opening at the same time
        // cannot pass the limit together. Opening happens without the lock because it may take
        // long and would hold up every other borrow and return.
        ++m_opened;
        lock.unlock();
        auto opened = open();
        // The place is given up again, and one waiting thread is woken to try opening a connection
        // itself; otherwise it might sleep until its wait runs out.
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

    // The creator is left empty and is for the caller to set. Each asset carries nothing but its
    // hash, which assetPart later gets back through assetHash to find the bytes.
    static std::optional<Record> decodeRecord(const QString &name, const QString &type, const QByteArray &bytes)
    {
        auto fields = cloudcodec::decode(bytes, [](const QString &hash) { return CloudAsset { hash }; });
        if (!fields)
            return std::nullopt;
        return Record { name, type, std::move(*fields) };
    }

    const QString m_connectionText;
    const QByteArray m_password;
    const QString m_user;
    GalleryServerLimits m_limits;
    // Guards m_idle and m_opened once the constructor is done. A borrowed connection is used
    // without it, as it belongs to its borrower alone.
    std::mutex m_lock;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<PostgresConnection>> m_idle;
    // Counts the idle connections, those lent out and those being opened, so it is at least the
    // size of m_idle.
    int m_opened = 0;
};

} // namespace

// The hash is the last part of the location: "files/ab12" and a bare "ab12" both give "ab12". An
// asset without a location gives an empty string.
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

// The first connection is opened here and not in the constructor, so that a server that cannot be
// reached or a refused login comes back as an error. The text, password and user are handed on
// too, because the source opens its further connections with them.
CloudResult<std::unique_ptr<GalleryGatewaySource>> GalleryGatewaySource::overServer(
    const QString &connectionText, const QByteArray &password, const QString &user, GalleryServerLimits limits)
{
    auto connection = PostgresConnection::open(connectionText, password, user);
    if (!connection)
        return makeUnexpected(connection.error());
    if (auto limited = (*connection)->setStatementTimeout(limits.statementTimeout); !limited)
        return makeUnexpected(limited.error());
    return std::unique_ptr<GalleryGatewaySource>(
        std::make_unique<ServerGallerySource>(std::move(*connection), connectionText, password, user, limits));
}

} // namespace fq
