// Puts a second edit of a sidecar exactly where a writer would lose it: while the writer waits
// for the sidecar's lock. A writer that reads under the lock reads the second edit and keeps it;
// one that read before asking for the lock (the fault) writes its stale read over it.
#pragma once

#include "xmp/XMPWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace fq::test {

// Holds the sidecar's lock on this thread, runs `before` here, then `writer` on another thread,
// and once the writer waits for the lock runs `meanwhile` here (the lock is re-entrant: edits made
// here go through), then lets the writer go and waits for it to end.
inline void runWhileWriterWaits(const QString &sidecar, const std::function<void()> &before,
    const std::function<void()> &writer, const std::function<void()> &meanwhile)
{
    std::optional<XMPWriter::SidecarLock> held(std::in_place, sidecar);
    const int users = XMPWriter::SidecarLock::usersForTesting(sidecar);
    if (before)
        before();
    std::atomic<bool> finished = false;
    std::thread thread([&] {
        writer();
        finished = true;
    });
    // Only ends a hung test: the writer waits within moments.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (XMPWriter::SidecarLock::usersForTesting(sidecar) <= users && !finished
        && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_FALSE(finished) << "the writer did not wait for the lock";
    if (meanwhile)
        meanwhile();
    held.reset();
    thread.join();
}

// An edit made while the writer waits.
inline void editWhileWriterWaits(
    const QString &sidecar, const std::function<void()> &writer, const std::function<void()> &meanwhile)
{
    runWhileWriterWaits(sidecar, {}, writer, meanwhile);
}

// A writer that began after `before`, run while someone held the lock (a rename holding it while
// it moves the files).
inline void writeAfterWhileLockIsHeld(
    const QString &sidecar, const std::function<void()> &before, const std::function<void()> &writer)
{
    runWhileWriterWaits(sidecar, before, writer, {});
}

// An edit made while a writer that runs on a queue of its own waits: `start` hands it its work
// and returns; the caller waits for the work to end afterwards (the lock is free again by then).
inline void editWhileQueuedWriterWaits(
    const QString &sidecar, const std::function<void()> &start, const std::function<void()> &meanwhile)
{
    std::optional<XMPWriter::SidecarLock> held(std::in_place, sidecar);
    const int users = XMPWriter::SidecarLock::usersForTesting(sidecar);
    start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (XMPWriter::SidecarLock::usersForTesting(sidecar) <= users && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GT(XMPWriter::SidecarLock::usersForTesting(sidecar), users) << "the writer never asked for the lock";
    meanwhile();
}

} // namespace fq::test
