// The OpenFX host's instances: creating them from a described plug-in, feeding them parameter
// values, the live instances the palette and the editors work with, and push buttons.
#include "ofx/FQOFXHost.h"

#include "ofx/FQOFXHostState.h"
#include "ofx/FQOFXParamValues.h"

#include "platform/dispatch/DispatchQueue.h"

namespace fq {

namespace {

// The project size for instances made without a frame to take it from: the live ones and the
// temporary ones of pressButton.
constexpr int32_t kLiveProjectWidth = 1920;
constexpr int32_t kLiveProjectHeight = 1080;

// A dictionary entry that is a list; anything else counts as absent.
std::optional<QVariantList> arrayFor(const QVariantMap *params, const std::string &name)
{
    if (!params)
        return std::nullopt;
    const auto found = params->constFind(QString::fromStdString(name));
    if (found == params->constEnd())
        return std::nullopt;
    // A text list is accepted too and becomes a list of variants. A bare 0.5 counts as absent
    // while a list holding 0.5 is used; an empty list is present, and is answered as an empty
    // list, not as nothing.
    const int type = found->typeId();
    if (type != QMetaType::QVariantList && type != QMetaType::QStringList)
        return std::nullopt;
    return found->toList();
}

// Null and empty count alike, so creation with an empty dictionary sends no changes and leaves
// lastParams unset.
bool hasEntries(const QVariantMap *params)
{
    return params && !params->isEmpty();
}

FQOFXPropertySet changeArgs(const std::string *name)
{
    FQOFXPropertySet args;
    // Without a name the type and name are left out, which is the form used for the begin and end
    // actions around a batch of changes.
    if (name && !name->empty()) {
        args.setString(kOfxPropType, 0, kOfxTypeParameter);
        args.setString(kOfxPropName, 0, *name);
    }
    // The reason is "user edited" for dictionary values as well as for single edits and button
    // presses. Time is 0 and the render scale 1 in both directions, matching the single full-size
    // frame an instance is set up for.
    args.setString(kOfxPropChangeReason, 0, kOfxChangeUserEdited);
    args.setDouble(kOfxPropTime, 0, 0.0);
    args.setDouble(kOfxImageEffectPropRenderScale, 0, 1.0);
    args.setDouble(kOfxImageEffectPropRenderScale, 1, 1.0);
    return args;
}

// Begin, instance changed and end for one parameter name; answers the instance-changed status.
OfxStatus sendOneChange(const OfxPlugin *entry, FQOFXEffect &effect, const std::string &name)
{
    FQOFXPropertySet args = changeArgs(&name);
    // The statuses of begin and end are ignored, and end is sent even after a failed change, so
    // the plug-in sees a complete pair.
    FQOFXCall(entry, kOfxActionBeginInstanceChanged, &effect, &args);
    const OfxStatus status = FQOFXCall(entry, kOfxActionInstanceChanged, &effect, &args);
    FQOFXCall(entry, kOfxActionEndInstanceChanged, &effect, &args);
    return status;
}

QString statusText(const char *what, OfxStatus status)
{
    // For example, status 1 on creation reads "CreateInstance failed (stat 1)".
    return QStringLiteral("%1 failed (stat %2)").arg(QLatin1String(what)).arg(status);
}

// Builds the host's side of an instance from the described plug-in without calling it; the caller
// still has to send the create action. The descriptor is read and not changed, so it can serve as
// the template for further instances.
std::unique_ptr<FQOFXEffect> makeInstanceEffect(const FQOFXPluginRecord &record, int32_t width, int32_t height)
{
    const FQOFXEffect &descriptor = *record.descriptor;
    auto effect = std::make_unique<FQOFXEffect>();
    // The descriptor's properties are copied first because the instance's own values, set further
    // down, must overwrite some of them.
    effect->properties = descriptor.properties;
    effect->paramSet.properties = descriptor.paramSet.properties;
    for (const auto &source : descriptor.paramSet.params) {
        // Each parameter is a new object with values of its own, so editing one instance does not
        // touch the descriptor or another instance. The properties are copied before the values
        // are initialised.
        FQOFXParam &param = effect->paramSet.define(source->type, source->name);
        param.properties = source->properties;
        FQOFXInitParamValues(param);
    }
    for (const auto &[name, source] : descriptor.clips) {
        FQOFXClip &clip = effect->defineClip(name);
        clip.properties = source->properties;
        FQOFXPropertySet &p = clip.properties;
        // These overwrite whatever the descriptor's copy held: the host works in float RGBA alone,
        // so each clip has to announce that format.
        p.setString(kOfxImageEffectPropPixelDepth, 0, kOfxBitDepthFloat);
        p.setString(kOfxImageEffectPropComponents, 0, kOfxImageComponentRGBA);
        p.setString(kOfxImageClipPropUnmappedPixelDepth, 0, kOfxBitDepthFloat);
        p.setString(kOfxImageClipPropUnmappedComponents, 0, kOfxImageComponentRGBA);
        p.setString(kOfxImageEffectPropPreMultiplication, 0, kOfxImageOpaque);
        p.setString(kOfxImageClipPropFieldOrder, 0, kOfxImageFieldNone);
        // Just the source and output clips count as connected. Any further clip, such as a mask,
        // is defined but reported as unconnected, so the plug-in knows not to expect an image from
        // it.
        const bool connected = name == kOfxImageEffectSimpleSourceClipName || name == kOfxImageEffectOutputClipName;
        p.setInt(kOfxImageClipPropConnected, 0, connected ? 1 : 0);
        p.setInt(kOfxImageClipPropContinuousSamples, 0, 0);
        p.setDouble(kOfxImagePropPixelAspectRatio, 0, 1.0);
        p.setDouble(kOfxImageEffectPropFrameRate, 0, 25.0);
        // The range 0 to 1 at 25 frames per second goes with the effect duration of 1 below: the
        // instance covers a single frame.
        p.setDouble(kOfxImageEffectPropFrameRange, 0, 0.0);
        p.setDouble(kOfxImageEffectPropFrameRange, 1, 1.0);
    }
    FQOFXPropertySet &p = effect->properties;
    p.setString(kOfxPropType, 0, kOfxTypeImageEffectInstance);
    p.setString(kOfxImageEffectPropContext, 0, record.context.toStdString());
    p.setInt(kOfxPropIsInteractive, 0, 0);
    // Size and extent are both the full project and the offset is zero, so the project fills its
    // frame from the origin.
    for (const char *name : { kOfxImageEffectPropProjectSize, kOfxImageEffectPropProjectExtent }) {
        p.setDouble(name, 0, width);
        p.setDouble(name, 1, height);
    }
    p.setDouble(kOfxImageEffectPropProjectOffset, 0, 0.0);
    p.setDouble(kOfxImageEffectPropProjectOffset, 1, 0.0);
    p.setDouble(kOfxImageEffectPropPixelAspectRatio, 0, 1.0);
    p.setDouble(kOfxImageEffectInstancePropEffectDuration, 0, 1.0);
    p.setInt(kOfxImageEffectInstancePropSequentialRender, 0, 0);
    p.setDouble(kOfxImageEffectPropFrameRate, 0, 25.0);
    // This slot is for the plug-in's own per-instance pointer. Clearing it keeps a pointer copied
    // from the descriptor from being taken for this instance's data.
    p.setPointer(kOfxPropInstanceData, 0, nullptr);
    return effect;
}

// Destroys the cached render instance and creates the live one. Under the host lock.
std::optional<QString> makeLiveInstance(FQOFXHostState &state, const FQOFXPluginRecord &record, const QVariantMap &params)
{
    // The cached instance goes before the new one is made, so a plug-in does not keep both. If
    // creation then fails, neither is left, and the error is answered.
    FQOFXDestroyInstance(state.renderInstances, record.identifier);
    FQOFXCreated created = FQOFXCreateInstance(record, &params, kLiveProjectWidth, kLiveProjectHeight);
    if (!created.instance)
        return created.error;
    state.liveInstances[record.identifier] = std::move(created.instance);
    return std::nullopt;
}

// The live instance with the dictionary; an existing one is kept unless `replace`.
std::optional<QString> startLiveInstance(const QString &identifier, const QVariantMap &params, bool replace)
{
    if (identifier.isEmpty())
        return QStringLiteral("invalid arguments");
    FQOFXHostState &state = FQOFXHostState::shared();
    const std::lock_guard lock(state.lock);
    // The lookup comes before the test for an existing instance, so it may scan first. The record
    // stays valid below because the lock is held until return.
    const FQOFXPluginRecord *record = state.scannedRecord(identifier);
    if (!record)
        return FQOFXNotFound(identifier);
    if (!replace && state.liveInstances.contains(identifier))
        return std::nullopt;
    // When replacing, the old instance is destroyed before the new one is created, so a failed
    // creation leaves the plug-in with no live instance. Without an old one this does nothing.
    FQOFXDestroyInstance(state.liveInstances, identifier);
    return makeLiveInstance(state, *record, params);
}

} // namespace

void FQOFXSendInstanceChanged(const OfxPlugin *entry, FQOFXEffect &effect, const QVariantMap *params,
    const QVariantMap *previous, bool force)
{
    // Changes are collected before anything is sent, so an empty set costs no plug-in call. They
    // follow the definition order of the parameters, not the order of the dictionary, and
    // dictionary names the effect lacks are passed over.
    std::vector<std::pair<FQOFXParam *, std::optional<QVariantList>>> changes;
    for (const auto &param : effect.paramSet.params) {
        // With previous { a: [1], b: [2] } and new { a: [3] }, a is queued with 3 and b with no
        // value, which means back to its default. An entry that is not a list counts as absent, so
        // it too is reset if the previous dictionary named it.
        if (auto values = arrayFor(params, param->name))
            changes.emplace_back(param.get(), std::move(values));
        else if (previous && previous->contains(QString::fromStdString(param->name)))
            changes.emplace_back(param.get(), std::nullopt);
    }
    if (changes.empty())
        return;
    FQOFXPropertySet args = changeArgs(nullptr);
    FQOFXCall(entry, kOfxActionBeginInstanceChanged, &effect, &args);
    for (auto &[param, values] : changes) {
        // The value is written before the plug-in is told, so its handler reads the new one. Force
        // applies to given values; a reset that changes nothing sends no change. If nothing
        // differs in an unforced call, the plug-in gets just the begin and end pair.
        const bool changed = values ? FQOFXApplyParams(*param, *values) : FQOFXResetParamToDefault(*param);
        if (changed || (force && values)) {
            FQOFXPropertySet paramArgs = changeArgs(&param->name);
            FQOFXCall(entry, kOfxActionInstanceChanged, &effect, &paramArgs);
        }
    }
    FQOFXCall(entry, kOfxActionEndInstanceChanged, &effect, &args);
}

FQOFXCreated FQOFXCreateInstance(
    const FQOFXPluginRecord &record, const QVariantMap *params, int32_t width, int32_t height)
{
    auto instance = std::make_unique<FQOFXInstance>();
    instance->identifier = record.identifier;
    instance->entry = record.entry;
    instance->effect = makeInstanceEffect(record, width, height);
    // Values go in before the create action so that the plug-in finds them, not its defaults, when
    // it reads its parameters there.
    if (hasEntries(params)) {
        for (const auto &param : instance->effect->paramSet.params) {
            if (const auto values = arrayFor(params, param->name))
                FQOFXApplyParams(*param, *values);
        }
    }
    const OfxStatus status = FQOFXCall(record.entry, kOfxActionCreateInstance, instance->effect.get());
    // A refused instance is simply freed, without a destroy action, since the plug-in did not
    // create its side of it.
    if (!FQOFXSucceeded(status))
        return { nullptr, statusText("CreateInstance", status) };
    if (hasEntries(params)) {
        // The values are already in place, so the first pass must be forced for the plug-in to
        // hear of them. Its handlers may change other parameters: if the one for a mode sets a
        // given gain of 0.8 to 0.5, the second pass writes 0.8 again and reports just such
        // differences. Swapping the passes would lose that correction.
        FQOFXSendInstanceChanged(record.entry, *instance->effect, params, nullptr, /*force=*/true);
        FQOFXSendInstanceChanged(record.entry, *instance->effect, params, params, /*force=*/false);
        instance->lastParams = *params;
    }
    return { std::move(instance), QString() };
}

std::optional<QString> FQOFXHost::beginLiveInstanceForPlugin(const QString &identifier, const QVariantMap &params)
{
    return startLiveInstance(identifier, params, /*replace=*/false);
}

std::optional<QString> FQOFXHost::syncLiveInstanceForPlugin(const QString &identifier, const QVariantMap &params)
{
    return startLiveInstance(identifier, params, /*replace=*/true);
}

void FQOFXHost::destroyLiveInstance(const QString &identifier)
{
    if (identifier.isEmpty())
        return;
    FQOFXHostState &state = FQOFXHostState::shared();
    const std::lock_guard lock(state.lock);
    // No scan is started here, and an identifier without a live instance is not an error.
    FQOFXDestroyInstance(state.liveInstances, identifier);
}

bool FQOFXHost::hasLiveInstanceForPlugin(const QString &identifier)
{
    if (identifier.isEmpty())
        return false;
    FQOFXHostState &state = FQOFXHostState::shared();
    // This waits for the host lock, so it can block while another thread scans or renders.
    const std::lock_guard lock(state.lock);
    return state.liveInstances.contains(identifier);
}

std::optional<QString> FQOFXHost::setParam(const QString &name, const QVariantList &values, const QString &identifier)
{
    if (name.isEmpty() || identifier.isEmpty())
        return QStringLiteral("invalid arguments");
    FQOFXHostState &state = FQOFXHostState::shared();
    const std::lock_guard lock(state.lock);
    // This looks in the registry without scanning: a live instance needs a registered plug-in, so
    // a scan could not turn up one to edit. Before the first scan the answer is therefore "not
    // found".
    if (!state.record(identifier))
        return FQOFXNotFound(identifier);
    const auto live = state.liveInstances.find(identifier);
    if (live == state.liveInstances.end())
        return QStringLiteral("no live instance");
    FQOFXInstance &instance = *live->second;
    FQOFXParam *param = instance.effect->paramSet.find(name.toStdString());
    if (!param)
        return QStringLiteral("unknown parameter '") + name + u'\'';
    // Whether the value really changed is ignored here, so the plug-in is told even when the same
    // value is set again. The instance's lastParams is left alone and still describes the last
    // whole dictionary.
    if (values.isEmpty())
        FQOFXResetParamToDefault(*param);
    else
        FQOFXApplyParams(*param, values);
    const OfxStatus status = sendOneChange(instance.entry, *instance.effect, param->name);
    // The new value stays in the parameter even if the plug-in answers with a failure.
    if (!FQOFXSucceeded(status))
        return statusText("InstanceChanged", status);
    return std::nullopt;
}

std::optional<QString> FQOFXHost::pressButton(const QString &name, const QString &identifier)
{
    if (name.isEmpty() || identifier.isEmpty())
        return QStringLiteral("invalid arguments");
    // Checked before the lock is taken, so a call from another thread fails at once instead of
    // waiting for a render to end.
    if (!DispatchQueue::main().isCurrent())
        return QStringLiteral("pressButton requires the main thread");
    FQOFXHostState &state = FQOFXHostState::shared();
    const std::lock_guard lock(state.lock);
    const FQOFXPluginRecord *record = state.scannedRecord(identifier);
    if (!record)
        return FQOFXNotFound(identifier);

    // The target is borrowed from a table or from the temporary, which owns its effect until
    // return. The live instance comes first, so the button acts on the values being edited, then
    // the cached one.
    FQOFXEffect *target = nullptr;
    std::unique_ptr<FQOFXEffect> temporary;
    if (const auto live = state.liveInstances.find(identifier); live != state.liveInstances.end()) {
        target = live->second->effect.get();
    } else if (const auto cached = state.renderInstances.find(identifier); cached != state.renderInstances.end()) {
        target = cached->second->effect.get();
    } else {
        // The temporary holds initial values, as no dictionary is applied, and it enters neither
        // table. It still needs a successful create action before it may receive the button press.
        temporary = makeInstanceEffect(*record, kLiveProjectWidth, kLiveProjectHeight);
        const OfxStatus created = FQOFXCall(record->entry, kOfxActionCreateInstance, temporary.get());
        if (!FQOFXSucceeded(created))
            return statusText("CreateInstance", created);
        target = temporary.get();
    }
    // No value is written first, as a button press is just the change message. The name goes to
    // the plug-in without a lookup, so its status decides the result.
    const OfxStatus status = sendOneChange(record->entry, *target, name.toStdString());
    // The temporary is destroyed before the status is examined, so a failed press does not leave
    // the plug-in with an undestroyed instance.
    if (temporary)
        FQOFXCall(record->entry, kOfxActionDestroyInstance, temporary.get());
    if (!FQOFXSucceeded(status))
        return statusText("InstanceChanged", status);
    return std::nullopt;
}

} // namespace fq
