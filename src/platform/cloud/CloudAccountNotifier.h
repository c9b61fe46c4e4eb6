// Tells whoever listens that this computer's cloud account changed: signed in, signed out, or
// signed in as someone else. Listeners read the account again and ask the new container for its
// status.
#pragma once

#include <QtCore/QObject>

namespace fq {

class CloudAccountNotifier : public QObject
{
    Q_OBJECT

public:
    // The one notifier of the process; lives on the thread that first asks for it.
    static CloudAccountNotifier &shared();

signals:
    void accountChanged();
};

} // namespace fq
