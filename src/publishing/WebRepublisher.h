// Keeps web copies current: a photo whose look changed is, once the user has left it alone for a
// quiet period, exported again and its pictures replaced in every public web gallery that holds
// it. One photo at a time, in the order their quiet periods ended. Main thread.
#pragma once

#include "publishing/PublishTypes.h"
#include "publishing/PublishedGalleryStore.h"
#include "platform/Expected.h"

#include <QtCore/QHash>
#include <QtCore/QObject>

#include <chrono>
#include <functional>

namespace fq {

class WebRepublisher : public QObject
{
    Q_OBJECT
public:
    using Completion = std::function<void(const Expected<int, PublishError> &galleries)>;
    struct Environment {
        // Exports the photo again and rewrites its web records; progress and completion on the main thread.
        std::function<void(const QString &url, std::function<void(const PublishPhase &)> progress, Completion completion)>
            republishPhoto;
        // Whether a public web gallery holds the photo.
        std::function<bool(const PublishedGalleryStore::PhotoIdentity &photo)> isOnWeb;
        std::function<std::optional<QString>(const QString &path)> assetID;
        std::function<void(const QString &line)> log; // the default is the buffered program log
        std::function<void()> beep;
    };

    static constexpr std::chrono::seconds quietPeriod { 5 };

    explicit WebRepublisher(Environment environment);
    static WebRepublisher &shared();
    // Set once by the program's assembly, before the first change.
    void setEnvironment(Environment environment) { m_environment = std::move(environment); }

    // (Re)starts the photo's quiet period.
    void scheduleRepublish(const QString &url);

    bool isRunning() const { return m_running; }
    qsizetype queuedCount() const { return m_queue.size(); }

private:
    PublishedGalleryStore::PhotoIdentity identity(const QString &url) const;
    bool isOnWeb(const QString &url) const;
    void enqueue(const QString &url);
    void pump();
    void republish(const QString &url);
    void log(const QString &line) const;

    Environment m_environment;
    // The pending quiet period of each photo, by standardized path: its generation.
    QHash<QString, quint64> m_debounce;
    quint64 m_generation = 0;
    QStringList m_queue;
    bool m_running = false;
};

} // namespace fq
