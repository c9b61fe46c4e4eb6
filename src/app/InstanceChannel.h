// One running instance per user: the first launch listens on a per-user local socket; a later
// launch hands its open requests (paths and URLs, nothing else) to it and exits.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QStringList>

#include <optional>

class QLocalServer;

namespace fq {

// An argument as an open request: a URL with an accepted scheme ("file", "fenquill-share",
// "https") as its text, or a path made absolute against `workingDirectory`; none for anything
// else (options, empty text, other schemes).
std::optional<QString> normalizeOpenRequest(
    const QString &argument, const QString &workingDirectory);
// The open requests among the arguments, in order.
QStringList openRequestsFromArguments(
    const QStringList &arguments, const QString &workingDirectory);

// The message a later launch sends, and how the running instance reads it back. Reading keeps only
// entries that are absolute paths or URLs of the accepted schemes; anything malformed gives none.
QByteArray encodeForwardedRequests(const QStringList &requests);
std::optional<QStringList> decodeForwardedRequests(const QByteArray &message);

// Main thread.
class InstanceChannel : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype maximumMessageSize = 64 * 1024;

    // "$XDG_RUNTIME_DIR/fenquill/instance" (or a folder of this user's under the temporary
    // folder); the folder is created owner-only. Empty when the folder is not this user's alone.
    static QString defaultServerPath();

    explicit InstanceChannel(QString serverPath, QObject *parent = nullptr);
    ~InstanceChannel() override;

    // Hands the requests to an instance listening at the path; true when it took them.
    static bool forward(
        const QString &serverPath, const QStringList &requests, int timeoutMs = 3000);

    // Listens (owner-only), replacing a socket left by an instance that is gone; false while
    // another instance listens there.
    bool listen();
    QString serverPath() const { return m_serverPath; }

Q_SIGNALS:
    // Requests of a later launch; an empty list asks to bring the windows back.
    void requestsReceived(const QStringList &requests);

private:
    void acceptConnections();

    QString m_serverPath;
    QLocalServer *m_server = nullptr;
};

} // namespace fq
