// The palette's web-picture download; see FeedbackImageDownload.h.
#include "feedbackwindows/FeedbackImageDownload.h"

#include "feedback/ZUNOFeedbackChatVM.h"
#include "utils/Log.h"

#include <QtCore/QPointer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

namespace fq {

// Gives the model a function that fetches one URL per call through a single network manager. The
// reply is watched at three points: its headers, its running byte count and its end. The first two
// abort a reply over the size limit; the last checks status and size again before it hands name,
// type and bytes to the model.
void installFeedbackImageDownload(ZUNOFeedbackChatVM &vm)
{
    auto *network = new QNetworkAccessManager(&vm);
    network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // Turns null when the model is destroyed, so the finished handler can tell that nobody is left
    // to take the picture.
    QPointer<ZUNOFeedbackChatVM> model(&vm);
    vm.setWebImageDownloader([network, model](const QUrl &url) {
        QNetworkRequest request(url);
        // In milliseconds: a transfer that stands still for 60 seconds is aborted and ends as an
        // error.
        request.setTransferTimeout(60'000);
        QNetworkReply *reply = network->get(request);
        const auto tooLarge = [reply] {
            logMessage(QStringLiteral("⚠️ Feedback: dropped web picture over 64 MB, not taken"));
            reply->abort();
        };
        // A declared length stops the transfer early. A server may leave that header out, and then
        // the running count below does it.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tooLarge] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > ZUNOFeedbackChatVM::maxDownloadBytes)
                tooLarge();
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [tooLarge](qint64 received, qint64) {
            if (received > ZUNOFeedbackChatVM::maxDownloadBytes)
                tooLarge();
        });
        // An aborted reply finishes too, with its error set, so it is released here and leaves by
        // the first return.
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, model, url] {
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // An error page is no picture.
            if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
                logMessage(QStringLiteral("⚠️ Feedback: dropped web picture not fetched (HTTP %1)").arg(status));
                return;
            }
            const QByteArray data = reply->readAll();
            if (!model || data.isEmpty() || data.size() > ZUNOFeedbackChatVM::maxDownloadBytes)
                return;
            // Cuts off parameters: "image/PNG; q=1" gives "image/PNG", which the next line lowers
            // to "image/png".
            const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString().section(u';', 0, 0).trimmed();
            const std::optional<QString> mime = type.isEmpty() ? std::nullopt : std::optional<QString>(type.toLower());
            // An address ending in /pic?id=7 gives "pic", which has no dot; it becomes
            // "dropped-image." plus the extension if the type has one, else it stays "pic".
            QString name = url.fileName();
            if (!name.contains(u'.'))
                if (const auto extension = feedbackAttachments::fileExtensionForMIME(mime))
                    name = QStringLiteral("dropped-image.") + *extension;
            model->attachDownloaded(name, mime, data);
        });
    });
}

} // namespace fq
