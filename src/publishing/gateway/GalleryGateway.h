// The read-only web gateway of published galleries: serves the gallery page at "/" and
// "/gallery/", one gallery's JSON by its record name, its photos in sortOrder a page at a time,
// and asset bytes at addresses that name the record, the key and the content hash. It lists no
// galleries; an unknown or removed gallery answers 404. Asset addresses change with their content,
// so browsers may keep assets for good; the JSON is never kept, so that a withdrawn gallery is gone
// at once.
#pragma once

#include "platform/Expected.h"
#include "publishing/gateway/GalleryGatewaySource.h"
#include "publishing/gateway/GalleryHttpServer.h"

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtNetwork/QHostAddress>

#include <memory>
#include <utility>

namespace fq {

class GalleryGateway
{
public:
    static constexpr int defaultPageSize = 100;
    static constexpr int largestPageSize = 400;

    explicit GalleryGateway(std::unique_ptr<GalleryGatewaySource> source, GalleryHttpLimits limits = {});
    ~GalleryGateway();

    // The port listened on (a free one for port 0), or 0 when it cannot listen.
    quint16 listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    int connectionLimit() const { return m_server->connectionLimit(); }

    // The answers, apart from HTTP: nothing for a gallery that does not exist.
    using Answer = GalleryHttpResponse;
    Answer respond(const GalleryHttpRequest &request);
    Answer galleryJson(const QString &galleryName);
    // A page of the gallery's photos after `after`, the "next" of the page before (from the
    // first without it).
    Answer photosJson(const QString &galleryName, const QString &after, int limit);
    // `ifNoneMatch` is the request's If-None-Match: the asset's own tag (or "*") answers 304
    // without its bytes, for an asset the gateway may read.
    Answer asset(const QString &recordName, const QString &key, const QString &hash, const QByteArray &ifNoneMatch = {});
    static Answer page(const QString &file);

private:
    // The gallery, or the answer when there is none to show.
    Expected<GalleryGatewaySource::Record, Answer> galleryRecord(const QString &galleryName);

    std::unique_ptr<GalleryGatewaySource> m_source;
    qint64 m_partBytes; // an asset's bytes are read and sent this much at a time
    std::unique_ptr<GalleryHttpServer> m_server; // goes first: its threads call the source

};

} // namespace fq
