// The path form under which a folder tree uploaded from one of the user's devices is named:
// "vorlaine://<root UUID>/<sub-path>".
#pragma once

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <optional>

namespace fq {

class TWDevicePath
{
public:
    TWDevicePath() = delete;

    struct Parsed {
        QUuid rootID;
        QString subpath; // trimmed of "/"; empty for the root itself
    };

    // None for any text not of that form (another scheme, no or a malformed UUID).
    static std::optional<Parsed> parse(const QString &text);
};

} // namespace fq
