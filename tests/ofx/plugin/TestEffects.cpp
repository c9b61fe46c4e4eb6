// The test plug-in the host tests load: one binary exporting several image effects, each there to
// exercise one road through the host. Every action an effect receives is appended to a log that
// the tests read back through FQTestEffectsTakeLog.
//
//   org.fenquill.test.gain           filter and general contexts, one parameter of every type,
//                                    renders rows on the host's workers, each checking its index
//   org.fenquill.test.generator      generator context only (never registered)
//   org.fenquill.test.general        general context, clips named "Input" and "Output"
//   org.fenquill.test.particles      another plug-in API (skipped by the host)
//   org.fenquill.test.loadfails      OfxActionLoad fails
//   org.fenquill.test.describefails  OfxActionDescribe fails
//   org.fenquill.test.createfails    OfxActionCreateInstance fails
//   org.fenquill.test.renderfails    the render fails after scribbling over its output; no label
//   org.fenquill.test.byteonly       takes 8-bit pixels only (never registered)
//   org.fenquill.test.rendersnothing leaves the render to the host ("reply default")
//   org.fenquill.test.twin (twice)   two effects with one identifier
#include "GainKernel.h"
#include "ofx/OfxApi.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// C linkage keeps the names unmangled so that the host can look them up by name, and default
// visibility keeps them exported even when the build hides symbols.
#define FQ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Selects the behaviour in describe, describeInContext, render and mainEntry. Kinds without a
// branch of their own take the default path: filter context, one "amount" parameter and a render
// that copies its source.
enum class Kind { Gain, Generator, General, OtherApi, LoadFails, DescribeFails, CreateFails, RenderFails, ByteOnly,
    RendersNothing, Twin };

struct Effect {
    Kind kind;
    const char *identifier;
    // Null leaves the label property unset, so the host has to manage without one.
    const char *label;
};

// The position in this table is part of each effect: OfxGetPlugin's index, the template argument
// of entry and the minor version all come from it. Inserting a row changes all three for the rows
// after it.
const Effect kEffects[] = {
    { Kind::Gain, "org.fenquill.test.gain", "Test Gain" },
    { Kind::Generator, "org.fenquill.test.generator", "Test Generator" },
    { Kind::General, "org.fenquill.test.general", "Test General" },
    { Kind::OtherApi, "org.fenquill.test.particles", "Particles" },
    { Kind::LoadFails, "org.fenquill.test.loadfails", "Load Fails" },
    { Kind::DescribeFails, "org.fenquill.test.describefails", "Describe Fails" },
    { Kind::CreateFails, "org.fenquill.test.createfails", "Create Fails" },
    { Kind::RenderFails, "org.fenquill.test.renderfails", nullptr },
    { Kind::ByteOnly, "org.fenquill.test.byteonly", "Byte Only" },
    { Kind::RendersNothing, "org.fenquill.test.rendersnothing", "Renders Nothing" },
    { Kind::Twin, "org.fenquill.test.twin", "Twin One" },
    { Kind::Twin, "org.fenquill.test.twin", "Twin Two" },
};
// A compile-time constant because it sizes the integer sequence from which the plug-in structs are
// built.
constexpr int kEffectCount = int(sizeof kEffects / sizeof kEffects[0]);

OfxHost *g_host = nullptr;
// The suite pointers are shared by all effects and filled by load, so OfxActionLoad must have
// succeeded for at least one effect before any other action uses them. Later loads fetch the same
// suites again.
const OfxPropertySuiteV1 *g_props = nullptr;
const OfxParameterSuiteV1 *g_params = nullptr;
const OfxImageEffectSuiteV1 *g_effects = nullptr;
const OfxMultiThreadSuiteV1 *g_threads = nullptr;
const OfxMessageSuiteV2 *g_messages = nullptr;

// Guards g_log and also g_lastImages, since renders and the tests' reads may be on different
// threads.
std::mutex g_logMutex;
std::string g_log;
// The Source and Output image addresses of the last gain render.
std::pair<const void *, const void *> g_lastImages;

// Builds the whole line under one lock, so lines from different threads cannot mix. A load of the
// gain effect gives "org.fenquill.test.gain OfxActionLoad"; a detail follows after one more space.
void record(const Effect &effect, const char *action, std::string_view detail = {})
{
    const std::lock_guard lock(g_logMutex);
    g_log += effect.identifier;
    g_log += ' ';
    g_log += action;
    if (!detail.empty()) {
        g_log += ' ';
        g_log += detail;
    }
    g_log += '\n';
}

// Never returns null, so the result can go straight into a string or string_view. The text belongs
// to the host's property set: callers must copy it if they need it after further suite calls.
const char *stringProp(OfxPropertySetHandle set, const char *name)
{
    char *value = nullptr;
    if (!set || g_props->propGetString(set, name, 0, &value) != kOfxStatOK || !value)
        return "";
    return value;
}

OfxStatus load()
{
    const auto fetch = [](const char *name, int version) { return g_host->fetchSuite(g_host->host, name, version); };
    g_props = static_cast<const OfxPropertySuiteV1 *>(fetch(kOfxPropertySuite, 1));
    g_params = static_cast<const OfxParameterSuiteV1 *>(fetch(kOfxParameterSuite, 1));
    g_effects = static_cast<const OfxImageEffectSuiteV1 *>(fetch(kOfxImageEffectSuite, 1));
    g_threads = static_cast<const OfxMultiThreadSuiteV1 *>(fetch(kOfxMultiThreadSuite, 1));
    g_messages = static_cast<const OfxMessageSuiteV2 *>(fetch(kOfxMessageSuite, 2));
    // The memory suite is only probed and its pointer is not kept. Any suite that is absent fails
    // the load, so the later actions use these pointers without checking them.
    const bool complete = g_props && g_params && g_effects && g_threads && g_messages
        && fetch(kOfxMemorySuite, 1);
    return complete ? kOfxStatOK : kOfxStatErrMissingHostFeature;
}

OfxStatus describe(const Effect &effect, OfxImageEffectHandle handle)
{
    OfxPropertySetHandle props = nullptr;
    g_effects->getPropertySet(handle, &props);
    if (effect.label)
        g_props->propSetString(props, kOfxPropLabel, 0, effect.label);
    if (effect.kind == Kind::Gain)
        g_props->propSetString(props, kOfxImageEffectPluginPropGrouping, 0, "Fenquill Tests");
    const char *const *contexts = nullptr;
    // One context is the common case; only the gain effect raises the count. It must match the
    // length of the array chosen below, because propSetStringN reads that many pointers.
    int count = 1;
    static const char *const both[] = { kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral };
    static const char *const filter[] = { kOfxImageEffectContextFilter };
    static const char *const general[] = { kOfxImageEffectContextGeneral };
    static const char *const generator[] = { kOfxImageEffectContextGenerator };
    switch (effect.kind) {
    case Kind::Gain:
        contexts = both;
        count = 2;
        break;
    case Kind::Generator:
        contexts = generator;
        break;
    case Kind::General:
        contexts = general;
        break;
    // Every remaining kind claims the filter context, so those that fail later on are not turned
    // away for their context.
    default:
        contexts = filter;
        break;
    }
    g_props->propSetStringN(props, kOfxImageEffectPropSupportedContexts, count, contexts);
    // The gain effect lists bytes first and floats second, so a host that looks only at index 0
    // would miss that it takes floats. The other kinds declare no depth here. The temporary array
    // lasts until the call ends, which means the host must copy the names during the call.
    if (effect.kind == Kind::ByteOnly)
        g_props->propSetString(props, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthByte);
    else if (effect.kind == Kind::Gain)
        g_props->propSetStringN(props, kOfxImageEffectPropSupportedPixelDepths, 2,
            std::array<const char *, 2> { kOfxBitDepthByte, kOfxBitDepthFloat }.data());
    return kOfxStatOK;
}

// Returns the property set so that the caller can go on to set defaults and ranges. The parent is
// given by name and is not checked here, so it may name a group that is defined later, or
// something that is not a group.
OfxPropertySetHandle defineParam(OfxParamSetHandle set, const char *type, const char *name,
    const char *label = nullptr, const char *parent = nullptr)
{
    OfxPropertySetHandle props = nullptr;
    g_params->paramDefine(set, type, name, &props);
    if (label)
        g_props->propSetString(props, kOfxPropLabel, 0, label);
    if (parent)
        g_props->propSetString(props, kOfxParamPropParent, 0, parent);
    return props;
}

// The length of the list becomes the number of values set. The list is gone once the caller's
// statement ends, so the host has to copy the values. The values are written as doubles whatever
// the parameter's type, and some integer parameters below are given their default this way.
void setDoubles(OfxPropertySetHandle props, const char *name, std::initializer_list<double> values)
{
    g_props->propSetDoubleN(props, name, int(values.size()), values.begin());
}

void setInts(OfxPropertySetHandle props, const char *name, std::initializer_list<int> values)
{
    g_props->propSetIntN(props, name, int(values.size()), values.begin());
}

void setStrings(OfxPropertySetHandle props, const char *name, std::initializer_list<const char *> values)
{
    g_props->propSetStringN(props, name, int(values.size()), values.begin());
}

// One parameter of every type, with the corners of the description rules among them.
void describeGainParameters(OfxParamSetHandle set)
{
    // "Detail" sits inside "Tone", so the host gets a group within a group as well as a flat one.
    defineParam(set, kOfxParamTypePage, "Main", "Main");
    defineParam(set, kOfxParamTypeGroup, "Tone", "Tone");
    defineParam(set, kOfxParamTypeGroup, "Detail", "Detail", "Tone");

    OfxPropertySetHandle p = defineParam(set, kOfxParamTypeDouble, "gain", "Gain", "Tone");
    g_props->propSetString(p, kOfxParamPropHint, 0, "Multiplies red, green and blue");
    setDoubles(p, kOfxParamPropDefault, { 1.0 });
    // The hard range, 0 to 8, is wider than the display range, 0 to 4: a value of 6 is valid but
    // lies beyond what a slider would show.
    setDoubles(p, kOfxParamPropMin, { 0.0 });
    setDoubles(p, kOfxParamPropMax, { 8.0 });
    setDoubles(p, kOfxParamPropDisplayMin, { 0.0 });
    setDoubles(p, kOfxParamPropDisplayMax, { 4.0 });

    p = defineParam(set, kOfxParamTypeDouble2D, "offset", "Offset", "Detail");
    setDoubles(p, kOfxParamPropDefault, { 0.5, 1.5 });
    // Has neither a label nor a default, so the host must supply both.
    p = defineParam(set, kOfxParamTypeDouble3D, "position", nullptr, "Detail");
    p = defineParam(set, kOfxParamTypeRGB, "tint", "Tint");
    setDoubles(p, kOfxParamPropDefault, { 1.0, 1.0, 1.0 });
    p = defineParam(set, kOfxParamTypeRGBA, "overlay", "Overlay");
    setDoubles(p, kOfxParamPropDefault, { 0.25, 0.5, 0.75, 1.0 });

    p = defineParam(set, kOfxParamTypeInteger, "radius", "Radius");
    // The default of this integer is written as the double 2.5, while its range is written as
    // ints. A host that reads only the int values finds no default here, and one that reads the
    // double has to make an integer of it.
    setDoubles(p, kOfxParamPropDefault, { 2.5 });
    setInts(p, kOfxParamPropMin, { 0 });
    setInts(p, kOfxParamPropMax, { 10 });
    p = defineParam(set, kOfxParamTypeInteger2D, "size", "Size");
    setInts(p, kOfxParamPropDefault, { 4, 5 });
    p = defineParam(set, kOfxParamTypeInteger3D, "box", "Box");
    setInts(p, kOfxParamPropDefault, { 1, 2, 3 });
    p = defineParam(set, kOfxParamTypeBoolean, "preview", "Preview");
    setInts(p, kOfxParamPropDefault, { 0 });

    p = defineParam(set, kOfxParamTypeChoice, "mode", "Mode");
    setStrings(p, kOfxParamPropChoiceOption, { "Soft", "Hard", "Linear" });
    // A choice's default is an index counted from 0, so 2.0 means "Linear". It too is written as a
    // double.
    setDoubles(p, kOfxParamPropDefault, { 2.0 });
    p = defineParam(set, kOfxParamTypeChoice, "blend", "Blend");
    setStrings(p, kOfxParamPropChoiceOption, { "Normal", "Multiply", "Screen" });
    setStrings(p, kOfxParamPropChoiceEnum, { "normal", "multiply", "screen" });
    setInts(p, kOfxParamPropDefault, { 0 });
    p = defineParam(set, kOfxParamTypeStrChoice, "channel", "Channel");
    setStrings(p, kOfxParamPropChoiceOption, { "Red", "Green", "Blue" });
    setStrings(p, kOfxParamPropChoiceEnum, { "r", "g", "b" });
    // A string choice takes its default from the enum names, so it is "g" and neither the label
    // "Green" nor the index 1.
    setStrings(p, kOfxParamPropDefault, { "g" });

    p = defineParam(set, kOfxParamTypeString, "caption", "Caption");
    setStrings(p, kOfxParamPropDefault, { "hello" });
    p = defineParam(set, kOfxParamTypeCustom, "curve", "Curve");
    setStrings(p, kOfxParamPropDefault, { "0,0;1,1" });
    // A button has no value. Pressing it arrives as an instance-changed action with the name
    // "reset", which instanceChanged handles.
    defineParam(set, kOfxParamTypePushButton, "reset", "Reset Gain");

    p = defineParam(set, kOfxParamTypeDouble, "secretKey", "Secret");
    setInts(p, kOfxParamPropSecret, { 1 });
    p = defineParam(set, kOfxParamTypeInteger, "locked", "Locked");
    setInts(p, kOfxParamPropEnabled, { 0 });

    // A parent chain that loops between two groups, and a parent that is a page.
    defineParam(set, kOfxParamTypeGroup, "loopA", "Loop A", "loopB");
    // Closes the loop: going up from "looped" leads to loopA, loopB, loopA and so on, so a host
    // that follows parents without a limit or a record of visited groups would never stop.
    defineParam(set, kOfxParamTypeGroup, "loopB", "Loop B", "loopA");
    defineParam(set, kOfxParamTypeDouble, "looped", "Looped", "loopA");
    defineParam(set, kOfxParamTypeDouble, "onPage", "On Page", "Main");
}

OfxStatus describeInContext(const Effect &effect, OfxImageEffectHandle handle, OfxPropertySetHandle inArgs)
{
    // The context is logged as the detail, because an effect with two contexts, such as gain, can
    // be described once for each and the lines would otherwise look alike.
    record(effect, kOfxImageEffectActionDescribeInContext, stringProp(inArgs, kOfxImageEffectPropContext));
    if (effect.kind == Kind::General) {
        g_effects->clipDefine(handle, "Input", nullptr);
    } else {
        g_effects->clipDefine(handle, kOfxImageEffectSimpleSourceClipName, nullptr);
    }
    g_effects->clipDefine(handle, kOfxImageEffectOutputClipName, nullptr);
    OfxParamSetHandle set = nullptr;
    g_effects->getParamSet(handle, &set);
    if (effect.kind == Kind::Gain)
        describeGainParameters(set);
    else
        defineParam(set, kOfxParamTypeDouble, "amount", "Amount");
    return kOfxStatOK;
}

// Looks the handle up at every use and keeps nothing between actions, so the effects need no data
// of their own per instance. The effect handle has to be that of the instance whose value is
// wanted.
OfxParamHandle param(OfxImageEffectHandle effect, const char *name)
{
    OfxParamSetHandle set = nullptr;
    g_effects->getParamSet(effect, &set);
    OfxParamHandle handle = nullptr;
    g_params->paramGetHandle(set, name, &handle, nullptr);
    return handle;
}

// The gain button puts the gain back to 1; the preview switch hides the caption.
void instanceChanged(const Effect &effect, OfxImageEffectHandle handle, OfxPropertySetHandle inArgs)
{
    // Copied into a string, because the host's text need not outlive the suite calls below.
    const std::string name = stringProp(inArgs, kOfxPropName);
    record(effect, kOfxActionInstanceChanged, name);
    if (effect.kind != Kind::Gain)
        return;
    // The value must be written 1.0 and not 1: the call is variadic, and the host reads a double
    // for this parameter.
    if (name == "reset")
        g_params->paramSetValue(param(handle, "gain"), 1.0);
    if (name == "preview") {
        // A boolean parameter is read through an int pointer, so a bool here would be too small
        // for the write.
        int preview = 0;
        g_params->paramGetValue(param(handle, "preview"), &preview);
        OfxPropertySetHandle caption = nullptr;
        g_params->paramGetPropertySet(param(handle, "caption"), &caption);
        // The value is passed straight on: preview 1 sets secret to 1 and hides the caption, 0
        // shows it again. This changes a property after the description is over, so the host has
        // to notice it on the live instance.
        g_props->propSetInt(caption, kOfxParamPropSecret, 0, preview);
    }
}

// A view of pixels that the host owns. Null data means there is no image.
struct Image {
    float *data = nullptr;
    int width = 0;
    int height = 0;
    int rowBytes = 0;
};

// Any failure gives the empty Image, so render has only the data pointer to test.
Image clipImage(OfxImageEffectHandle effect, const char *clipName)
{
    OfxImageClipHandle clip = nullptr;
    OfxPropertySetHandle image = nullptr;
    Image result;
    if (g_effects->clipGetHandle(effect, clipName, &clip, nullptr) != kOfxStatOK
        || g_effects->clipGetImage(clip, 0.0, nullptr, &image) != kOfxStatOK)
        return result;
    void *data = nullptr;
    g_props->propGetPointer(image, kOfxImagePropData, 0, &data);
    // The bounds are x1, y1, x2, y2, so 0, 0, 8, 4 gives a width of 8 and a height of 4.
    int bounds[4] = {};
    g_props->propGetIntN(image, kOfxImagePropBounds, 4, bounds);
    g_props->propGetInt(image, kOfxImagePropRowBytes, 0, &result.rowBytes);
    result.data = static_cast<float *>(data);
    result.width = bounds[2] - bounds[0];
    result.height = bounds[3] - bounds[1];
    return result;
}

// One job is shared by all workers. The images and the gain are set before they start and only
// read after that; indexMismatch is the one field they write, under the mutex. render reads it
// without the lock because multiThread has returned by then.
struct GainJob {
    Image source;
    Image output;
    double gain = 1;
    std::mutex mutex;
    bool indexMismatch = false;
};

// One worker's band of rows, read from the Source image and written to the Output image as the
// same loop called directly would.
extern "C" void renderBand(unsigned int threadIndex, unsigned int threadMax, void *argument)
{
    auto &job = *static_cast<GainJob *>(argument);
    unsigned reported = 0;
    g_threads->multiThreadIndex(&reported);
    const bool spawned = g_threads->multiThreadIsSpawnedThread() != 0;
    // A wrong index would let two workers use the same scratch memory in a real plug-in. A run
    // with threadMax 1 must be on the calling thread, and a run with more on spawned ones.
    if (reported != threadIndex || spawned != (threadMax > 1)) {
        const std::lock_guard lock(job.mutex);
        job.indexMismatch = true;
    }
    const auto height = std::int64_t(job.source.height);
    // Each band ends where the next begins, so no row is missed or done twice. Ten rows for 4
    // workers split at 0, 2, 5, 7 and 10. With fewer rows than workers some bands are empty. The
    // product is taken in 64 bits, so it cannot overflow before the division.
    const std::int64_t first = height * threadIndex / threadMax;
    const std::int64_t last = height * (threadIndex + 1) / threadMax;
    const auto width = std::size_t(job.source.width);
    for (std::int64_t y = first; y < last; ++y) {
        // Rows are stepped in bytes, hence the cast to char, since a row may be longer than its
        // pixels. Source and output each use their own rowBytes.
        const auto *in = reinterpret_cast<const float *>(
            reinterpret_cast<const char *>(job.source.data) + y * job.source.rowBytes);
        auto *out = reinterpret_cast<float *>(reinterpret_cast<char *>(job.output.data) + y * job.output.rowBytes);
        fq::test::applyGain(in, out, width, job.gain);
    }
}

OfxStatus render(const Effect &effect, OfxImageEffectHandle handle)
{
    record(effect, kOfxImageEffectActionRender);
    const Image source = clipImage(handle, kOfxImageEffectSimpleSourceClipName);
    const Image output = clipImage(handle, kOfxImageEffectOutputClipName);
    // Equal sizes are required because the row loop takes its width and height from the source
    // alone.
    if (!source.data || !output.data || source.width != output.width || source.height != output.height)
        return kOfxStatFailed;
    const std::size_t bytes = std::size_t(source.rowBytes) * std::size_t(source.height);
    if (effect.kind == Kind::RenderFails) {
        // All bits set makes every float a NaN, so a host that kept the output of a failed render
        // would show it at once.
        std::memset(output.data, 0xff, bytes);
        return kOfxStatFailed;
    }
    // What an effect written for 8-bit pixels does with any other depth.
    if (effect.kind == Kind::ByteOnly || effect.kind == Kind::RendersNothing)
        return kOfxStatReplyDefault;
    // The kinds without a special render copy the source unchanged, so their output can be
    // compared exactly.
    if (effect.kind != Kind::Gain) {
        std::memcpy(output.data, source.data, bytes);
        return kOfxStatOK;
    }
    {
        // The braces release the lock before the workers start; it covers only the write of the
        // pair.
        const std::lock_guard lock(g_logMutex);
        g_lastImages = { source.data, output.data };
    }
    GainJob job;
    job.source = source;
    job.output = output;
    // The gain is read once, before the workers start, so all rows of a render use the same value.
    g_params->paramGetValueAtTime(param(handle, "gain"), 0.0, &job.gain);
    unsigned cpus = 1;
    // The count is only a request. The host may use fewer workers, and renderBand divides the rows
    // by the threadMax it is given, not by cpus.
    g_threads->multiThreadNumCPUs(&cpus);
    // job lives on this stack, so the call has to block until every worker has finished.
    if (g_threads->multiThread(renderBand, cpus, &job) != kOfxStatOK)
        return kOfxStatFailed;
    if (job.indexMismatch) {
        g_messages->message(handle, kOfxMessageError, nullptr, "%s", "worker index mismatch");
        return kOfxStatFailed;
    }
    return kOfxStatOK;
}

// Sends each action to its handler and logs it exactly once: describeInContext, instanceChanged
// and render write their own lines, two of them with a detail, and all other actions are logged
// here. A new handler must either log for itself or be called after a record.
OfxStatus mainEntry(const Effect &effect, const char *action, const void *handle,
    OfxPropertySetHandle inArgs, OfxPropertySetHandle)
{
    const std::string_view name = action ? action : "";
    auto *effectHandle = const_cast<OfxImageEffectHandle>(static_cast<const OfxImageEffectStruct *>(handle));
    if (name == kOfxActionLoad) {
        record(effect, action);
        // The failing effect returns before load, so it fetches no suites.
        return effect.kind == Kind::LoadFails ? kOfxStatFailed : load();
    }
    if (name == kOfxActionDescribe) {
        record(effect, action);
        // Fails before setting a single property, so the host is left with an empty description to
        // discard.
        return effect.kind == Kind::DescribeFails ? kOfxStatErrFatal : describe(effect, effectHandle);
    }
    if (name == kOfxImageEffectActionDescribeInContext)
        return describeInContext(effect, effectHandle, inArgs);
    if (name == kOfxActionInstanceChanged) {
        instanceChanged(effect, effectHandle, inArgs);
        return kOfxStatOK;
    }
    if (name == kOfxImageEffectActionRender)
        return render(effect, effectHandle);
    // Actions with no handler still reach the log, so the tests can see that the host sent them.
    // The reply then tells the host to do whatever it does by default.
    record(effect, action);
    if (name == kOfxActionCreateInstance && effect.kind == Kind::CreateFails)
        return kOfxStatFailed;
    return kOfxStatReplyDefault;
}

// The entry point in OfxPlugin is a plain function pointer and is not told which effect is meant.
// One instantiation per table row gives each effect its own address with the row built in.
template <int N>
OfxStatus entry(const char *action, const void *handle, OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs)
{
    return mainEntry(kEffects[N], action, handle, inArgs, outArgs);
}

// Shared by all effects, so each call sets the same global. It has to run before OfxActionLoad,
// where load reads g_host.
void setHost(OfxHost *host)
{
    g_host = host;
}

// Expands to one struct per table row. The major version is 1 and the minor version is the row
// number, so the twins, in rows 10 and 11, have one identifier but the versions 1.10 and 1.11.
template <int... N> auto makePlugins(std::integer_sequence<int, N...>)
{
    return std::vector<OfxPlugin> { OfxPlugin {
        kEffects[N].kind == Kind::OtherApi ? "OfxParticleSystemPluginAPI" : kOfxImageEffectPluginApi, 1,
        kEffects[N].identifier, 1, unsigned(N), setHost, entry<N> }... };
}

std::vector<OfxPlugin> &plugins()
{
    // Built on the first call and never resized, so the pointers OfxGetPlugin hands out stay valid
    // while the library is loaded.
    static std::vector<OfxPlugin> all = makePlugins(std::make_integer_sequence<int, kEffectCount>());
    return all;
}

} // namespace

// One more index than there are effects: the last answers null, which the host must skip.
FQ_EXPORT int OfxGetNumberOfPlugins()
{
    return kEffectCount + 1;
}

FQ_EXPORT OfxPlugin *OfxGetPlugin(int nth)
{
    // With twelve effects the indexes 0 to 11 give a plug-in; 12, the extra one counted above, and
    // negative ones give null.
    return nth >= 0 && nth < kEffectCount ? &plugins()[std::size_t(nth)] : nullptr;
}

// The actions received since the last call, one line each ("<identifier> <action>[ <detail>]"),
// in memory from malloc for the caller to free.
FQ_EXPORT char *FQTestEffectsTakeLog()
{
    // Copy and clear happen under one lock, so an action logged in between cannot be lost.
    const std::lock_guard lock(g_logMutex);
    char *copy = strdup(g_log.c_str());
    g_log.clear();
    return copy;
}

// The Source and Output image addresses the last gain render was given.
FQ_EXPORT void FQTestEffectsLastImages(const void **source, const void **output)
{
    // Taken under the lock so that both addresses come from the same render. Before the first gain
    // render both are null.
    const std::lock_guard lock(g_logMutex);
    *source = g_lastImages.first;
    *output = g_lastImages.second;
}
