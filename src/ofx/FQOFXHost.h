// The in-process image-effect host. Until plug-ins can be scanned and loaded, every identifier
// answers "not found", so callers keep their own pixels.
#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace fq {

class FQOFXHost
{
public:
    // Renders the plug-in over rgba (32-bit float RGBA, rows bottom-up, no gaps) in place. Nothing
    // on success; otherwise the error text ("invalid arguments", "plugin '<id>' not found", or the
    // render's own failure). Calls from several threads are serialised.
    static std::optional<QString> renderPlugin(const QString &identifier, float *rgba,
        int32_t width, int32_t height, const QVariantMap *params);
};

} // namespace fq
