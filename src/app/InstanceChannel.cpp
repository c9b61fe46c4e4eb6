// The per-user instance channel; see InstanceChannel.h.
#include "app/InstanceChannel.h"

#include "platform/files/FilePath.h"
#include "utils/Log.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <unistd.h>

namespace fq {

namespace {

// Turns command-line arguments into open requests and carries them from a later launch to the
// running instance over a local socket. The sender normalizes its arguments, then forward() writes
// them as one line of JSON and waits for a reply line. On the other side listen() opens the
// socket, and acceptConnections() decodes each peer's line, answers "ok" or "refused" and emits
// requestsReceived. The receiver tests each entry again by itself, so it does not depend on the
// sender having normalized anything.
const QString kOpenKey = QStringLiteral("open");

bool isAcceptedScheme(const QString &scheme)
{
    return scheme == QLatin1String("file") || scheme == QLatin1String("fenquill-share")
        || scheme == QLatin1String("https");
}

// A request as the running instance accepts it: an absolute path, or a valid URL of an accepted
// scheme.
bool isAcceptedRequest(const QString &request)
{
    // The null character is tested before the path shortcut below, because a path handed on as a C
    // string would end at it and name a different file.
    if (request.isEmpty() || request.contains(QChar(0)))
        return false;
    if (request.startsWith(QLatin1Char('/')))
        return true;
    const QUrl url(request, QUrl::StrictMode);
    return url.isValid() && isAcceptedScheme(url.scheme());
}

} // namespace

std::optional<QString> normalizeOpenRequest(
    const QString &argument, const QString &workingDirectory)
{
    // A leading dash marks an option, so a file whose name starts with one has to be given as
    // "./-name".
    if (argument.isEmpty() || argument.startsWith(QLatin1Char('-')))
        return std::nullopt;
    const qsizetype colon = argument.indexOf(QLatin1Char(':'));
    const qsizetype slash = argument.indexOf(QLatin1Char('/'));
    const bool looksLikeURL = colon > 0 && (slash < 0 || colon < slash);
    if (looksLikeURL) {
        const QUrl url(argument, QUrl::StrictMode);
        if (!url.isValid() || !isAcceptedScheme(url.scheme()))
            return std::nullopt;
        // The receiver parses this text again in strict mode, hence the fully encoded form.
        return url.toString(QUrl::FullyEncoded);
    }
    const QString absolute
        = QDir::isAbsolutePath(argument) ? argument : path::appending(workingDirectory, argument);
    return path::standardized(absolute);
}

QStringList openRequestsFromArguments(const QStringList &arguments, const QString &workingDirectory)
{
    QStringList requests;
    for (const QString &argument : arguments) {
        if (const auto request = normalizeOpenRequest(argument, workingDirectory))
            requests.append(*request);
    }
    return requests;
}

QByteArray encodeForwardedRequests(const QStringList &requests)
{
    QJsonObject message;
    message.insert(kOpenKey, QJsonArray::fromStringList(requests));
    // The newline ends the message: both sides wait with canReadLine(). JSON escapes line breaks
    // inside strings, so a path containing one cannot end the message early.
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QStringList> decodeForwardedRequests(const QByteArray &message)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message.trimmed(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue list = document.object().value(kOpenKey);
    if (!list.isArray())
        return std::nullopt;
    QStringList requests;
    for (const QJsonValue &entry : list.toArray()) {
        if (entry.isString() && isAcceptedRequest(entry.toString()))
            requests.append(entry.toString());
    }
    return requests;
}

QString InstanceChannel::defaultServerPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // The user id keeps users apart in the shared temporary folder: user 1000 gets "fenquill-1000"
    // there.
    if (folder.isEmpty())
        folder = path::appending(QDir::tempPath(), QStringLiteral("fenquill-%1").arg(::getuid()));
    else
        folder = path::appending(folder, QStringLiteral("fenquill"));
    QDir().mkpath(folder);
    QFile::setPermissions(
        folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A folder someone else made (or opened up) could hold a socket that is not ours: then this
    // user gets no instance channel rather than talking to a stranger.
    const QFileInfo info(folder);
    const auto foreign = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // isDir() follows symbolic links, so a link to a folder would pass it; isSymLink() is what
    // turns it away.
    if (!info.isDir() || info.isSymLink() || info.ownerId() != ::getuid()
        || (info.permissions() & foreign)) {
        logMessage(
            QStringLiteral("⚠️ Instance channel folder not private, not used: ") + folder);
        return {};
    }
    return path::appending(folder, QStringLiteral("instance"));
}

InstanceChannel::InstanceChannel(QString serverPath, QObject *parent)
    : QObject(parent)
    , m_serverPath(std::move(serverPath))
{ }

InstanceChannel::~InstanceChannel()
{
    if (m_server)
        m_server->close();
}

// Blocks the caller and needs no event loop. The timeout applies to each wait, not to the whole
// call, so at 3000 connecting, writing and reading can take three seconds apiece. False covers
// both "nobody answered" and "refused".
bool InstanceChannel::forward(const QString &serverPath, const QStringList &requests, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(encodeForwardedRequests(requests));
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running instance answers once it has read the whole message.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine().trimmed() == "ok";
}

bool InstanceChannel::listen()
{
    // A second call only reports the state. After a failed listen() the server object stays, so
    // later calls return false without trying again; after an answered probe there is none yet,
    // and a later call probes afresh.
    if (m_server)
        return m_server->isListening();
    // An instance that answers keeps its channel (two launches at once): listening would put a
    // new socket in its place.
    {
        QLocalSocket probe;
        probe.connectToServer(m_serverPath);
        if (probe.waitForConnected(1000)) {
            probe.abort();
            logMessage(QStringLiteral("⚠️ Instance channel held by another instance"));
            return false;
        }
    }
    m_server = new QLocalServer(this);
    // The access option has to be set before listen(), which creates the socket with it.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_serverPath)) {
        // A socket file left by an instance that ended without closing it.
        QLocalServer::removeServer(m_serverPath);
        if (!m_server->listen(m_serverPath)) {
            logMessage(QStringLiteral("⚠️ Instance channel not available: ")
                + m_server->errorString());
            return false;
        }
    }
    connect(m_server, &QLocalServer::newConnection, this, &InstanceChannel::acceptConnections);
    return true;
}

void InstanceChannel::acceptConnections()
{
    // One signal can stand for several waiting connections, so the queue is emptied each time.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that never finishes its message is dropped.
        QTimer::singleShot(std::chrono::seconds(5), socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() > maximumMessageSize && !socket->canReadLine()) {
                socket->abort();
                return;
            }
            // A message may arrive in pieces; each readyRead returns here until the newline is in,
            // leaving the bytes buffered.
            if (!socket->canReadLine())
                return;
            // The extra byte leaves room for the newline after a message of 65536 bytes. A longer
            // line from encodeForwardedRequests() is cut, loses its closing brace and is refused.
            const QByteArray line = socket->readLine(maximumMessageSize + 1);
            const auto requests = decodeForwardedRequests(line);
            // The reply goes out before the signal, so the waiting launch is not held up by
            // whatever the receivers do with the requests.
            socket->write(requests ? "ok\n" : "refused\n");
            socket->flush();
            socket->disconnectFromServer();
            if (requests)
                Q_EMIT requestsReceived(*requests);
        });
    }
}

} // namespace fq
