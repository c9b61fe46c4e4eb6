// How a report reaches the feedback service: where it is (the settings "ZUNOFeedbackEndpoint",
// "ZUNOFeedbackIngestKey", "ZUNODeviceId"), the POST of one report, what its answer means, and the
// keepalive. No address is built in: without one set, reports stay in the outbox on this computer.
#pragma once

#include "platform/dispatch/DispatchTimer.h"

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace fq {

// The outcome of one report: kept for a later attempt, refused for good, or accepted.
struct ZUNOFeedbackDelivery {
    enum class State { Queued, FailedPermanent, Delivered };
    State state = State::Queued;
    QString reason; // Queued and FailedPermanent: why
    // The report's file in the outbox, when it was written there (for Delivered and refusals the
    // file is gone by the time the outcome is reported).
    QString path;

    static ZUNOFeedbackDelivery queued(QString reason, QString path = {})
    {
        return { State::Queued, std::move(reason), std::move(path) };
    }
    static ZUNOFeedbackDelivery failedPermanent(QString reason, QString path = {})
    {
        return { State::FailedPermanent, std::move(reason), std::move(path) };
    }
    static ZUNOFeedbackDelivery delivered(QString path = {}) { return { State::Delivered, {}, std::move(path) }; }
    // "queued", "failed" or "delivered", as the update notification carries it.
    QString stateText() const;
    bool operator==(const ZUNOFeedbackDelivery &) const = default;
};

namespace feedbackDelivery {

inline const QString endpointKey = QStringLiteral("ZUNOFeedbackEndpoint");
inline const QString ingestKeyKey = QStringLiteral("ZUNOFeedbackIngestKey");
inline const QString deviceIdKey = QStringLiteral("ZUNODeviceId");
inline constexpr std::chrono::seconds requestTimeout { 75 };
inline constexpr std::chrono::seconds keepaliveInterval { 600 };
inline constexpr std::chrono::seconds keepaliveTolerance { 30 };

// The reasons a report waits in the outbox without being tried.
QString offlineReason();
QString noEndpointReason();

// The setting trimmed; empty when none is set (there is no built-in address).
QString feedbackEndpoint();
// The setting trimmed; empty when none is set (there is no built-in key).
QString feedbackIngestKey();
// This installation's id: the stored one, or a new UUID stored now when there is none.
QString feedbackDeviceId();

// The service address for `path` ("/report", "/health") as the settings make it now.
struct Endpoint {
    enum class Status { NotSet, Unusable, Usable };
    Status status = Status::NotSet;
    QUrl url; // Usable
    bool local = false; // Usable, on this computer: reachable whatever the network watch says
    QString reason; // Unusable: why the address cannot be used
};
// Reports carry the user's words and pictures: only an https address, or http to this computer,
// receives them.
Endpoint resolveEndpoint(const QString &path);

// The outcome of an answer: `error` when the request failed before any HTTP status came back.
ZUNOFeedbackDelivery classifyFeedbackResponse(
    std::optional<int> httpStatus, const QByteArray &body, const std::optional<QString> &error);

} // namespace feedbackDelivery

// Sends reports and keepalive requests. Main thread: requests start there and their completions
// come back there.
class FeedbackTransport : public QObject
{
    Q_OBJECT
public:
    explicit FeedbackTransport(QObject *parent = nullptr);
    ~FeedbackTransport() override;

    // POSTs one report body to the endpoint's "/report"; `done` runs once, on the main thread.
    // The request is given up after 75 s on the program's clock.
    void postReport(const QByteArray &body, std::function<void(const ZUNOFeedbackDelivery &)> done);
    // One GET of "/health"; failures are only logged.
    void pingHealth();
    // One keepalive now and then every 600 s; a second call does nothing. Nothing happens while no
    // address is set.
    void startKeepalive();
    bool keepaliveStarted() const { return m_keepalive.has_value(); }

private:
    QNetworkAccessManager &network();

    QNetworkAccessManager *m_network = nullptr;
    std::optional<DispatchTimer> m_keepalive;
};

} // namespace fq
