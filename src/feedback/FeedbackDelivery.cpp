// Report delivery and keepalive; see FeedbackDelivery.h.
#include "feedback/FeedbackDelivery.h"

#include "platform/defaults/Defaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchWorkItem.h"
#include "utils/Log.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <memory>

namespace fq {

// Turns the stored settings into a service address, sends a report there and reduces what happens
// to one of three outcomes. postReport resolves the address, POSTs the body and, when the reply
// finishes, passes status, body and error text to classifyFeedbackResponse, whose result goes to
// the caller's callback. Queued covers conditions that may pass, such as a network error or a busy
// server; the remaining refusals are permanent. pingHealth shares the address check, request setup
// and time limit with postReport, but only logs.
QString ZUNOFeedbackDelivery::stateText() const
{
    switch (state) {
    case State::Queued: return QStringLiteral("queued");
    case State::FailedPermanent: return QStringLiteral("failed");
    case State::Delivered: return QStringLiteral("delivered");
    }
    return QStringLiteral("queued");
}

namespace feedbackDelivery {

namespace {

bool isThisComputer(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// What of the service's own words is shown: enough for any refusal, never a page.
constexpr qsizetype maxDetailCharacters = 500;

// " — " and the service's own words, when its answer is a JSON object with a text "error".
QString serviceDetail(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // An empty body, text that is not JSON, an array and an object without the key all end as a
    // value that is no string, so no detail is added.
    const QJsonValue error = document.isObject() ? document.object().value(QStringLiteral("error")) : QJsonValue();
    if (!error.isString())
        return {};
    QString detail = error.toString();
    if (detail.size() > maxDetailCharacters)
        detail = detail.left(maxDetailCharacters) + QStringLiteral("…");
    return QStringLiteral(" — ") + detail;
}

} // namespace

QString offlineReason()
{
    return QStringLiteral("you’re offline — it will be sent automatically when you’re back online");
}

QString noEndpointReason()
{
    return QStringLiteral("no feedback address is set — kept on this computer");
}

QString feedbackEndpoint()
{
    return Defaults::shared().string(endpointKey).trimmed();
}

QString feedbackIngestKey()
{
    return Defaults::shared().string(ingestKeyKey).trimmed();
}

// The first call without a stored id writes one, so that later reports carry the same value: 36
// characters, upper case, no braces.
QString feedbackDeviceId()
{
    Defaults &defaults = Defaults::shared();
    const QString stored = defaults.string(deviceIdKey);
    if (!stored.isEmpty())
        return stored;
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    defaults.setValue(deviceIdKey, made);
    return made;
}

Endpoint resolveEndpoint(const QString &path)
{
    const QString base = feedbackEndpoint();
    if (base.isEmpty())
        return {};
    Endpoint endpoint;
    endpoint.status = Endpoint::Status::Unusable;
    // Plain concatenation: a configured trailing "/" stays, as the service expects it.
    const QUrl url(base + path, QUrl::StrictMode);
    // StrictMode makes malformed text an invalid URL instead of repairing it. The host test
    // catches a setting like "example", which parses as a relative path, and the last test refuses
    // a user name or password inside the address.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        endpoint.reason = QStringLiteral("the feedback address “%1” is not a valid web address").arg(base);
        return endpoint;
    }
    const QString scheme = url.scheme().toLower();
    // Plain http passes only for localhost or a loopback address, on whatever port; for other
    // hosts it is refused, as is a scheme such as ftp.
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && isThisComputer(url.host()))) {
        endpoint.reason = QStringLiteral("the feedback address “%1” is not an https address").arg(base);
        return endpoint;
    }
    endpoint.status = Endpoint::Status::Usable;
    endpoint.url = url;
    endpoint.local = isThisComputer(url.host());
    return endpoint;
}

// The order of the tests matters. An error text wins over a status, and neither that nor a missing
// status says the report was refused, so both keep it. 408 and 429 must be picked out before the
// final return, which refuses what is left: 404, for example, or 302, since redirects are not
// followed.
ZUNOFeedbackDelivery classifyFeedbackResponse(
    std::optional<int> httpStatus, const QByteArray &body, const std::optional<QString> &error)
{
    if (error)
        return ZUNOFeedbackDelivery::queued(QStringLiteral("network error — ") + *error);
    if (!httpStatus)
        return ZUNOFeedbackDelivery::queued(QStringLiteral("no response from the server"));
    const int status = *httpStatus;
    const QString code = QString::number(status);
    if (status >= 200 && status <= 299)
        return ZUNOFeedbackDelivery::delivered();
    if (status == 408 || (status >= 500 && status <= 599))
        return ZUNOFeedbackDelivery::queued(QStringLiteral("the server is busy (HTTP %1) — will retry").arg(code));
    if (status == 429)
        return ZUNOFeedbackDelivery::queued(QStringLiteral("too many reports in a short time — will retry (HTTP 429)"));
    if (status == 401 || status == 403)
        return ZUNOFeedbackDelivery::failedPermanent(
            QStringLiteral("the server refused this app’s key (HTTP %1)").arg(code) + serviceDetail(body));
    if (status == 413)
        return ZUNOFeedbackDelivery::failedPermanent(QStringLiteral("the attachments are too large for the server (HTTP 413)"));
    return ZUNOFeedbackDelivery::failedPermanent(
        QStringLiteral("the server rejected the report (HTTP %1)").arg(code) + serviceDetail(body));
}

} // namespace feedbackDelivery

namespace {

// Gives up a request once `timeout` has passed on the program's clock; cancelled when it ends.
DispatchWorkItem abortAfter(QNetworkReply *reply, std::chrono::seconds timeout, const std::shared_ptr<bool> &timedOut)
{
    // Weak, because the reply may be deleted before the time is up; the item then finds null and
    // does nothing.
    QPointer<QNetworkReply> watched(reply);
    DispatchWorkItem item([watched, timedOut] {
        if (!watched || watched->isFinished())
            return;
        *timedOut = true;
        // abort() emits finished, so the flag has to be set before it; otherwise the finished
        // handler would not know that the time limit ended the request.
        watched->abort();
    });
    DispatchQueue::main().asyncAfter(timeout, item);
    return item;
}

// An answer is a status and a few words; a service that sends more is cut off there.
constexpr qint64 maxAnswerBytes = 1 << 20;

// Nothing when no HTTP answer arrived, as after a failed connection; a bare toInt would make that
// a status of 0.
std::optional<int> httpStatusOf(const QNetworkReply &reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? std::optional(status.toInt()) : std::nullopt;
}

QNetworkRequest serviceRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(0); // the program's clock gives up instead, see abortAfter
    // A redirect would carry the report and its key to an address nobody configured.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

} // namespace

FeedbackTransport::FeedbackTransport(QObject *parent)
    : QObject(parent)
{ }

FeedbackTransport::~FeedbackTransport()
{
    if (m_keepalive)
        m_keepalive->cancel();
}

QNetworkAccessManager &FeedbackTransport::network()
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    return *m_network;
}

void FeedbackTransport::postReport(const QByteArray &body, std::function<void(const ZUNOFeedbackDelivery &)> done)
{
    using feedbackDelivery::Endpoint;
    const Endpoint endpoint = feedbackDelivery::resolveEndpoint(QStringLiteral("/report"));
    // Without a usable address nothing is sent and done runs before postReport returns; otherwise
    // it runs later, from the reply's signal, so a caller must cope with both. The outcome is
    // Queued, since the setting can still be changed.
    if (endpoint.status != Endpoint::Status::Usable) {
        done(ZUNOFeedbackDelivery::queued(
            endpoint.status == Endpoint::Status::NotSet ? feedbackDelivery::noEndpointReason() : endpoint.reason));
        return;
    }
    QNetworkRequest request = serviceRequest(endpoint.url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (const QString key = feedbackDelivery::feedbackIngestKey(); !key.isEmpty())
        request.setRawHeader("X-Api-Key", key.toUtf8());
    request.setRawHeader("X-Device-Id", feedbackDelivery::feedbackDeviceId().toUtf8());
    QNetworkReply *reply = network().post(request, body);
    const auto timedOut = std::make_shared<bool>(false);
    const auto oversized = std::make_shared<bool>(false);
    const DispatchWorkItem timeout = abortAfter(reply, feedbackDelivery::requestTimeout, timedOut);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, oversized](qint64 received, qint64) {
        if (received > maxAnswerBytes && !*oversized) {
            *oversized = true;
            // The flag is set first because abort() emits finished; it also keeps a further
            // progress signal from aborting again.
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [reply, timedOut, oversized, timeout, done = std::move(done)] {
        timeout.cancel();
        reply->deleteLater();
        const std::optional<int> status = httpStatusOf(*reply);
        std::optional<QString> error;
        // Qt reports an error for codes such as 404 or 500 too, so its text counts only when no
        // status came. A missed time limit overrides even a status already received, and the
        // report stays queued. An answer cut off for size keeps its status, so 200 still means
        // delivered, but its body is dropped.
        if (*timedOut)
            error = QStringLiteral("the server did not answer within %1 s").arg(feedbackDelivery::requestTimeout.count());
        else if (!status && reply->error() != QNetworkReply::NoError)
            error = reply->errorString();
        const QByteArray answer = *oversized || *timedOut ? QByteArray() : reply->readAll();
        done(feedbackDelivery::classifyFeedbackResponse(error ? std::nullopt : status, answer, error));
    });
}

void FeedbackTransport::pingHealth()
{
    const auto endpoint = feedbackDelivery::resolveEndpoint(QStringLiteral("/health"));
    if (endpoint.status != feedbackDelivery::Endpoint::Status::Usable)
        return;
    QNetworkRequest request = serviceRequest(endpoint.url);
    // A cached answer would say nothing about the service now.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply *reply = network().get(request);
    const auto timedOut = std::make_shared<bool>(false);
    const DispatchWorkItem timeout = abortAfter(reply, feedbackDelivery::requestTimeout, timedOut);
    connect(reply, &QNetworkReply::finished, this, [reply, timedOut, timeout] {
        timeout.cancel();
        reply->deleteLater();
        const std::optional<int> status = httpStatusOf(*reply);
        // As in postReport, the time limit comes first, then an error without a status. 200 is
        // silent; another code, even 204, is logged.
        if (*timedOut || (!status && reply->error() != QNetworkReply::NoError)) {
            logMessage(QStringLiteral("feedback keepalive /health failed: ")
                + (*timedOut ? QStringLiteral("no answer within %1 s").arg(feedbackDelivery::requestTimeout.count())
                             : reply->errorString()));
        } else if (status && *status != 200) {
            logMessage(QStringLiteral("feedback keepalive /health non-200: ") + QString::number(*status));
        }
    });
}

void FeedbackTransport::startKeepalive()
{
    // Without an address m_keepalive stays empty, so a later call can still start the timer. Once
    // started, each tick resolves the address again, and a cleared setting makes pingHealth return
    // early.
    if (m_keepalive || feedbackDelivery::feedbackEndpoint().isEmpty())
        return;
    m_keepalive.emplace(DispatchQueue::main());
    QPointer<FeedbackTransport> self(this);
    m_keepalive->setEventHandler([self] {
        if (self)
            self->pingHealth();
    });
    // The first tick comes only after a full interval, hence the direct pingHealth below.
    m_keepalive->schedule(feedbackDelivery::keepaliveInterval, feedbackDelivery::keepaliveInterval,
        feedbackDelivery::keepaliveTolerance);
    m_keepalive->resume();
    pingHealth();
}

} // namespace fq
