// The editor's plug-in host; see RawPluginHost.h.
#include "editor/RawPluginHost.h"

#include "ofx/FQOFXHost.h"

#include <mutex>
#include <unordered_map>

namespace fq {

// Gives the editor one way to reach plug-ins, in a base that can render but keeps no live
// instances and a subclass that also forwards the instance calls to FQOFXHost. standard() hands
// out the subclass through the base type, so callers depend on the virtual methods alone. Apart
// from the hosts, a table guarded by a mutex maps image addresses to numeric identifiers.
std::optional<QString> RawPluginHost::beginLiveInstance(const QString &, const QVariantMap &)
{
    return std::nullopt;
}

void RawPluginHost::destroyLiveInstance(const QString &) {}

QStringList RawPluginHost::discoveredIdentifiers()
{
    return {};
}

std::optional<QString> RawPluginHost::renderPlugin(const QString &identifier, std::vector<float> &frame,
    int32_t width, int32_t height, const QVariantMap &params)
{
    return FQOFXHost::renderPlugin(identifier, frame, width, height, &params);
}

namespace {

class OFXPluginHost final : public RawPluginHost
{
public:
    std::optional<QString> beginLiveInstance(const QString &identifier, const QVariantMap &params) override
    {
        return FQOFXHost::beginLiveInstanceForPlugin(identifier, params);
    }
    void destroyLiveInstance(const QString &identifier) override { FQOFXHost::destroyLiveInstance(identifier); }
    QStringList discoveredIdentifiers() override { return FQOFXHost::discoveredIdentifiers(); }
};

} // namespace

std::shared_ptr<RawPluginHost> RawPluginHost::standard()
{
    // Built on the first call and then shared; C++ makes this initialisation happen once even when
    // threads race to it.
    static const std::shared_ptr<RawPluginHost> host = std::make_shared<OFXPluginHost>();
    return host;
}

uint32_t FQImageIdentifier(const void *image, const std::shared_ptr<const void> &owner)
{
    if (!image)
        return 0;
    struct Entry {
        std::weak_ptr<const void> owner;
        uint32_t id;
    };
    static std::mutex mutex;
    static std::unordered_map<const void *, Entry> entries;
    static uint32_t next = 0;
    std::lock_guard lock(mutex);
    // The address alone proves nothing, because a freed image's memory can be reused. An entry
    // counts only while its owner lives; otherwise the image gets a new number.
    auto it = entries.find(image);
    if (it != entries.end() && !it->second.owner.expired())
        return it->second.id;
    // Forget images that are gone now and then, so the table stays small.
    if (entries.size() > 256)
        std::erase_if(entries, [](const auto &e) { return e.second.owner.expired(); });
    // Zero means no image, so the counter steps over it when it wraps.
    const uint32_t id = ++next == 0 ? ++next : next;
    entries[image] = { owner, id };
    return id;
}

} // namespace fq
