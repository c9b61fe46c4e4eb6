// What the editor needs of the plug-in host: live instances for the parameter palette, the
// identifiers found by the last scan, and renders over float pixels. This base begins no live
// instance and lists none; the program's host (standard()) answers all of it through FQOFXHost.
// renderPlugin may be called from any thread; the others on the main thread.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace fq {

class RawPluginHost
{
public:
    virtual ~RawPluginHost() = default;
    // Nothing on success (or when an instance is live already), else an error text.
    virtual std::optional<QString> beginLiveInstance(const QString &identifier, const QVariantMap &params);
    virtual void destroyLiveInstance(const QString &identifier);
    virtual QStringList discoveredIdentifiers();
    // Renders over a frame of 32-bit float RGBA, bottom row first, that the caller hands over
    // (FQOFXHost::renderPlugin): on success the frame holds the output, perhaps in another
    // buffer; an error text or nothing.
    virtual std::optional<QString> renderPlugin(const QString &identifier, std::vector<float> &frame,
        int32_t width, int32_t height, const QVariantMap &params);

    // The program's host.
    static std::shared_ptr<RawPluginHost> standard();
};

// A process-unique 32-bit identifier of an image (0 for none): the same while the image lives,
// never given to another image meanwhile.
uint32_t FQImageIdentifier(const void *image, const std::shared_ptr<const void> &owner);

} // namespace fq
