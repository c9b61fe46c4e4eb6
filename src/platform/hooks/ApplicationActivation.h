// "The application became active": the GUI layer reports it here, so models that rescan on
// reactivation stay free of GUI libraries.
#pragma once

#include <QtCore/QLatin1StringView>

namespace fq::activation {

// Posted on the default notification centre (no sender, no userInfo) each time the application
// becomes the active one again.
inline constexpr QLatin1StringView DidBecomeActive("ApplicationDidBecomeActive");

// Called by the GUI layer on every change to the active state; any thread.
void applicationDidBecomeActive();

} // namespace fq::activation
