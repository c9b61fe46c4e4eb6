// Which cloud environment the process uses, how that was decided, and the mark a share link of the
// development environment carries.
#pragma once

#include <QtCore/QString>

#include <optional>

namespace fq {

struct CloudEnvironment {
    bool production = false;
    QString source; // one of the fixed texts of current()

    // Fixed when the program is built: production with the source "SecTask non disponibile" (no
    // code signature declares anything here), development only in a build configured with
    // FQ_CLOUD_DEVELOPMENT.
    static const CloudEnvironment &current();
    // Tests: stands in for the built environment until called again without one.
    static void setCurrentForTesting(std::optional<CloudEnvironment> environment);

    // "Production" or "Development", as logs name it.
    QString name() const;
    // The share link as this environment hands it out: unchanged in production, when empty or
    // already marked; otherwise with "~development" at its end, after a "#" when it has none.
    QString markedShareURL(const QString &link) const;
};

} // namespace fq
