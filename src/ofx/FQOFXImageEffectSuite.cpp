// The image-effect and memory suites: effects, clips, the images a render gives the clips, and
// memory the plug-ins borrow from the host's heap.
#include "ofx/FQOFXObjects.h"
#include "ofx/FQOFXSuites.h"

#include <cstdlib>

namespace {

using fq::FQOFXClip;
using fq::FQOFXEffect;
using fq::FQOFXHandle;
using fq::FQOFXObject;

} // namespace

extern "C" {

// The set is part of the effect, so the handle given out is good for as long as the effect lives
// and is not released by the plug-in.
static OfxStatus getPropertySet(OfxImageEffectHandle effectHandle, OfxPropertySetHandle *propHandle)
{
    FQOFXEffect *effect = FQOFXObject(effectHandle);
    if (!effect || !propHandle)
        return kOfxStatErrBadHandle;
    *propHandle = FQOFXHandle(&effect->properties);
    return kOfxStatOK;
}

static OfxStatus getParamSet(OfxImageEffectHandle effectHandle, OfxParamSetHandle *paramSet)
{
    FQOFXEffect *effect = FQOFXObject(effectHandle);
    if (!effect || !paramSet)
        return kOfxStatErrBadHandle;
    *paramSet = FQOFXHandle(&effect->paramSet);
    return kOfxStatOK;
}

static OfxStatus clipDefine(OfxImageEffectHandle effectHandle, const char *name, OfxPropertySetHandle *propertySet)
{
    FQOFXEffect *effect = FQOFXObject(effectHandle);
    if (!effect || !name)
        return kOfxStatErrBadHandle;
    // The clip is defined even when the caller passes no place for its property set; that pointer
    // is optional here.
    FQOFXClip &clip = effect->defineClip(name);
    if (propertySet)
        *propertySet = FQOFXHandle(&clip.properties);
    return kOfxStatOK;
}

static OfxStatus clipGetHandle(OfxImageEffectHandle effectHandle, const char *name,
    OfxImageClipHandle *clipHandle, OfxPropertySetHandle *propertySet)
{
    const FQOFXEffect *effect = FQOFXObject(effectHandle);
    if (!effect || !name)
        return kOfxStatErrBadHandle;
    // An unknown name leaves both outputs unwritten. For a known clip each output is optional, so
    // a plug-in may ask for the handle, the properties or both.
    FQOFXClip *clip = effect->clip(name);
    if (!clip)
        return kOfxStatErrUnknown;
    if (clipHandle)
        *clipHandle = FQOFXHandle(clip);
    if (propertySet)
        *propertySet = FQOFXHandle(&clip->properties);
    return kOfxStatOK;
}

static OfxStatus clipGetPropertySet(OfxImageClipHandle clipHandle, OfxPropertySetHandle *propHandle)
{
    FQOFXClip *clip = FQOFXObject(clipHandle);
    if (!clip || !propHandle)
        return kOfxStatErrBadHandle;
    *propHandle = FQOFXHandle(&clip->properties);
    return kOfxStatOK;
}

// The time and the region asked for are ignored: a clip has one image at most, and the answer is
// the clip's own image property set, not a copy. Without an image the handle is set to null as
// well as the status to failed, so a plug-in that tests either one notices.
static OfxStatus clipGetImage(OfxImageClipHandle clipHandle, OfxTime, const OfxRectD *, OfxPropertySetHandle *imageHandle)
{
    FQOFXClip *clip = FQOFXObject(clipHandle);
    if (!clip || !imageHandle)
        return kOfxStatErrBadHandle;
    *imageHandle = clip->hasImage ? FQOFXHandle(&clip->imageProperties) : nullptr;
    return clip->hasImage ? kOfxStatOK : kOfxStatFailed;
}

static OfxStatus clipReleaseImage(OfxPropertySetHandle)
{
    // There is nothing to release, since clipGetImage hands out a set that the clip keeps.
    return kOfxStatOK;
}

static OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle clipHandle, OfxTime, OfxRectD *bounds)
{
    const FQOFXClip *clip = FQOFXObject(clipHandle);
    if (!clip || !bounds)
        return kOfxStatErrBadHandle;
    // A width of zero or less means the clip has no size yet; the bounds are still written, as an
    // empty rectangle. Otherwise they start at the origin, so a 1920 × 1080 clip gives { 0, 0,
    // 1920, 1080 }, whatever the time.
    if (clip->width <= 0) {
        *bounds = OfxRectD { 0, 0, 0, 0 };
        return kOfxStatFailed;
    }
    *bounds = OfxRectD { 0, 0, double(clip->width), double(clip->height) };
    return kOfxStatOK;
}

static int abortRender(OfxImageEffectHandle)
{
    // Zero tells the plug-in to carry on, so a render that has started runs to its end.
    return 0;
}

static OfxStatus imageMemoryAlloc(OfxImageEffectHandle, size_t nBytes, OfxImageMemoryHandle *memoryHandle)
{
    if (!memoryHandle)
        return kOfxStatErrBadHandle;
    // The handle is the block's own address.
    *memoryHandle = static_cast<OfxImageMemoryHandle>(std::malloc(nBytes));
    // malloc may answer null for a size of zero, and that is no shortage of memory. A null block
    // is an error just when bytes were asked for.
    return *memoryHandle || nBytes == 0 ? kOfxStatOK : kOfxStatErrMemory;
}

static OfxStatus imageMemoryFree(OfxImageMemoryHandle memoryHandle)
{
    // The handle is the malloc block itself, so it goes straight to free, which accepts null.
    std::free(memoryHandle);
    return kOfxStatOK;
}

static OfxStatus imageMemoryLock(OfxImageMemoryHandle memoryHandle, void **returnedPtr)
{
    // The block does not move, so locking just gives its address again. No lock count is kept:
    // repeated locks give the same pointer and unlocking has nothing to undo.
    if (returnedPtr)
        *returnedPtr = memoryHandle;
    return kOfxStatOK;
}

static OfxStatus imageMemoryUnlock(OfxImageMemoryHandle)
{
    return kOfxStatOK;
}

static OfxStatus memoryAlloc(void *, size_t nBytes, void **allocatedData)
{
    if (!allocatedData)
        return kOfxStatErrBadHandle;
    *allocatedData = std::malloc(nBytes);
    // As in imageMemoryAlloc, a null result for zero bytes counts as success.
    return *allocatedData || nBytes == 0 ? kOfxStatOK : kOfxStatErrMemory;
}

static OfxStatus memoryFree(void *allocatedData)
{
    std::free(allocatedData);
    return kOfxStatOK;
}

} // extern "C"

namespace fq {

const OfxImageEffectSuiteV1 &FQOFXImageEffectSuite()
{
    // The entries are matched to the suite's members by position. Some share a signature, such as
    // imageMemoryFree and imageMemoryUnlock, so swapping them would still compile. The table is
    // static, so a plug-in may keep its address for the life of the process.
    static const OfxImageEffectSuiteV1 suite { getPropertySet, getParamSet, clipDefine,
        clipGetHandle, clipGetPropertySet, clipGetImage, clipReleaseImage,
        clipGetRegionOfDefinition, abortRender, imageMemoryAlloc, imageMemoryFree, imageMemoryLock,
        imageMemoryUnlock };
    return suite;
}

const OfxMemorySuiteV1 &FQOFXMemorySuite()
{
    // Also matched by position and alive for the whole process.
    static const OfxMemorySuiteV1 suite { memoryAlloc, memoryFree };
    return suite;
}

} // namespace fq
