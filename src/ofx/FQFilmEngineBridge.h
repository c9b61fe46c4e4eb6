// The bridge between the develop core and the film-engine extension: its build and status.
#pragma once

#include <QtCore/QString>

#include <optional>

namespace fq {

class FQFilmEngineBridge
{
public:
    FQFilmEngineBridge() = delete;

    // The film engine's build; 0: no engine, so the launch work does not start the client.
    static int extensionEngineBuild() { return 0; }
    // Status reports (1: starting); nothing listens to them yet.
    static void setStatus(int status, int pluginCount, const std::optional<QString> &detail);
};

} // namespace fq
