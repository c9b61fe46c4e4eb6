// The in-process OpenFX image-effect host: finds plug-in bundles, loads and describes the effects
// they export, keeps a registry of those that can render, keeps one live or cached instance per
// plug-in and renders 32-bit float RGBA pixel buffers through them in place.
//
// Class operations only; the registry, the instance tables and the host lock are process-wide.
// Every operation may be called from any thread (pressButton only from the main thread); one
// recursive lock serialises the registry, both instance tables and every call into a plug-in, so
// renders from several threads run one after the other. Operations that need the registry scan
// first when it is empty. Errors are answered as texts; nothing means success.
#pragma once

#include "platform/memory/PixelLimit.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>

#include <cstdint>
#include <optional>
#include <vector>

namespace fq {

class FQOFXHost
{
public:
    FQOFXHost() = delete;

    // The folders scanned when no roots are configured, as the OpenFX standard orders them: the
    // folders of OFX_PLUGIN_PATH (colon-separated) first, then the system folder
    // "/usr/OFX/Plugins", then "~/.local/share/OFX/Plugins"; each once.
    static QStringList defaultPluginSearchRoots();
    // Folders for the next scan; nothing restores the defaults.
    static void setPluginSearchRoots(const std::optional<QStringList> &roots);
    // The folders the next scan lists: the configured roots, else the defaults.
    static QStringList pluginSearchRoots();

    // Rebuilds everything: destroys every instance, unloads every plug-in, then loads and
    // describes every image-effect plug-in of the bundles ("*.bundle") in the roots. A bundle's
    // binary is "Contents/Linux-x86-64/<name>.ofx" for a bundle "<name>.ofx.bundle", else the
    // first entry of that folder. Only plug-ins that take 32-bit float RGBA pixels are
    // registered. Answers a report of the scan, one block per bundle or plug-in; never empty.
    // Slow: keep it off the main thread.
    static QString scanAndDescribe();
    // The identifiers of every image-effect plug-in the last scan met, duplicates included, in
    // order. Never scans and never waits for a scan: a hint for the main thread.
    static QStringList discoveredIdentifiers();
    // One {"identifier", "label"} per registered plug-in, in scan order.
    static QList<QVariantMap> renderablePlugins();
    // The parameters of a registered plug-in, one dictionary per parameter in definition order:
    // "name", "type", "label", "hint", "groups", "secret", "enabled", "default", and when present
    // "min", "max", "options", "enums"; "value" only while the plug-in has a live instance.
    static QList<QVariantMap> parametersForPlugin(const QString &identifier);

    // Parameter dictionaries map a parameter name to a list of values, one per component, each a
    // number or a text (a choice may be given by option label or enum value). Absent names mean
    // the default.

    // Creates the plug-in's live instance unless it has one (the dictionary is then ignored).
    static std::optional<QString> beginLiveInstanceForPlugin(
        const QString &identifier, const QVariantMap &params);
    // Destroys the live instance, if any, and creates a new one with the dictionary.
    static std::optional<QString> syncLiveInstanceForPlugin(
        const QString &identifier, const QVariantMap &params);
    static void destroyLiveInstance(const QString &identifier);
    static bool hasLiveInstanceForPlugin(const QString &identifier);
    // Writes one parameter of the live instance (empty values: back to its default) and tells the
    // plug-in.
    static std::optional<QString> setParam(
        const QString &name, const QVariantList &values, const QString &identifier);
    // Presses a push button of the live instance, the cached one, or a temporary instance.
    // Main thread only.
    static std::optional<QString> pressButton(const QString &name, const QString &identifier);

    // The largest frame a render takes: the largest picture the decoders here give.
    static constexpr std::int64_t kMaxRenderPixels = kMaxPicturePixels;

    // Renders the plug-in over `rgba` in place: width × height pixels of four floats, rows of
    // width × 16 bytes without gaps, the bottom row first. Nothing on success; otherwise
    // "invalid arguments" (also for a frame past kMaxRenderPixels), "plugin '<id>' not found",
    // or the render's own failure (a plug-in that answers "reply default" rendered nothing),
    // and the caller's pixels are untouched. Uses the live instance, else the cached render instance,
    // else creates and keeps one.
    static std::optional<QString> renderPlugin(const QString &identifier, float *rgba,
        int32_t width, int32_t height, const QVariantMap *params = nullptr);
    // The same over a frame the caller hands over for the render (`frame` holds exactly
    // width × height × 4 floats): on success the frame is given the output buffer in its place
    // and the host keeps the old one for its next render, so no pixel is copied. The frame must be
    // the caller's alone: its old buffer is written by later renders.
    static std::optional<QString> renderPlugin(const QString &identifier, std::vector<float> &frame,
        int32_t width, int32_t height, const QVariantMap *params = nullptr);

    // Sends OfxActionPurgeCaches to every instance; with `dropRenderInstances` the cached render
    // instances are destroyed instead.
    static void purgeCaches(bool dropRenderInstances);
};

} // namespace fq
