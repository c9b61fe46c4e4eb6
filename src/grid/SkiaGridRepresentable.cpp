// The grid bridge's coordinator; see SkiaGridRepresentable.h.
#include "grid/SkiaGridRepresentable.h"

#include "platform/notifications/NotificationNames.h"

namespace fq {

const QStringList &SkiaGridRepresentable::Coordinator::observedNotifications()
{
    static const QStringList &names = *new QStringList { notification::DuplicateSelectedImages,
        notification::ResetXMPMetadata, notification::ExportRecognizedTags,
        notification::SetColorLabel, notification::RotateImage, notification::CopyRawSettings,
        notification::PasteRawSettings, notification::SelectAllImages };
    return names;
}

SkiaGridRepresentable::Coordinator::Coordinator(Handler handler)
{
    // Removal on the main thread is exact, so the handler never runs after the destructor.
    for (const QString &name : observedNotifications()) {
        m_tokens.append(
            NotificationCenter::defaultCenter().addObserver(name, nullptr, DispatchQueue::main(),
                [handler](const Notification &note) { handler(note.name, note.userInfo); }));
    }
}

SkiaGridRepresentable::Coordinator::~Coordinator()
{
    for (const auto &token : m_tokens)
        NotificationCenter::defaultCenter().removeObserver(token);
}

} // namespace fq
