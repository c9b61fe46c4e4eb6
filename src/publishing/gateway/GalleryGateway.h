// The read-only web gateway of published galleries: serves the gallery page at "/" and
// "/gallery/", one gallery's JSON by its record name, its photos in sortOrder a page at a time,
// and asset bytes at addresses that name the record, the key and the content hash. It lists no
// galleries; an unknown or removed gallery answers 404. Asset addresses change with their content,
// so browsers may keep assets for good; the JSON is never kept, so that a withdrawn gallery is gone
// at once. A page is read and sent a part at a time as the client takes it, and ends early once
// its records reach a bound. Each gallery's answers are a lane of the HTTP server, so that the
// galleries take turns for its threads.
#pragma once

#include "platform/Expected.h"
#include "publishing/gateway/GalleryGatewaySource.h"
#include "publishing/gateway/GalleryHttpServer.h"

#include <QtCore/QCache>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtNetwork/QHostAddress>

#include <memory>
#include <mutex>
#include <utility>

namespace fq {

class GalleryGateway
{
public:
    static constexpr int defaultPageSize = 100;
    static constexpr int largestPageSize = 400;
    // The records a page reads, at most about this many bytes (its first photo always comes).
    static constexpr qint64 largestPageBytes = 4 * 1024 * 1024;

    explicit GalleryGateway(std::unique_ptr<GalleryGatewaySource> source, GalleryHttpLimits limits = {});
    ~GalleryGateway();

    // The port listened on (a free one for port 0), or 0 when it cannot listen.
    quint16 listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    const GalleryHttpServer &server() const { return *m_server; }

    // The answers, apart from HTTP: nothing for a gallery that does not exist.
    using Answer = GalleryHttpResponse;
    Answer respond(const GalleryHttpRequest &request);
    Answer galleryJson(const QString &galleryName);
    // A page of the gallery's photos after `after`, the "next" of the page before (from the
    // first without it). `firstPart` is how much of the answer to make at first (0: a part).
    Answer photosJson(const QString &galleryName, const QString &after, int limit, qint64 firstPart = 0);
    // `ifNoneMatch` is the request's If-None-Match: the asset's own tag (or "*") answers 304
    // without its bytes, for an asset the gateway may read.
    Answer asset(const QString &recordName, const QString &key, const QString &hash, const QByteArray &ifNoneMatch = {},
        qint64 firstPart = 0);
    static Answer page(const QString &file);
    // The lane a request is answered in: the gallery it is for, once the gateway found that
    // gallery. A photo's bytes are its gallery's once the gateway listed the photo in it, never
    // the gallery its own fields name (which its author chooses). Names not found lately to be a
    // gallery, and photos not listed lately, share one lane, so that asking for many of them
    // (random names among them) takes no more turns or threads than one gallery.
    QString laneOf(const GalleryHttpRequest &request);

private:
    class PhotoListing;

    // The gallery, or the answer when there is none to show.
    Expected<GalleryGatewaySource::Record, Answer> galleryRecord(const QString &galleryName);

    void noteListed(const QString &photo, const QString &gallery);
    void noteGallery(const QString &name, bool found);

    std::unique_ptr<GalleryGatewaySource> m_source;
    // An asset's bytes, and a page's records, are read and sent this much at a time (or less, as
    // the server asks).
    qint64 m_partBytes;
    std::mutex m_listedLock; // of both caches
    QCache<QString, QString> m_listed; // the gallery each photo was last listed in, the most recent ones
    QCache<QString, bool> m_galleries; // the names found to be galleries, the most recent ones
    std::unique_ptr<GalleryHttpServer> m_server; // goes first: its threads call the source

};

} // namespace fq
