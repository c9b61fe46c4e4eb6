// The host's OpenFX objects; see FQOFXObjects.h.
#include "ofx/FQOFXObjects.h"

#include <algorithm>

namespace fq {

// Classifies parameter types and creates and looks up the parameters and clips of an effect. The
// classification decides how many components a parameter has and which array holds them, while
// lookups work on names alone. Parameters stay in definition order and are searched linearly;
// clips are kept sorted and searched by bisection. Both are held through unique pointers, so
// growing a container moves the pointers and leaves the objects, and thus their handles, in place.
FQOFXValueClass FQOFXClassifyParamType(std::string_view type)
{
    using Kind = FQOFXValueKind;
    static constexpr std::pair<std::string_view, FQOFXValueClass> table[] = {
        { kOfxParamTypeDouble, { Kind::Double, 1 } },
        { kOfxParamTypeDouble2D, { Kind::Double, 2 } },
        { kOfxParamTypeDouble3D, { Kind::Double, 3 } },
        { kOfxParamTypeRGB, { Kind::Double, 3 } },
        { kOfxParamTypeRGBA, { Kind::Double, 4 } },
        { kOfxParamTypeInteger, { Kind::Integer, 1 } },
        { kOfxParamTypeInteger2D, { Kind::Integer, 2 } },
        { kOfxParamTypeInteger3D, { Kind::Integer, 3 } },
        { kOfxParamTypeBoolean, { Kind::Integer, 1 } },
        { kOfxParamTypeChoice, { Kind::Integer, 1 } },
        { kOfxParamTypeString, { Kind::String, 1 } },
        { kOfxParamTypeCustom, { Kind::String, 1 } },
        { kOfxParamTypeStrChoice, { Kind::String, 1 } },
    };
    for (const auto &[name, valueClass] : table) {
        if (name == type)
            return valueClass;
    }
    return {};
}

// When two parameters share a name, the later one cannot be reached through this lookup.
FQOFXParam *FQOFXParamSet::find(std::string_view name) const
{
    for (const auto &param : params) {
        if (param->name == name)
            return param.get();
    }
    return nullptr;
}

namespace {

// Gives the first entry not less than the name, which may be the end or a different name, so
// callers must compare before using it. The same position is where a new entry keeps the order.
template <class Clips> auto clipPosition(Clips &clips, std::string_view name)
{
    return std::lower_bound(clips.begin(), clips.end(), name,
        [](const auto &entry, std::string_view key) { return std::string_view(entry.first) < key; });
}

} // namespace

FQOFXClip *FQOFXEffect::clip(std::string_view name) const
{
    const auto at = clipPosition(clips, name);
    return at != clips.end() && at->first == name ? at->second.get() : nullptr;
}

FQOFXClip &FQOFXEffect::defineClip(std::string_view name)
{
    auto clip = std::make_unique<FQOFXClip>();
    clip->properties.setString(kOfxPropName, 0, std::string(name));
    const auto at = clipPosition(clips, name);
    if (at != clips.end() && at->first == name) {
        // The old clip dies here, so handles to it or to its property sets become invalid.
        at->second = std::move(clip);
        return *at->second;
    }
    return *clips.insert(at, { std::string(name), std::move(clip) })->second;
}

FQOFXParam &FQOFXParamSet::define(std::string_view type, std::string_view name)
{
    auto param = std::make_unique<FQOFXParam>();
    param->name = std::string(name);
    param->type = std::string(type);
    param->properties.setString(kOfxParamPropType, 0, param->type);
    param->properties.setString(kOfxPropName, 0, param->name);
    params.push_back(std::move(param));
    return *params.back();
}

const std::string &FQOFXStringProp(const FQOFXPropertySet &properties, std::string_view name)
{
    return properties.string(name, 0);
}

} // namespace fq
