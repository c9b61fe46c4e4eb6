// The grid bridge's coordinator; see SkiaGridRepresentable.h.
#include "grid/SkiaGridRepresentable.h"

#include "platform/notifications/NotificationNames.h"

#include <QtCore/QPointer>

namespace fq {

const QStringList &SkiaGridRepresentable::Coordinator::observedNotifications()
{
    static const QStringList names { notification::DuplicateSelectedImages,
        notification::ResetXMPMetadata, notification::ExportRecognizedTags,
        notification::SetColorLabel, notification::RotateImage, notification::CopyRawSettings,
        notification::PasteRawSettings, notification::SelectAllImages };
    return names;
}

SkiaGridRepresentable::Coordinator::Coordinator(QObject *parent)
    : QObject(parent)
{
    QPointer<Coordinator> self(this);
    for (const QString &name : observedNotifications()) {
        m_tokens.append(NotificationCenter::defaultCenter().addObserver(
            name, nullptr, DispatchQueue::main(), [self](const Notification &note) {
                if (self)
                    Q_EMIT self->commandReceived(note.name, note.userInfo);
            }));
    }
}

SkiaGridRepresentable::Coordinator::~Coordinator()
{
    for (const auto &token : m_tokens)
        NotificationCenter::defaultCenter().removeObserver(token);
}

} // namespace fq
