// The full-screen viewer's coordinator; see MetalFullscreenView.h.
#include "viewers/MetalFullscreenView.h"

#include "platform/notifications/NotificationNames.h"

namespace fq {

MetalFullscreenView::Coordinator::Coordinator(std::function<void(int quarterTurns)> rotate)
{
    // Removal on the main thread is exact, so `rotate` never runs after the destructor.
    m_token = NotificationCenter::defaultCenter().addObserver(notification::RotateImage, nullptr,
        DispatchQueue::main(), [rotate = std::move(rotate)](const Notification &note) {
            const QString direction = note.userInfo.value(userInfoKey::direction).toString();
            if (direction == QLatin1String("clockwise"))
                rotate(1);
            else if (direction == QLatin1String("counterclockwise"))
                rotate(-1);
        });
}

MetalFullscreenView::Coordinator::~Coordinator()
{
    NotificationCenter::defaultCenter().removeObserver(m_token);
}

} // namespace fq
