// Quality of service of queued work: which worker threads run it and at what priority.
#pragma once

namespace fq {

// From most to least urgent. UserInteractive, UserInitiated and Default share the normal-priority
// workers (the more urgent picked first); Utility and Background run on workers of their own at a
// lower scheduling priority, so they never slow down the user's work.
enum class QoS { UserInteractive, UserInitiated, Default, Utility, Background };

} // namespace fq
