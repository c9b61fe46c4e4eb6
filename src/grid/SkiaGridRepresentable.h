// The bridge between the main window and the thumbnail grid.
#pragma once

#include "platform/notifications/NotificationCenter.h"

#include <QtCore/QList>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <functional>

namespace fq {

class SkiaGridRepresentable
{
public:
    // Observes the menu commands the grid applies to its selection, on the main queue, for as
    // long as it lives, and hands each (name, userInfo) to the grid's handler.
    class Coordinator
    {
    public:
        using Handler = std::function<void(const QString &name, const QVariantMap &userInfo)>;

        static const QStringList &observedNotifications();

        explicit Coordinator(Handler handler);
        ~Coordinator();
        Coordinator(const Coordinator &) = delete;
        Coordinator &operator=(const Coordinator &) = delete;

    private:
        QList<NotificationCenter::ObserverToken> m_tokens;
    };
};

} // namespace fq
