// Which cloud environment the process uses, and how that was decided.
#pragma once

#include <QtCore/QString>

namespace fq {

struct CloudEnvironment {
    bool production = false;
    QString source; // one of the fixed texts of current()

    // Computed once per run. There are no code-signing entitlements on this platform, so the
    // answer is the development environment with the source "SecTask non disponibile".
    static const CloudEnvironment &current();
};

} // namespace fq
