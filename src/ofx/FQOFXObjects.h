// The objects behind every handle the OpenFX host gives to plug-ins: parameters, parameter sets,
// clips and effects, and how a handle converts to its object and back.
#pragma once

#include "ofx/FQOFXPropertySet.h"
#include "ofx/OfxApi.h"

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace fq {

// How a parameter type's values are held: kind and component count n.
enum class FQOFXValueKind { None, Double, Integer, String };

struct FQOFXValueClass {
    FQOFXValueKind kind = FQOFXValueKind::None;
    int count = 0;
};

// Kind and n of a parameter type text (exact comparison); any unknown type is kind none, n 0.
FQOFXValueClass FQOFXClassifyParamType(std::string_view type);

// One parameter. The current values are filled in instances only; writes keep the double and the
// integer arrays in step.
struct FQOFXParam {
    FQOFXPropertySet properties; // first: the parameter's property set shares its address
    std::string name;
    std::string type;
    std::vector<double> doubles;
    std::vector<int32_t> ints;
    std::vector<std::string> texts;
};

// The parameters of an effect in definition order (two may share a name) and the parameter set's
// own property set. The parameter set handle is its address.
struct FQOFXParamSet {
    std::vector<std::unique_ptr<FQOFXParam>> params;
    FQOFXPropertySet properties;

    // The first parameter with exactly that name, or nullptr.
    FQOFXParam *find(std::string_view name) const;
    // Appends a parameter with its "OfxParamPropType" and "OfxPropName" set.
    FQOFXParam &define(std::string_view type, std::string_view name);
};

// One clip: its property set (the clip handle is its address), the image property set that a
// render gives it (the image handle), and the host's pixel buffer when the clip's image is not
// the caller's own, kept from render to render: it only grows for a lent frame, and a caller
// that hands its frame over swaps buffers with it.
struct FQOFXClip {
    FQOFXPropertySet properties;
    FQOFXPropertySet imageProperties;
    std::vector<float> pixels;
    int32_t width = 0;
    int32_t height = 0;
    bool hasImage = false;
};

// One effect, a descriptor or an instance. The effect handle is its address, which is also the
// address of its property set, so the class stays standard-layout with the property set first.
struct FQOFXEffect {
    FQOFXPropertySet properties;
    FQOFXParamSet paramSet;
    // Sorted by name, at most one clip per name.
    std::vector<std::pair<std::string, std::unique_ptr<FQOFXClip>>> clips;

    FQOFXClip *clip(std::string_view name) const;
    // A new clip under the name; a clip already defined under it is destroyed and replaced.
    FQOFXClip &defineClip(std::string_view name);
};

static_assert(std::is_standard_layout_v<FQOFXEffect>);
static_assert(std::is_standard_layout_v<FQOFXClip>);
static_assert(std::is_standard_layout_v<FQOFXParam>);

// The first string value of the name, or empty text.
const std::string &FQOFXStringProp(const FQOFXPropertySet &properties, std::string_view name);

// Handles are the objects' addresses. A null handle converts to nullptr.
inline FQOFXPropertySet *FQOFXObject(OfxPropertySetHandle handle)
{
    return reinterpret_cast<FQOFXPropertySet *>(handle);
}
inline FQOFXEffect *FQOFXObject(OfxImageEffectHandle handle)
{
    return reinterpret_cast<FQOFXEffect *>(handle);
}
inline FQOFXParamSet *FQOFXObject(OfxParamSetHandle handle)
{
    return reinterpret_cast<FQOFXParamSet *>(handle);
}
inline FQOFXParam *FQOFXObject(OfxParamHandle handle)
{
    return reinterpret_cast<FQOFXParam *>(handle);
}
inline FQOFXClip *FQOFXObject(OfxImageClipHandle handle)
{
    return reinterpret_cast<FQOFXClip *>(handle);
}
inline OfxPropertySetHandle FQOFXHandle(FQOFXPropertySet *object)
{
    return reinterpret_cast<OfxPropertySetHandle>(object);
}
inline OfxImageEffectHandle FQOFXHandle(FQOFXEffect *object)
{
    return reinterpret_cast<OfxImageEffectHandle>(object);
}
inline OfxParamSetHandle FQOFXHandle(FQOFXParamSet *object)
{
    return reinterpret_cast<OfxParamSetHandle>(object);
}
inline OfxParamHandle FQOFXHandle(FQOFXParam *object)
{
    return reinterpret_cast<OfxParamHandle>(object);
}
inline OfxImageClipHandle FQOFXHandle(FQOFXClip *object)
{
    return reinterpret_cast<OfxImageClipHandle>(object);
}

} // namespace fq
