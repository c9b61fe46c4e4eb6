// Which cloud environment the process uses, and how that was decided.
#pragma once

#include <QtCore/QString>

namespace fq {

struct CloudEnvironment {
    bool production = false;
    QString source; // one of the fixed texts of current()

    // Fixed when the program is built: production with the source "SecTask non disponibile" (no
    // code signature declares anything here), development only in a build configured with
    // FQ_CLOUD_DEVELOPMENT.
    static const CloudEnvironment &current();
};

} // namespace fq
