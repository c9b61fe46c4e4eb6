// A feedback service on this computer for the tests: an HTTP/1.1 listener on 127.0.0.1 that records
// every request and answers each with the next scripted answer (200 once the script is used up).
// Main thread; set as "ZUNOFeedbackEndpoint" while it lives.
#pragma once

#include "feedback/FeedbackDelivery.h"
#include "platform/defaults/Defaults.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <deque>

namespace fq::test {

class LocalFeedbackService
{
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Answer {
        int status = 200;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
        bool silent = false; // never answers: the request hangs until the client gives up
    };

    explicit LocalFeedbackService(bool setAsEndpoint = true)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        if (setAsEndpoint)
            Defaults::shared().setValue(feedbackDelivery::endpointKey, address());
    }
    ~LocalFeedbackService()
    {
        if (Defaults::shared().string(feedbackDelivery::endpointKey) == address())
            Defaults::shared().remove(feedbackDelivery::endpointKey);
    }

    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    void answer(Answer answer) { m_script.push_back(std::move(answer)); }
    void answer(int status, QByteArray body = {}) { answer(Answer { status, std::move(body), {}, false }); }
    const QList<Request> &requests() const { return m_requests; }
    QList<Request> requestsTo(const QByteArray &path) const
    {
        QList<Request> matching;
        for (const Request &request : m_requests)
            if (request.path == path)
                matching.append(request);
        return matching;
    }

private:
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype index = 1; index < lines.size(); ++index) {
            const qsizetype colon = lines[index].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[index].left(colon).trimmed().toLower(), lines[index].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);
        m_requests.append(request);
        Answer next;
        if (!m_script.empty()) {
            next = m_script.front();
            m_script.pop_front();
        }
        if (next.silent)
            return;
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(next.status) + " Scripted\r\n";
        for (const auto &[name, value] : next.headers)
            reply += name + ": " + value + "\r\n";
        reply += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(next.body.size())
            + "\r\nConnection: close\r\n\r\n" + next.body;
        socket->write(reply);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    std::deque<Answer> m_script;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

} // namespace fq::test
