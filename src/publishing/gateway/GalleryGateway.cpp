// The gallery gateway; see GalleryGateway.h.
#include "publishing/gateway/GalleryGateway.h"

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>

// The page lives in a static library's resources, which the program must register itself.
static void registerGalleryPage()
{
    // The macro declares an external function, which has to be in the global namespace; hence the
    // wrapper outside fq. Until it has run, page() cannot open anything under ":/gallery-page/".
    Q_INIT_RESOURCE(gallery_page);
}

namespace fq {

namespace {

const QStringList photoAssetKeys { QStringLiteral("thumb"), QStringLiteral("thumb256"), QStringLiteral("image1024"),
    QStringLiteral("image2048"), QStringLiteral("image") };
const QString coverKey = QStringLiteral("coverThumb");

bool isPlainName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]{1,255}$"));
    return plain.match(name).hasMatch();
}

GalleryGateway::Answer jsonAnswer(QByteArray body)
{
    return { 200, "application/json; charset=utf-8", std::move(body), { { "Cache-Control", "no-store" } } };
}

GalleryGateway::Answer gatewayJson(const QJsonObject &object)
{
    return jsonAnswer(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QByteArray jsonString(const QString &text)
{
    // QJsonDocument takes only an array or object at the top, so the text travels in a one-element
    // array whose brackets are then cut off: ["a"] leaves "a", with its quotes and escapes.
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// An asset's tag is its content hash, which its address names already.
QByteArray assetTag(const QString &hash)
{
    return '"' + hash.toLatin1() + '"';
}

bool tagListHolds(const QByteArray &ifNoneMatch, const QByteArray &tag)
{
    // The header may list several tags, and a weak one counts as equal: for the tag "abc", both
    // "abc" and W/"abc" match, as does a lone star.
    for (const QByteArray &listed : ifNoneMatch.split(',')) {
        const QByteArray trimmed = listed.trimmed();
        if (trimmed == "*" || trimmed == tag || trimmed == "W/" + tag)
            return true;
    }
    return false;
}

GalleryGateway::Answer gatewayStatus(int status, const char *text)
{
    return { status, "text/plain; charset=utf-8", QByteArray(text) };
}

// The library could not answer now: an overloaded server passes, so the client may ask again.
GalleryGateway::Answer unavailable()
{
    GalleryGateway::Answer answer = gatewayStatus(503, "The library cannot be read now");
    answer.headers.emplace_back("Retry-After", "5");
    return answer;
}

// A page's end as the page's "next" shows it: the last photo's sort order, a dot and its name.
QString cursorText(const GalleryGatewaySource::PhotoCursor &cursor)
{
    return QString::number(cursor.sortOrder) + u'.' + cursor.name;
}

std::optional<GalleryGatewaySource::PhotoCursor> cursorFrom(const QString &text)
{
    // The first dot separates, since the name may hold dots itself: "12.IMG.1" is sort order 12
    // and name "IMG.1". The search starts at 1 because at least one digit must come before the
    // dot. Without any dot, left() returns the whole text, which could still be a valid number, so
    // dot is tested as well.
    const qsizetype dot = text.indexOf(u'.', 1);
    bool ok = false;
    const qint64 sortOrder = text.left(dot).toLongLong(&ok);
    if (dot < 0 || !ok || !isPlainName(text.mid(dot + 1)))
        return std::nullopt;
    return GalleryGatewaySource::PhotoCursor { sortOrder, text.mid(dot + 1) };
}

// The asset's address: a replaced file has another hash, so another address.
QJsonValue assetAddress(const QString &recordName, const QString &key, const cloudcodec::Fields &fields)
{
    const auto found = fields.find(key);
    if (found == fields.end())
        return QJsonValue::Null;
    const auto asset = found->second.toAsset();
    if (!asset || !asset->fileURL)
        return QJsonValue::Null;
    return QStringLiteral("/asset/%1/%2/%3").arg(recordName, key, GalleryGatewaySource::assetHash(*asset));
}

QJsonValue gatewayFieldText(const cloudcodec::Fields &fields, const QString &key)
{
    const auto found = fields.find(key);
    if (found == fields.end())
        return QJsonValue::Null;
    // The value's own type decides the JSON: text, then number, then date, the first that
    // converts. Dates are turned to UTC so that clients need no knowledge of the server's time
    // zone. A field of another kind is answered as null, like an absent one.
    if (const auto text = found->second.toString())
        return *text;
    if (const auto number = found->second.toInt64())
        return *number;
    if (const auto date = found->second.toDate())
        return date->toUTC().toString(Qt::ISODateWithMs);
    return QJsonValue::Null;
}

// A request's path, its segments percent-decoded: "/a/b" is "a", "b", and a trailing slash leaves
// an empty last segment.
QStringList pathOf(const GalleryHttpRequest &request)
{
    QStringList path;
    // Splitting comes before decoding, so an encoded slash stays inside its segment:
    // "/asset/a%2Fb" is "asset" and "a/b". The first piece, dropped below, is what stands before
    // the leading slash; split always yields at least one piece, so an empty path is no problem.
    for (const QByteArray &segment : request.path.split('/'))
        path << QUrl::fromPercentEncoding(segment);
    path.removeFirst();
    return path;
}

QJsonObject photoJson(const GalleryGatewaySource::Record &photo)
{
    // Every key is present in each photo, with null for what the record lacks, so a client need
    // not test for missing keys.
    QJsonObject object;
    object.insert(QStringLiteral("id"), photo.name);
    for (const char *key : { "filename", "sortOrder", "width", "height", "captureDate" })
        object.insert(QLatin1String(key), gatewayFieldText(photo.fields, QLatin1String(key)));
    for (const QString &key : photoAssetKeys)
        object.insert(key, assetAddress(photo.name, key, photo.fields));
    return object;
}

QByteArray sniffedImageType(const QByteArray &bytes)
{
    // The type is read from the leading bytes themselves, not from the record's file name;
    // anything but JPEG and PNG is sent as plain binary data.
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return "image/jpeg";
    if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        return "image/png";
    return "application/octet-stream";
}

} // namespace

// The rest of a page of photos after its first part: read a part at a time, as the client takes
// them, until the page's count or bytes are reached or the gallery ends.
class GalleryGateway::PhotoListing
{
public:
    PhotoListing(GalleryGateway &gateway, GalleryGatewaySource::Record gallery, std::optional<GalleryGatewaySource::PhotoCursor> after,
        int limit)
        : m_gateway(gateway)
        , m_gallery(std::move(gallery))
        , m_after(std::move(after))
        , m_left(limit)
    { }

    // The page's next part of about `length` bytes (at least one photo), its end with the last;
    // empty after the end, nothing when the library cannot be read.
    std::optional<QByteArray> more(qint64 length)
    {
        if (m_ended)
            return QByteArray();
        // Only the first part opens the JSON object. The parts are fragments of one document and
        // are valid JSON only when joined in order.
        QByteArray part = m_started ? QByteArray() : QByteArray("{\"photos\":[");
        m_started = true;
        while (!over() && part.size() < length) {
            const auto page = m_gateway.m_source->photosOf(m_gallery, m_after, m_left, std::min(length, m_bytesLeft));
            if (!page)
                return std::nullopt;
            for (const auto &photo : page->photos) {
                // The count runs across parts, so the comma is also right where one part ends and
                // the next begins.
                part += m_photos++ ? "," : "";
                part += QJsonDocument(photoJson(photo)).toJson(QJsonDocument::Compact);
                // Remembered for laneOf: the thumbnails a client asks for next then fall into this
                // gallery's lane.
                m_gateway.noteListed(photo.name, m_gallery.name);
            }
            // A page without photos still uses up one of the count. Otherwise a source that kept
            // returning a next cursor with no photos would keep this loop running.
            m_left -= std::max<int>(1, int(page->photos.size()));
            m_bytesLeft -= page->bytes;
            m_after = page->next;
            m_more = page->next.has_value();
        }
        if (over()) {
            // A page cut short by its count or bytes names where to go on; a gallery read to its
            // end gives null. If the last photo read was "IMG_5" with sort order 7 and more
            // follow, next is "7.IMG_5", which the client sends back as "after".
            part += "],\"next\":" + (m_more ? jsonString(cursorText(*m_after)) : QByteArray("null")) + "}";
            m_ended = true;
        }
        return part;
    }

    bool ended() const { return m_ended; }

private:
    // Requires m_started so that the first call opens the object before it can be closed.
    bool over() const { return m_started && (!m_more || m_left <= 0 || m_bytesLeft <= 0); }

    // Held by reference: a listing lives on in its answer's readPart, which must not be called
    // once the gateway is gone.
    GalleryGateway &m_gateway;
    const GalleryGatewaySource::Record m_gallery;
    std::optional<GalleryGatewaySource::PhotoCursor> m_after;
    int m_left;
    qint64 m_bytesLeft = largestPageBytes;
    qsizetype m_photos = 0;
    bool m_started = false;
    bool m_more = true;
    bool m_ended = false;
};

// Sets up everything the server's callbacks use before the server exists. A request is given its
// lane by laneOf and its answer by respond, which hands it to page, galleryJson, photosJson or
// asset; the last three read through m_source. The two name caches link them: listing a gallery
// fills the caches from which laneOf later sorts requests.
GalleryGateway::GalleryGateway(std::unique_ptr<GalleryGatewaySource> source, GalleryHttpLimits limits)
    : m_source(std::move(source))
    , m_partBytes(std::max<qint64>(limits.partBytes, 1))
    , m_listed(65'536)
    , m_galleries(65'536)
{
    registerGalleryPage();
    // No answer waits for a library connection held by another.
    limits.answerThreads = std::min(limits.answerThreads, m_source->readsAtOnce());
    m_server = std::make_unique<GalleryHttpServer>(
        [this](const GalleryHttpRequest &request) {
            // The shared headers are added here, after respond, so that error and "not modified"
            // answers carry them too.
            Answer answer = respond(request);
            answer.headers.emplace_back("Content-Security-Policy", "default-src 'self'");
            answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
            answer.headers.emplace_back("Referrer-Policy", "no-referrer");
            return answer;
        },
        limits, [this](const GalleryHttpRequest &request) { return laneOf(request); });
}

GalleryGateway::~GalleryGateway()
{
    // The server goes first, while the source, the caches and their lock still exist, because its
    // callbacks use them.
    m_server.reset();
}

quint16 GalleryGateway::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

// Sorts a request by gallery from the caches alone, without a library read. The page itself has
// the empty lane; names not seen yet share "unlisted" rather than each making a lane. Once photo P
// was listed in gallery G, "/asset/P/thumb/…" gets "gallery/G".
QString GalleryGateway::laneOf(const GalleryHttpRequest &request)
{
    const QStringList path = pathOf(request);
    const bool galleryAsked = path.size() >= 3 && path[0] == QLatin1String("api") && path[1] == QLatin1String("gallery");
    const bool assetAsked = path.size() == 4 && path[0] == QLatin1String("asset");
    if (!galleryAsked && !assetAsked)
        return {};
    // The gallery named (its JSON, its photos, its cover), or the one the photo was listed in.
    QString gallery;
    // Needed even to look up, since object() reorders the cache. The name is copied while the lock
    // is held because the returned pointer is valid only until the entry is replaced or dropped.
    std::lock_guard lock(m_listedLock);
    if (galleryAsked || path[2] == coverKey) {
        const QString &name = galleryAsked ? path[2] : path[1];
        if (m_galleries.object(name))
            gallery = name;
    } else if (const QString *listed = m_listed.object(path[1])) {
        gallery = *listed;
    }
    return gallery.isEmpty() ? QStringLiteral("unlisted") : QStringLiteral("gallery/") + gallery;
}

void GalleryGateway::noteListed(const QString &photo, const QString &gallery)
{
    std::lock_guard lock(m_listedLock);
    // The cache owns the new string. A photo listed in several galleries belongs to the one listed
    // last.
    m_listed.insert(photo, new QString(gallery));
}

void GalleryGateway::noteGallery(const QString &name, bool found)
{
    std::lock_guard lock(m_listedLock);
    // A gallery that is no longer found loses its entry, so later requests for it go back to the
    // "unlisted" lane.
    if (found)
        m_galleries.insert(name, new bool(true));
    else
        m_galleries.remove(name);
}

GalleryGateway::Answer GalleryGateway::respond(const GalleryHttpRequest &request)
{
    const QStringList path = pathOf(request);
    // Matches the whole path, segment by segment: a null entry takes any non-empty segment, a text
    // only itself. An empty text matches what a trailing slash leaves, so "/gallery/" gets the
    // page and "/gallery" does not.
    const auto is = [&path](std::initializer_list<const char *> pattern) {
        if (path.size() != qsizetype(pattern.size()))
            return false;
        qsizetype i = 0;
        for (const char *expected : pattern) {
            const QString &segment = path[i++];
            if (expected ? segment != QLatin1String(expected) : segment.isEmpty())
                return false;
        }
        return true;
    };
    if (is({ "" }) || is({ "gallery", "" }))
        return page(QStringLiteral("index.html"));
    if (is({ "static", nullptr }))
        return page(path[1]);
    if (is({ "api", "gallery", nullptr }))
        return galleryJson(path[2]);
    if (is({ "api", "gallery", nullptr, "photos" })) {
        const QUrlQuery query(QString::fromUtf8(request.query));
        bool limitOK = false;
        const int limit = query.queryItemValue(QStringLiteral("limit")).toInt(&limitOK);
        // A missing or unreadable limit becomes the default size; a number out of range is passed
        // on and clamped in photosJson.
        return photosJson(path[2], query.queryItemValue(QStringLiteral("after"), QUrl::FullyDecoded), limitOK ? limit : defaultPageSize,
            request.partBytes);
    }
    if (is({ "asset", nullptr, nullptr, nullptr }))
        return asset(path[1], path[2], path[3], request.header("If-None-Match"), request.partBytes);
    return gatewayStatus(404, "Not found");
}

GalleryGateway::Answer GalleryGateway::page(const QString &file)
{
    static const QStringList shipped { QStringLiteral("index.html"), QStringLiteral("gallery.js"), QStringLiteral("gallery.css") };
    // The name comes from the request, so only the listed files are looked up in the resources.
    if (!shipped.contains(file))
        return gatewayStatus(404, "Not found");
    QFile resource(QStringLiteral(":/gallery-page/") + file);
    if (!resource.open(QIODevice::ReadOnly))
        return gatewayStatus(500, "The page is missing from this build");
    QByteArray type = "text/html; charset=utf-8";
    if (file.endsWith(QLatin1String(".js")))
        type = "text/javascript; charset=utf-8";
    else if (file.endsWith(QLatin1String(".css")))
        type = "text/css; charset=utf-8";
    return { 200, type, resource.readAll() };
}

GalleryGateway::Answer GalleryGateway::galleryJson(const QString &galleryName)
{
    const auto gallery = galleryRecord(galleryName);
    if (!gallery)
        return gallery.error();
    const auto &fields = gallery->fields;
    QJsonObject object;
    object.insert(QStringLiteral("id"), galleryName);
    object.insert(QStringLiteral("title"), gatewayFieldText(fields, QStringLiteral("title")));
    object.insert(QStringLiteral("photoCount"), gatewayFieldText(fields, QStringLiteral("photoCount")));
    object.insert(QStringLiteral("publishedAt"), gatewayFieldText(fields, QStringLiteral("publishedAt")));
    object.insert(QStringLiteral("cover"), assetAddress(galleryName, coverKey, fields));
    return gatewayJson(object);
}

Expected<GalleryGatewaySource::Record, GalleryGateway::Answer> GalleryGateway::galleryRecord(const QString &galleryName)
{
    // A malformed name is refused without a library read. After that, a failed read gives 503 and
    // leaves the cached name alone, while a missing record or one that is no gallery gives 404 and
    // drops it.
    if (!isPlainName(galleryName))
        return makeUnexpected(gatewayStatus(404, "No such gallery"));
    auto record = m_source->publicRecord(galleryName);
    if (!record)
        return makeUnexpected(unavailable());
    const bool found = *record && (*record)->type == QLatin1String("Gallery");
    noteGallery(galleryName, found);
    if (!found)
        return makeUnexpected(gatewayStatus(404, "No such gallery"));
    return std::move(**record);
}

GalleryGateway::Answer GalleryGateway::photosJson(const QString &galleryName, const QString &after, int limit, qint64 firstPart)
{
    std::optional<GalleryGatewaySource::PhotoCursor> from;
    // The cursor is checked before the library is read, so a malformed one costs no query.
    if (!after.isEmpty()) {
        from = cursorFrom(after);
        if (!from)
            return gatewayStatus(400, "Not a page of this gallery");
    }
    auto gallery = galleryRecord(galleryName);
    if (!gallery)
        return gallery.error();
    // Shared, because the readPart function below is copyable and has to keep the listing alive
    // until the answer has been sent.
    auto listing = std::make_shared<PhotoListing>(*this, std::move(*gallery), from, std::clamp(limit, 1, largestPageSize));
    // Read before the answer is made: a library that fails here can still be reported as 503,
    // which is impossible once a 200 has begun.
    auto first = listing->more(firstPart > 0 ? firstPart : m_partBytes);
    if (!first)
        return unavailable();
    Answer answer = jsonAnswer(std::move(*first));
    if (!listing->ended()) {
        // The total length is unknown until the last photo is read. The listing goes on from its
        // own cursor and ignores the offset, so the parts must be asked for in order and once
        // each.
        answer.bodyLength = -1;
        answer.readPart = [listing](qint64, qint64 length) { return listing->more(length); };
    }
    return answer;
}

GalleryGateway::Answer GalleryGateway::asset(
    const QString &recordName, const QString &key, const QString &hash, const QByteArray &ifNoneMatch, qint64 firstPart)
{
    if (!isPlainName(recordName) || !isPlainName(hash) || (key != coverKey && !photoAssetKeys.contains(key)))
        return gatewayStatus(404, "Not found");
    const auto record = m_source->publicRecord(recordName);
    if (!record)
        return unavailable();
    if (!*record)
        return gatewayStatus(404, "Not found");
    const auto &fields = (*record)->fields;
    const auto found = fields.find(key);
    const std::optional<CloudAsset> held = found == fields.end() ? std::optional<CloudAsset>() : found->second.toAsset();
    // Ties the key to the record's type: covers come only from galleries, the other images only
    // from photos.
    const bool served = ((*record)->type == QLatin1String("Gallery") && key == coverKey)
        || ((*record)->type == QLatin1String("Photo") && key != coverKey);
    // The hash in the address must be that of the current file, so the address of a replaced
    // picture is answered with 404 instead of the new content.
    if (!served || !held || GalleryGatewaySource::assetHash(*held) != hash)
        return gatewayStatus(404, "Not found");
    const QByteArray tag = assetTag(hash);
    // The address names the content: what a browser holds under it never goes stale.
    const QList<std::pair<QByteArray, QByteArray>> kept { { "Cache-Control", "public, max-age=31536000, immutable" },
        { "ETag", tag } };
    // Only what the gateway may read is answered, "not modified" included.
    const bool notModified = !ifNoneMatch.isEmpty() && tagListHolds(ifNoneMatch, tag);
    GalleryGatewaySource *source = m_source.get();
    // A "not modified" answer needs no content, yet still asks for zero bytes to learn whether the
    // asset can be read. Otherwise the caller's part size applies if positive, else the gateway's
    // own.
    const auto first = source->assetPart(*held, 0, notModified ? 0 : firstPart > 0 ? firstPart : m_partBytes);
    // Two levels of absence: no outer value means the read failed and may be tried again, an empty
    // inner one that there is no such asset.
    if (!first)
        return unavailable();
    if (!*first)
        return gatewayStatus(404, "Not found");
    if (notModified)
        return { 304, {}, {}, kept };
    Answer answer { 200, sniffedImageType((*first)->bytes), (*first)->bytes, kept };
    // An asset that fits into the first part is already complete. With a size of 1000 and a first
    // part of 400, the length is announced as 1000 and 600 bytes are left to readPart.
    if ((*first)->size > (*first)->bytes.size()) {
        // The rest comes a part at a time as the client takes it. A part that cannot be read (or
        // an asset that changed meanwhile) ends the answer short of its length.
        const qint64 size = (*first)->size;
        answer.bodyLength = size;
        // Keeps its own copy of the asset, as the record ends with this call, but only a plain
        // pointer to the source, which the gateway owns. An empty part counts as a failure, since
        // it would bring the transfer no further.
        answer.readPart = [source, asset = *held, size](qint64 offset, qint64 length) -> std::optional<QByteArray> {
            const auto part = source->assetPart(asset, offset, length);
            if (!part || !*part || (*part)->size != size || (*part)->bytes.isEmpty())
                return std::nullopt;
            return (*part)->bytes;
        };
    }
    return answer;
}

} // namespace fq
