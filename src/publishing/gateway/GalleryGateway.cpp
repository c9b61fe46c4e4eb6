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

GalleryGateway::Answer gatewayJson(const QJsonObject &object)
{
    return { 200, "application/json; charset=utf-8", QJsonDocument(object).toJson(QJsonDocument::Compact),
        { { "Cache-Control", "no-store" } } };
}

// An asset's tag is its content hash, which its address names already.
QByteArray assetTag(const QString &hash)
{
    return '"' + hash.toLatin1() + '"';
}

bool tagListHolds(const QByteArray &ifNoneMatch, const QByteArray &tag)
{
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
    const qsizetype dot = text.indexOf(u'.', 1);
    bool ok = false;
    const qint64 sortOrder = text.left(dot).toLongLong(&ok);
    if (dot < 0 || !ok || !isPlainName(text.mid(dot + 1)))
        return std::nullopt;
    return GalleryGatewaySource::PhotoCursor { sortOrder, text.mid(dot + 1) };
}

// The gallery a record's asset is shown in: a gallery's cover in the gallery, a photo in the
// gallery it points at.
QString galleryOf(const GalleryGatewaySource::Record &record)
{
    const auto found = record.fields.find(QStringLiteral("gallery"));
    if (record.type != QLatin1String("Photo") || found == record.fields.end() || !found->second.toReference())
        return record.name;
    return found->second.toReference()->recordID.recordName;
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
    if (const auto text = found->second.toString())
        return *text;
    if (const auto number = found->second.toInt64())
        return *number;
    if (const auto date = found->second.toDate())
        return date->toUTC().toString(Qt::ISODateWithMs);
    return QJsonValue::Null;
}

QByteArray sniffedImageType(const QByteArray &bytes)
{
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return "image/jpeg";
    if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        return "image/png";
    return "application/octet-stream";
}

} // namespace

GalleryGateway::GalleryGateway(std::unique_ptr<GalleryGatewaySource> source, GalleryHttpLimits limits)
    : m_source(std::move(source))
    , m_partBytes(std::max<qint64>(limits.partBytes, 1))
{
    registerGalleryPage();
    m_server = std::make_unique<GalleryHttpServer>([this](const GalleryHttpRequest &request) {
        Answer answer = respond(request);
        answer.headers.emplace_back("Content-Security-Policy", "default-src 'self'");
        answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
        answer.headers.emplace_back("Referrer-Policy", "no-referrer");
        return answer;
    }, limits);
}

GalleryGateway::~GalleryGateway()
{
    m_server.reset();
}

quint16 GalleryGateway::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

GalleryGateway::Answer GalleryGateway::respond(const GalleryHttpRequest &request)
{
    QStringList path;
    for (const QByteArray &segment : request.path.split('/'))
        path << QUrl::fromPercentEncoding(segment);
    // "/a/b" splits into "", "a", "b"; a trailing slash leaves an empty last segment.
    path.removeFirst();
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
        return photosJson(path[2], query.queryItemValue(QStringLiteral("after"), QUrl::FullyDecoded), limitOK ? limit : defaultPageSize);
    }
    if (is({ "asset", nullptr, nullptr, nullptr }))
        return asset(path[1], path[2], path[3], request.header("If-None-Match"));
    return gatewayStatus(404, "Not found");
}

GalleryGateway::Answer GalleryGateway::page(const QString &file)
{
    static const QStringList shipped { QStringLiteral("index.html"), QStringLiteral("gallery.js"), QStringLiteral("gallery.css") };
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
    if (!isPlainName(galleryName))
        return makeUnexpected(gatewayStatus(404, "No such gallery"));
    auto record = m_source->publicRecord(galleryName);
    if (!record)
        return makeUnexpected(unavailable());
    if (!*record || (*record)->type != QLatin1String("Gallery"))
        return makeUnexpected(gatewayStatus(404, "No such gallery"));
    return std::move(**record);
}

GalleryGateway::Answer GalleryGateway::photosJson(const QString &galleryName, const QString &after, int limit)
{
    std::optional<GalleryGatewaySource::PhotoCursor> from;
    if (!after.isEmpty()) {
        from = cursorFrom(after);
        if (!from)
            return gatewayStatus(400, "Not a page of this gallery");
    }
    const auto gallery = galleryRecord(galleryName);
    if (!gallery)
        return gallery.error();
    const auto photos = m_source->photosOf(*gallery, from, std::clamp(limit, 1, largestPageSize));
    if (!photos)
        return unavailable();
    QJsonArray page;
    for (const auto &photo : photos->photos) {
        QJsonObject object;
        object.insert(QStringLiteral("id"), photo.name);
        for (const char *key : { "filename", "sortOrder", "width", "height", "captureDate" })
            object.insert(QLatin1String(key), gatewayFieldText(photo.fields, QLatin1String(key)));
        for (const QString &key : photoAssetKeys)
            object.insert(key, assetAddress(photo.name, key, photo.fields));
        page.append(object);
    }
    QJsonObject object;
    object.insert(QStringLiteral("photos"), page);
    object.insert(QStringLiteral("next"), photos->next ? QJsonValue(cursorText(*photos->next)) : QJsonValue::Null);
    return gatewayJson(object);
}

GalleryGateway::Answer GalleryGateway::asset(
    const QString &recordName, const QString &key, const QString &hash, const QByteArray &ifNoneMatch)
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
    const bool served = ((*record)->type == QLatin1String("Gallery") && key == coverKey)
        || ((*record)->type == QLatin1String("Photo") && key != coverKey);
    if (!served || !held || GalleryGatewaySource::assetHash(*held) != hash)
        return gatewayStatus(404, "Not found");
    const QByteArray tag = assetTag(hash);
    // The address names the content: what a browser holds under it never goes stale.
    const QList<std::pair<QByteArray, QByteArray>> kept { { "Cache-Control", "public, max-age=31536000, immutable" },
        { "ETag", tag } };
    // Only what the gateway may read is answered, "not modified" included.
    const bool notModified = !ifNoneMatch.isEmpty() && tagListHolds(ifNoneMatch, tag);
    const QString gallery = galleryOf(**record);
    GalleryGatewaySource *source = m_source.get();
    const auto first = source->assetPart(*held, 0, notModified ? 0 : m_partBytes, gallery);
    if (!first)
        return unavailable();
    if (!*first)
        return gatewayStatus(404, "Not found");
    if (notModified)
        return { 304, {}, {}, kept };
    Answer answer { 200, sniffedImageType((*first)->bytes), (*first)->bytes, kept };
    if ((*first)->size > (*first)->bytes.size()) {
        // The rest comes a part at a time as the client takes it. A part that cannot be read (or
        // an asset that changed meanwhile) ends the answer short of its length.
        const qint64 size = (*first)->size;
        answer.bodyLength = size;
        answer.readPart = [source, asset = *held, gallery, size](qint64 offset, qint64 length) -> std::optional<QByteArray> {
            const auto part = source->assetPart(asset, offset, length, gallery);
            if (!part || !*part || (*part)->size != size || (*part)->bytes.isEmpty())
                return std::nullopt;
            return (*part)->bytes;
        };
    }
    return answer;
}

} // namespace fq
