// The full-screen viewer.
#pragma once

#include "platform/notifications/NotificationCenter.h"

#include <QtCore/QObject>

namespace fq {

class MetalFullscreenView
{
public:
    // Observes "RotateImage" on the main queue for as long as it lives.
    class Coordinator : public QObject
    {
        Q_OBJECT
    public:
        explicit Coordinator(QObject *parent = nullptr);
        ~Coordinator() override;

    Q_SIGNALS:
        // +1 for "clockwise", -1 for "counterclockwise".
        void rotateRequested(int quarterTurns);

    private:
        NotificationCenter::ObserverToken m_token;
    };
};

} // namespace fq
