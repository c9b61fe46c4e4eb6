// The shared-folder activity feed; see SharedFolderActivity.h.
#include "sharing/SharedFolderActivity.h"

#include "platform/dispatch/DispatchQueue.h"

namespace fq {

namespace {

// Only an absent name becomes "Someone"; an empty one is kept as it is.
QString personOrSomeone(const std::optional<QString> &person)
{
    return person.value_or(QStringLiteral("Someone"));
}

} // namespace

QString SharedFolderActivity::Event::title() const
{
    // There is no default label, so a compiler that checks enum switches can point out a Kind
    // without a title. The empty string at the end serves values outside the enum.
    switch (kind) {
    case Kind::Applied:
        return personOrSomeone(person) + QStringLiteral(" edited ") + fileName;
    case Kind::SetAside:
        return personOrSomeone(person) + QStringLiteral("'s edit to ") + fileName
            + QStringLiteral(" was set aside");
    case Kind::Superseded:
        return QStringLiteral("Your edit to ") + fileName + QStringLiteral(" was superseded");
    case Kind::Refused:
        return fileName + QStringLiteral(": edit not sent");
    case Kind::PhotoGone:
        // Without a person this reads "An edit to a.jpg arrived after the photo was gone", not
        // "Someone's edit".
        return (person ? *person + QStringLiteral("'s edit to ") : QStringLiteral("An edit to ")) + fileName
            + QStringLiteral(" arrived after the photo was gone");
    case Kind::DeletedBeforeEdit:
        return fileName + QStringLiteral(" was deleted before your edit reached it");
    }
    return {};
}

QString SharedFolderActivity::Event::detail() const
{
    // For the first three kinds inHistory decides where the reader is told to find the develop
    // that lost; the other texts are fixed.
    switch (kind) {
    case Kind::Applied:
        return inHistory
            ? QStringLiteral("Applied to your file. Your previous develop is in History.")
            : QStringLiteral("Applied to your file.");
    case Kind::SetAside:
        return inHistory
            ? QStringLiteral(
                "The more recent develop won. To adopt this one: right-click ▸ History.")
            : QStringLiteral(
                "The more recent develop won; the losing document is kept beside the photo.");
    case Kind::Superseded:
        return personOrSomeone(person)
            + (inHistory
                    ? QStringLiteral(" wrote after you. Your develop is in History.")
                    : QStringLiteral(" wrote after you; your document is kept beside the photo."));
    case Kind::Refused:
        return QStringLiteral("That shared folder is read-only.");
    case Kind::PhotoGone:
        return QStringLiteral("The photo was deleted or moved out of its folder on this computer; the edit is kept beside where it was.");
    case Kind::DeletedBeforeEdit:
        return QStringLiteral("Your edit is kept beside where the photo was.");
    }
    return {};
}

SharedFolderActivity &SharedFolderActivity::shared()
{
    // Never destroyed: queued records may still arrive while the program exits.
    static SharedFolderActivity *instance = new SharedFolderActivity;
    return *instance;
}

void SharedFolderActivity::setUnseen(qint64 unseen)
{
    // An unchanged count sends no signal, so a listener that sets the same count again from
    // changed() does not loop.
    if (m_unseen == unseen)
        return;
    m_unseen = unseen;
    emit changed();
}

void SharedFolderActivity::record(const Event &event)
{
    // The newest event goes in front, so cutting the list to capacity drops the oldest.
    m_events.prepend(event);
    if (m_events.size() > capacity)
        m_events.resize(capacity);
    // Not held to capacity: the count may exceed the number of events kept.
    ++m_unseen;
    emit changed();
}

void SharedFolderActivity::recordFromAnyThread(const Event &event)
{
    // The event is captured by value, since the caller's reference may be gone when the block
    // runs. The list and the count are then touched on the main thread.
    DispatchQueue::main().async([event] { shared().record(event); });
}

} // namespace fq
