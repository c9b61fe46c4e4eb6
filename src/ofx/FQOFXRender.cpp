// Rendering through the OpenFX host: pixels in place through a live or cached instance, and the
// purges that let the instances give memory back.
#include "ofx/FQOFXHost.h"

#include "ofx/FQOFXHostState.h"
#include "ofx/OFXLog.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/memory/MemoryPressure.h"

#include <QtCore/QScopeGuard>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace fq {

namespace {

// Frames past these sizes are refused: no picture is larger, image bounds and row lengths travel
// to plug-ins as 32-bit integers, and each of the two clip buffers holds 16 bytes a pixel.
constexpr int32_t kMaxFrameSide = 1 << 20;
constexpr std::size_t kBytesPerPixel = 16;

// Copies `count` floats in bands on the worker pool: a 24 MP frame is 384 MB.
void bandedCopy(float *destination, const float *source, std::size_t count)
{
    constexpr std::size_t kBandFloats = std::size_t(1) << 20;
    const std::size_t bands = (count + kBandFloats - 1) / kBandFloats;
    const auto band = [&](std::size_t index) {
        const std::size_t first = index * kBandFloats;
        const std::size_t length = std::min(kBandFloats, count - first);
        std::memcpy(destination + first, source + first, length * sizeof(float));
    };
    if (bands <= 1) {
        if (count > 0)
            band(0);
        return;
    }
    DispatchQueue::concurrentPerform(bands, band);
}

// The clip's host buffer, grown to at least `count` floats; what it held is not kept.
float *hostBuffer(FQOFXClip &clip, std::size_t count)
{
    if (clip.pixels.size() < count) {
        clip.pixels = std::vector<float>();
        clip.pixels.resize(count);
    }
    return clip.pixels.data();
}

void setProjectSize(FQOFXEffect &effect, int32_t width, int32_t height)
{
    for (const char *name : { kOfxImageEffectPropProjectSize, kOfxImageEffectPropProjectExtent }) {
        effect.properties.setDouble(name, 0, width);
        effect.properties.setDouble(name, 1, height);
    }
}

void giveImage(FQOFXClip &clip, float *data, int32_t width, int32_t height)
{
    clip.width = width;
    clip.height = height;
    clip.hasImage = true;
    FQOFXPropertySet &p = clip.imageProperties;
    p.setString(kOfxPropType, 0, kOfxTypeImage);
    p.setString(kOfxImageEffectPropPixelDepth, 0, kOfxBitDepthFloat);
    p.setString(kOfxImageEffectPropComponents, 0, kOfxImageComponentRGBA);
    p.setString(kOfxImageEffectPropPreMultiplication, 0, kOfxImageOpaque);
    p.setDouble(kOfxImageEffectPropRenderScale, 0, 1.0);
    p.setDouble(kOfxImageEffectPropRenderScale, 1, 1.0);
    p.setDouble(kOfxImagePropPixelAspectRatio, 0, 1.0);
    p.setPointer(kOfxImagePropData, 0, data);
    for (const char *name : { kOfxImagePropBounds, kOfxImagePropRegionOfDefinition }) {
        const int bounds[] = { 0, 0, width, height };
        for (int i = 0; i < 4; ++i)
            p.setInt(name, i, bounds[i]);
    }
    p.setInt(kOfxImagePropRowBytes, 0, int32_t(width * kBytesPerPixel));
    p.setString(kOfxImagePropField, 0, kOfxImageFieldNone);
    p.setString(kOfxImagePropUniqueIdentifier, 0, "fq-ofx-image");
}

// Takes the clip's pixels away: a purge gives their memory back.
void dropImage(FQOFXClip &clip)
{
    clip.pixels = std::vector<float>();
    clip.hasImage = false;
    clip.imageProperties.setPointer(kOfxImagePropData, 0, nullptr);
}

// Takes the clip's image away between renders, keeping its buffer: once the buffer is handed
// to the caller, no image of the plug-in's may still point into it.
void withdrawImage(FQOFXClip &clip)
{
    clip.hasImage = false;
    clip.imageProperties.setPointer(kOfxImagePropData, 0, nullptr);
}

void setRenderStatus(FQOFXPropertySet &args)
{
    args.setDouble(kOfxImageEffectPropRenderScale, 0, 1.0);
    args.setDouble(kOfxImageEffectPropRenderScale, 1, 1.0);
    args.setInt(kOfxImageEffectPropSequentialRenderStatus, 0, 0);
    args.setInt(kOfxImageEffectPropInteractiveRenderStatus, 0, 0);
    args.setInt(kOfxImageEffectPropRenderQualityDraft, 0, 0);
}

// The caller's buffer is the Source image itself, read where it lies; the Output image is the
// Output clip's host buffer, and only a successful render reaches the caller, so a failed one
// leaves its pixels as they were. A caller that hands over its frame (`frame` set) gets the
// output buffer in place of its frame, whose buffer the clip keeps for the next render: no pixel
// is copied. A lent buffer gets the output copied over it. There is no GPU path.
std::optional<QString> renderSequence(const FQOFXInstance &instance, float *rgba, std::vector<float> *frame,
    int32_t width, int32_t height)
{
    FQOFXEffect &effect = *instance.effect;
    FQOFXClip *source = effect.clip(kOfxImageEffectSimpleSourceClipName);
    FQOFXClip *output = effect.clip(kOfxImageEffectOutputClipName);
    if (!source || !output)
        return QStringLiteral("the context exposes no Source/Output");
    const std::size_t floats = std::size_t(width) * std::size_t(height) * 4;
    float *outputPixels = nullptr;
    try {
        outputPixels = hostBuffer(*output, floats);
    } catch (const std::bad_alloc &) {
        dropImage(*source);
        dropImage(*output);
        return QStringLiteral("Render failed (stat %1)").arg(kOfxStatErrMemory);
    }
    dropImage(*source);
    giveImage(*source, rgba, width, height);
    giveImage(*output, outputPixels, width, height);
    // The caller's buffer is lent for this render only, and so is the output image.
    const auto takeImagesBack = qScopeGuard([source, output] {
        dropImage(*source);
        withdrawImage(*output);
    });

    FQOFXPropertySet sequence;
    sequence.setDouble(kOfxImageEffectPropFrameRange, 0, 0.0);
    sequence.setDouble(kOfxImageEffectPropFrameRange, 1, 0.0);
    sequence.setDouble(kOfxImageEffectPropFrameStep, 0, 1.0);
    sequence.setInt(kOfxPropIsInteractive, 0, 0);
    setRenderStatus(sequence);
    FQOFXCall(instance.entry, kOfxImageEffectActionBeginSequenceRender, &effect, &sequence);

    FQOFXPropertySet args;
    args.setDouble(kOfxPropTime, 0, 0.0);
    args.setString(kOfxImageEffectPropFieldToRender, 0, kOfxImageFieldNone);
    const int window[] = { 0, 0, width, height };
    for (int i = 0; i < 4; ++i)
        args.setInt(kOfxImageEffectPropRenderWindow, i, window[i]);
    setRenderStatus(args);
    const OfxStatus status = FQOFXCall(instance.entry, kOfxImageEffectActionRender, &effect, &args);
    FQOFXCall(instance.entry, kOfxImageEffectActionEndSequenceRender, &effect, &sequence);
    // "Reply default" to a render means the plug-in left the action to the host: the output
    // holds nothing it made.
    if (status != kOfxStatOK)
        return QStringLiteral("Render failed (stat %1)").arg(status);
    if (frame) {
        frame->swap(output->pixels);
        // The kept buffer may have been larger; shrinking moves nothing.
        frame->resize(floats);
    } else {
        bandedCopy(rgba, outputPixels, floats);
    }
    return std::nullopt;
}

std::optional<QVariantMap> kept(const QVariantMap *params)
{
    if (!params || params->isEmpty())
        return std::nullopt;
    return *params;
}

void purgeInstances(bool dropRenderInstances)
{
    FQOFXHostState &state = FQOFXHostState::shared();
    const std::lock_guard lock(state.lock);
    const auto purge = [](FQOFXInstance &instance) {
        FQOFXCall(instance.entry, kOfxActionPurgeCaches, instance.effect.get());
        for (auto &[name, clip] : instance.effect->clips)
            dropImage(*clip);
    };
    for (auto &[identifier, instance] : state.liveInstances)
        purge(*instance);
    if (dropRenderInstances) {
        while (!state.renderInstances.empty())
            FQOFXDestroyInstance(state.renderInstances, state.renderInstances.begin()->first);
        return;
    }
    for (auto &[identifier, instance] : state.renderInstances)
        purge(*instance);
}

void onMemoryPressure(MemoryPressureLevel level)
{
    const bool critical = level == MemoryPressureLevel::Critical;
    ofxSystemLog(QStringLiteral("[OFX] memory pressure (%1) — PurgeCaches to every instance%2")
                     .arg(critical ? QStringLiteral("critical") : QStringLiteral("warn"),
                         critical ? QStringLiteral(", warm ones dropped") : QString()));
    purgeInstances(critical);
}

} // namespace

void FQOFXInstallMemoryPressureHandler()
{
    MemoryPressure::shared().addHandler(&onMemoryPressure);
}

namespace {

std::optional<QString> renderPluginOver(const QString &identifier, float *rgba, std::vector<float> *frame,
    int32_t width, int32_t height, const QVariantMap *params)
{
    if (width <= 0 || height <= 0 || !rgba || identifier.isEmpty() || width > kMaxFrameSide
        || height > kMaxFrameSide || std::int64_t(width) * std::int64_t(height) > FQOFXHost::kMaxRenderPixels)
        return QStringLiteral("invalid arguments");
    if (frame && frame->size() != std::size_t(width) * std::size_t(height) * 4)
        return QStringLiteral("invalid arguments");
    FQOFXHostState &state = FQOFXHostState::shared();
    const std::lock_guard lock(state.lock);
    const FQOFXPluginRecord *record = state.scannedRecord(identifier);
    if (!record)
        return FQOFXNotFound(identifier);

    if (const auto live = state.liveInstances.find(identifier); live != state.liveInstances.end()) {
        FQOFXInstance &instance = *live->second;
        setProjectSize(*instance.effect, width, height);
        FQOFXSendInstanceChanged(instance.entry, *instance.effect, params,
            instance.lastParams ? &*instance.lastParams : nullptr, /*force=*/false);
        instance.lastParams = kept(params);
        return renderSequence(instance, rgba, frame, width, height);
    }
    if (const auto cached = state.renderInstances.find(identifier); cached != state.renderInstances.end()) {
        FQOFXInstance &instance = *cached->second;
        setProjectSize(*instance.effect, width, height);
        FQOFXSendInstanceChanged(instance.entry, *instance.effect, params,
            instance.lastParams ? &*instance.lastParams : nullptr, /*force=*/true);
        FQOFXSendInstanceChanged(instance.entry, *instance.effect, params, params, /*force=*/false);
        instance.lastParams = kept(params);
        return renderSequence(instance, rgba, frame, width, height);
    }
    FQOFXCreated created = FQOFXCreateInstance(*record, params, width, height);
    if (!created.instance)
        return created.error;
    FQOFXInstance &instance = *created.instance;
    state.renderInstances[identifier] = std::move(created.instance);
    return renderSequence(instance, rgba, frame, width, height);
}

} // namespace

std::optional<QString> FQOFXHost::renderPlugin(
    const QString &identifier, float *rgba, int32_t width, int32_t height, const QVariantMap *params)
{
    return renderPluginOver(identifier, rgba, nullptr, width, height, params);
}

std::optional<QString> FQOFXHost::renderPlugin(const QString &identifier, std::vector<float> &frame,
    int32_t width, int32_t height, const QVariantMap *params)
{
    return renderPluginOver(identifier, frame.data(), &frame, width, height, params);
}

void FQOFXHost::purgeCaches(bool dropRenderInstances)
{
    purgeInstances(dropRenderInstances);
}

} // namespace fq
