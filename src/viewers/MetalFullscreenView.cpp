// The full-screen viewer's coordinator; see MetalFullscreenView.h.
#include "viewers/MetalFullscreenView.h"

#include "platform/notifications/NotificationNames.h"

#include <QtCore/QPointer>

namespace fq {

MetalFullscreenView::Coordinator::Coordinator(QObject *parent)
    : QObject(parent)
{
    QPointer<Coordinator> self(this);
    m_token = NotificationCenter::defaultCenter().addObserver(notification::RotateImage, nullptr,
        DispatchQueue::main(), [self](const Notification &note) {
            const QString direction = note.userInfo.value(userInfoKey::direction).toString();
            if (!self)
                return;
            if (direction == QLatin1String("clockwise"))
                Q_EMIT self->rotateRequested(1);
            else if (direction == QLatin1String("counterclockwise"))
                Q_EMIT self->rotateRequested(-1);
        });
}

MetalFullscreenView::Coordinator::~Coordinator()
{
    NotificationCenter::defaultCenter().removeObserver(m_token);
}

} // namespace fq
