// How the program's process ends once its event loop has returned.
#pragma once

namespace fq {

// Sidecar writes the user asked for just before quitting (ratings, labels, pastes, rotations)
// may still be queued: they get a few seconds. The process then ends without static destructors,
// which work still running on background queues may be using.
[[noreturn]] void endProcess(int code);

} // namespace fq
