// The feed of what happened to edits in shared folders since launch (newest first, at most 40)
// with the count of events not yet looked at. Kept in memory only.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <optional>

namespace fq {

// Main thread: producers on other threads hand complete events to recordFromAnyThread.
class SharedFolderActivity : public QObject
{
    Q_OBJECT
public:
    // PhotoGone: an edit arrived for a photo deleted or moved away here; DeletedBeforeEdit: a photo
    // was deleted elsewhere before the edit made here reached it. Either edit is kept beside where
    // the photo was.
    enum class Kind { Applied, SetAside, Superseded, Refused, PhotoGone, DeletedBeforeEdit };

    struct Event {
        QUuid id = QUuid::createUuid();
        QDateTime date = QDateTime::currentDateTimeUtc();
        Kind kind = Kind::Applied;
        QString fileName;
        std::optional<QString> person;
        std::optional<QString> folderName;
        std::optional<QString> revealURL;
        // The develop that lost was kept in the image's edit history.
        bool inHistory = false;

        QString title() const;
        QString detail() const;
    };

    static constexpr qsizetype capacity = 40;

    static SharedFolderActivity &shared();

    const QList<Event> &events() const { return m_events; }
    qint64 unseen() const { return m_unseen; }
    void setUnseen(qint64 unseen);

    void record(const Event &event);
    // Queues the event for the main thread and returns at once.
    static void recordFromAnyThread(const Event &event);

signals:
    void changed();

private:
    QList<Event> m_events;
    qint64 m_unseen = 0;
};

} // namespace fq
