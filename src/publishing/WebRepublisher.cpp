// The web republisher; see WebRepublisher.h.
#include "publishing/WebRepublisher.h"

#include "platform/dispatch/DispatchQueue.h"
#include "publishing/WebPublishActivity.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QFileInfo>
#include <QtCore/QPointer>

namespace fq {

// Turns bursts of photo changes into single, serial republications. scheduleRepublish waits out
// the quiet period, enqueue puts the photo in the queue once, pump starts the next one when none
// is running, and republish reports its progress to WebPublishActivity and pumps again at its end.
// Paths are standardized before they are compared, while the queue keeps the caller's url.
WebRepublisher::WebRepublisher(Environment environment)
    : m_environment(std::move(environment))
{ }

WebRepublisher &WebRepublisher::shared()
{
    static WebRepublisher *republisher = new WebRepublisher(Environment {});
    return *republisher;
}

void WebRepublisher::log(const QString &line) const
{
    if (m_environment.log)
        m_environment.log(line);
    else
        BufferedLogger::shared().log(line);
}

PublishedGalleryStore::PhotoIdentity WebRepublisher::identity(const QString &url) const
{
    const QString path = WebPublishActivity::standardizedPath(url);
    return { path, m_environment.assetID ? m_environment.assetID(path) : std::nullopt, QFileInfo(path).fileName() };
}

bool WebRepublisher::isOnWeb(const QString &url) const
{
    // Without the isOnWeb hook no photo counts as online, so an empty environment schedules
    // nothing.
    return m_environment.isOnWeb && m_environment.isOnWeb(identity(url));
}

void WebRepublisher::scheduleRepublish(const QString &url)
{
    const QString path = WebPublishActivity::standardizedPath(url);
    // Membership is tested before the wait, so photos that are not online hold nothing meanwhile.
    if (!isOnWeb(url)) {
        // Forgetting the entry also stops a timer already started: it then reads the default 0,
        // and generations start at 1.
        m_debounce.remove(path);
        return;
    }
    // Timers are not cancelled but outdated. With changes at 0 s and 3 s, the timer firing at 5 s
    // finds generation 2 instead of its own 1 and stops; the one at 8 s enqueues.
    const quint64 generation = ++m_generation;
    m_debounce.insert(path, generation);
    QPointer<WebRepublisher> self(this);
    DispatchQueue::main().asyncAfter(quietPeriod, [self, url, path, generation] {
        if (!self || self->m_debounce.value(path) != generation)
            return; // a newer change of the photo took over
        self->enqueue(url);
    });
}

void WebRepublisher::enqueue(const QString &url)
{
    const QString path = WebPublishActivity::standardizedPath(url);
    m_debounce.remove(path);
    if (!isOnWeb(url))
        return;
    // The photo being republished has already left the queue, so a change made during its own run
    // is queued again.
    for (const QString &queued : std::as_const(m_queue)) {
        if (WebPublishActivity::standardizedPath(queued) == path)
            return;
    }
    m_queue.append(url);
    pump();
}

void WebRepublisher::pump()
{
    if (m_running || m_queue.isEmpty())
        return;
    const QString url = m_queue.takeFirst();
    // Set before the asynchronous call, so that another pump in between cannot start a second
    // photo.
    m_running = true;
    QPointer<WebRepublisher> self(this);
    DispatchQueue::main().async([self, url] {
        if (self)
            self->republish(url);
    });
}

void WebRepublisher::republish(const QString &url)
{
    const auto next = [this] {
        m_running = false;
        pump();
    };
    // Asked again because the photo may have left the web while it waited in the queue.
    if (!isOnWeb(url) || !m_environment.republishPhoto) {
        next();
        return;
    }
    const QString name = QFileInfo(url).fileName();
    WebPublishActivity::shared().begin({ url });
    log(QStringLiteral("🔁 republish: ") + name + QStringLiteral(" — develop cambiato, rimando su"));
    QPointer<WebRepublisher> self(this);
    m_environment.republishPhoto(
        url, [url](const PublishPhase &phase) { WebPublishActivity::shared().update(url, phase); },
        [self, url, name](const Expected<int, PublishError> &result) {
            // Comes before the check of self, so the photo stops counting as uploading even if the
            // republisher is gone.
            WebPublishActivity::shared().finish({ url });
            if (!self)
                return;
            if (!result) {
                self->log(QStringLiteral("⚠️ republish fallito per ") + name + QStringLiteral(": ")
                    + result.error().localizedDescription());
                if (self->m_environment.beep)
                    self->m_environment.beep();
            } else if (*result == 0) {
                self->log(QStringLiteral("🔁 republish: ") + name + QStringLiteral(" non è più online, niente da fare"));
            } else {
                self->log(QStringLiteral("🔁 republish: %1 → %2 gallerie aggiornate").arg(name).arg(*result));
            }
            // Success and failure both free the queue here; a republishPhoto that never completed
            // would hold back the photos after it.
            self->m_running = false;
            self->pump();
        });
}

} // namespace fq
