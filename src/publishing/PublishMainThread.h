// Hands work to the main thread: at once when already there, else on a later main-queue turn, so
// reports from one worker keep their order.
#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

#include <functional>

namespace fq {

inline void onPublishMainThread(std::function<void()> work)
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        work();
    else
        DispatchQueue::main().async(std::move(work));
}

} // namespace fq
