// The push signal of the cloud layer: tells a client that a database of its container has changes
// waiting, soon after another client (or the same one) commits them, so it fetches them rather
// than polling. The server backend hears it through LISTEN/NOTIFY; the embedded one watches a
// change counter per user and database (inotify, polling where inotify is unavailable). A
// signal may come without new changes; a fetch then finds none. The server backend also says when
// its way to the server is lost and when it is back.
#pragma once

#include "platform/cloud/CloudDatabase.h"

#include <QtCore/QObject>

namespace fq {

class CloudChangeSignal : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void changesWaiting(fq::CloudDatabase::Scope scope);
    // Sent when the server stops answering and when it answers again, not before the first loss.
    void reachabilityChanged(bool reachable);
};

} // namespace fq
