// The host structure, the host property set and fetchSuite; see FQOFXSuites.h.
#include "ofx/FQOFXSuites.h"

#include "ofx/FQOFXObjects.h"

#include <cstring>
#include <string_view>

extern "C" {
// Gives plug-ins their way into the host. One static OfxHost carries the handle of the host
// property set and a C-linkage function through which a plug-in asks for suites by name and
// version. That function forwards to FQOFXFetchSuite, which answers with the address of a table or
// null. The property set starts empty and is filled by a separate call, which therefore has to run
// before a plug-in reads the host's properties.
static const void *fqofxFetchSuite(OfxPropertySetHandle host, const char *suiteName, int version)
{
    return fq::FQOFXFetchSuite(host, suiteName, version);
}
}

namespace fq {

FQOFXPropertySet &FQOFXHostProperties()
{
    static FQOFXPropertySet properties;
    return properties;
}

OfxHost *FQOFXHostStructure()
{
    // The first call also creates the property set, because its handle is taken here. The set is a
    // function-local static, so its address stays the same however late it is filled.
    static OfxHost host { FQOFXHandle(&FQOFXHostProperties()), &fqofxFetchSuite };
    return &host;
}

void FQOFXFillHostProperties()
{
    FQOFXPropertySet &p = FQOFXHostProperties();
    p.setString(kOfxPropType, 0, kOfxTypeImageEffectHost);
    p.setString(kOfxPropName, 0, "it.drovik.fenquill");
    p.setString(kOfxPropLabel, 0, "Fenquill");
    for (const char *name : { kOfxImageEffectHostPropIsBackground, kOfxImageEffectPropSupportsOverlays,
             kOfxImageEffectPropSupportsMultiResolution, kOfxImageEffectPropSupportsTiles,
             kOfxImageEffectPropTemporalClipAccess })
        p.setInt(name, 0, 0);
    p.setString(kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
    p.setString(kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
    p.setString(kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextGeneral);
    p.setString(kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthFloat);
    // This host offers plug-ins no GPU command queue, so it does not claim that support.
    p.setString(kOfxImageEffectPropMetalRenderSupported, 0, "false");
    for (const char *name : { kOfxImageEffectPropMultipleClipDepths,
             kOfxImageEffectPropSupportsMultipleClipPARs, kOfxImageEffectPropSetableFrameRate,
             kOfxImageEffectPropSetableFielding, kOfxParamHostPropSupportsCustomInteract,
             kOfxParamHostPropSupportsStringAnimation, kOfxParamHostPropSupportsChoiceAnimation,
             kOfxParamHostPropSupportsBooleanAnimation, kOfxParamHostPropSupportsCustomAnimation })
        p.setInt(name, 0, 0);
    p.setInt(kOfxParamHostPropMaxParameters, 0, 512);
    p.setInt(kOfxParamHostPropMaxPages, 0, 16);
    // Index 0 is the number of rows and index 1 the number of columns on a page.
    p.setInt(kOfxParamHostPropPageRowColumnCount, 0, 16);
    p.setInt(kOfxParamHostPropPageRowColumnCount, 1, 4);
}

const void *FQOFXFetchSuite(OfxPropertySetHandle, const char *suiteName, int version)
{
    // A string_view cannot be built from a null pointer, so a null name is replaced first. The
    // comparisons below then compare characters, not addresses.
    const std::string_view name = suiteName ? suiteName : "";
    if (version == 1) {
        if (name == kOfxPropertySuite)
            return &FQOFXPropertySuite();
        if (name == kOfxParameterSuite)
            return &FQOFXParameterSuite();
        if (name == kOfxImageEffectSuite)
            return &FQOFXImageEffectSuite();
        if (name == kOfxMemorySuite)
            return &FQOFXMemorySuite();
        if (name == kOfxMultiThreadSuite)
            return &FQOFXMultiThreadSuite();
        if (name == kOfxMessageSuite)
            return &FQOFXMessageSuiteV1();
    }
    // The message suite is the one with a second version; version 2 of the property suite, for
    // example, falls through to null.
    if (version == 2 && name == kOfxMessageSuite)
        return &FQOFXMessageSuiteV2();
    return nullptr;
}

} // namespace fq
