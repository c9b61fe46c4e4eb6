// fenquill-gallery-gateway: serves published galleries read-only from the library's public
// database, to anyone with a gallery's link.
//
//   fenquill-gallery-gateway --embedded FOLDER [--listen ADDRESS:PORT]
//   fenquill-gallery-gateway --server CONNECTION [--user ROLE] [--listen ADDRESS:PORT]
//
// With --server the role must be a member of fenquill_gallery; its password comes from the
// variable FENQUILL_GATEWAY_PASSWORD or libpq's own ways (~/.pgpass), never from the command line.
#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "publishing/gateway/GalleryGateway.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>

#include <cstdio>

using namespace fq;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The program's own names, so that the default library folder is the program's.
    QCoreApplication::setOrganizationName(QStringLiteral("Fenquill"));
    QCoreApplication::setApplicationName(QStringLiteral("Fenquill"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Serves published galleries read-only."));
    parser.addHelpOption();
    const QCommandLineOption embedded(QStringLiteral("embedded"), QStringLiteral("The library's cloud folder."), QStringLiteral("folder"));
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("The library server (libpq connection text)."),
        QStringLiteral("connection"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("The gateway's role."), QStringLiteral("role"));
    const QCommandLineOption listenAt(QStringLiteral("listen"), QStringLiteral("Address and port (default 127.0.0.1:8470)."),
        QStringLiteral("address:port"), QStringLiteral("127.0.0.1:8470"));
    parser.addOptions({ embedded, server, user, listenAt });
    parser.process(app);

    std::unique_ptr<GalleryGatewaySource> source;
    if (parser.isSet(server)) {
        auto opened = GalleryGatewaySource::overServer(
            parser.value(server), qgetenv("FENQUILL_GATEWAY_PASSWORD"), parser.value(user));
        if (!opened) {
            std::fprintf(stderr, "fenquill-gallery-gateway: %s\n", qPrintable(opened.error().localizedDescription()));
            return 1;
        }
        source = std::move(*opened);
    } else {
        const QString folder = parser.isSet(embedded) ? parser.value(embedded) : libraryCloudFolder();
        CloudUserIdentity gateway;
        gateway.userRecordName = QStringLiteral("_fenquill-gallery-gateway");
        auto container = EmbeddedCloudContainer::open(folder, libraryContainerIdentifier, gateway);
        if (!container) {
            std::fprintf(stderr, "fenquill-gallery-gateway: %s\n", qPrintable(container.error().localizedDescription()));
            return 1;
        }
        source = GalleryGatewaySource::overContainer(std::move(*container));
    }

    const QString where = parser.value(listenAt);
    const qsizetype colon = where.lastIndexOf(QLatin1Char(':'));
    bool portOK = false;
    const quint16 port = where.mid(colon + 1).toUShort(&portOK);
    const QHostAddress address(colon > 0 ? where.left(colon) : QStringLiteral("127.0.0.1"));
    if (!portOK || address.isNull()) {
        std::fprintf(stderr, "fenquill-gallery-gateway: --listen wants ADDRESS:PORT\n");
        return 2;
    }
    GalleryGateway gateway(std::move(source));
    const quint16 listening = gateway.listen(address, port);
    if (!listening) {
        std::fprintf(stderr, "fenquill-gallery-gateway: cannot listen on %s\n", qPrintable(where));
        return 1;
    }
    std::printf("fenquill-gallery-gateway: listening on http://%s:%u/\n", qPrintable(address.toString()), listening);
    std::fflush(stdout);
    return app.exec();
}
