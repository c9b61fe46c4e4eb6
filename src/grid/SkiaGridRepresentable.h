// The bridge between the main window and the thumbnail grid.
#pragma once

#include "platform/notifications/NotificationCenter.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

namespace fq {

class SkiaGridRepresentable
{
public:
    // Observes the menu commands the grid applies to its selection, on the main queue, for as
    // long as it lives.
    class Coordinator : public QObject
    {
        Q_OBJECT
    public:
        static const QStringList &observedNotifications();

        explicit Coordinator(QObject *parent = nullptr);
        ~Coordinator() override;

    Q_SIGNALS:
        void commandReceived(const QString &name, const QVariantMap &userInfo);

    private:
        QList<NotificationCenter::ObserverToken> m_tokens;
    };
};

} // namespace fq
