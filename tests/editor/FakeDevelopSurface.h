// An editor view for the window's develop bookkeeping in tests: it keeps a develop state the way
// the view's setters leave it (Temperature and Tint clamped to their sliders, an unknown profile
// falling back to the default) and records what the window asks of it.
#pragma once

#include "develop/XMPDevelopInputs.h"
#include "editor/RawEditDevelopSurface.h"
#include "editor/RawEditPlugins.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <vector>

namespace fq::test {

// One object plays both the develop and the plug-in side for a test, and both sides share a single
// payload, state. A payload from the window is logged as it came and then stored in corrected
// form, so reading it back can give something else than was applied. The table and plug-in setters
// write into that same payload, while the preset name, the plug-in label and the table's resolved
// path are held beside it. Snapshots are answered later through the main dispatch queue, so a test
// must let that queue run before it looks for a result.
class FakeDevelopSurface : public RawEditDevelopSurface, public RawEditPluginSurface
{
public:
    RawDevelopClipboard::Payload state = RawDevelopClipboard::Payload::neutral();
    std::optional<QString> presetName;
    QStringList knownProfiles { QStringLiteral("sRGB (default)"), QStringLiteral("Display P3") };
    std::vector<RawDevelopClipboard::Payload> applied;
    std::vector<int> snapshotRequests;
    // Not part of the payload: setLUTChoice writes it, and applyPayload leaves it as it was.
    std::optional<QString> lutResolvedPath;
    std::vector<RawEditLUTChoice> lutChoices;
    QStringList statuses;
    QImage snapshot = makeSnapshot();

    static QImage makeSnapshot()
    {
        QImage image(64, 40, QImage::Format_RGBA8888);
        image.fill(Qt::darkCyan);
        return image;
    }

    RawDevelopClipboard::Payload currentPayload() const override { return state; }
    void applyPayload(const RawDevelopClipboard::Payload &payload) override
    {
        applied.push_back(payload);
        state = payload;
        // Pads a short list with zeros and cuts a long one, so indexes 1 and 2 exist for the clamp
        // even when the payload came with no values. A 250 at index 1 then becomes 100.
        state.values.resize(12, 0.0);
        for (int index : { 1, 2 })
            state.values[size_t(index)] = std::clamp(state.values[size_t(index)], -100.0, 100.0);
        if (!state.profileName || !knownProfiles.contains(*state.profileName))
            state.profileName = QStringLiteral("sRGB (default)");
    }
    std::optional<QString> appliedPresetName() const override { return presetName; }
    void setAppliedPresetName(const std::optional<QString> &name) override
    {
        // An empty name is stored as no name, so readers have one case to test for.
        presetName = name && !name->isEmpty() ? name : std::nullopt;
    }
    RawEditLUTChoice lutChoice() const override { return { state.lutPath, state.lutName, lutResolvedPath }; }
    void setLUTChoice(const RawEditLUTChoice &choice) override
    {
        lutChoices.push_back(choice);
        state.lutPath = choice.path;
        state.lutName = choice.name;
        lutResolvedPath = choice.resolvedPath;
    }
    void developedSnapshot(int longEdge, std::function<void(const QImage &)> completion) override
    {
        snapshotRequests.push_back(longEdge);
        // The picture is copied when the request is made, so changing snapshot afterwards does not
        // alter an answer already queued.
        DispatchQueue::main().async([picture = snapshot, completion] { completion(picture); });
    }
    void showTransientStatus(const QString &text) override { statuses.append(text); }

    std::optional<QString> pluginIdentifier() const override { return state.ofxPlugin; }
    void setPlugin(const std::optional<QString> &identifier, const std::optional<QString> &label) override
    {
        state.ofxPlugin = identifier;
        pluginLabel = label;
    }
    QVariantMap pluginParams() const override
    {
        return state.ofxParams ? ofxParameterMap(parseOFXParams(*state.ofxParams)) : QVariantMap();
    }
    void setPluginParams(const QVariantMap &params, bool interactive) override
    {
        // An empty map is stored as no text at all, and pluginParams turns that back into an empty
        // map.
        state.ofxParams = params.isEmpty() ? std::nullopt : std::optional(formatOFXParams(ofxParamsFromMap(params)));
        interactiveParams.push_back(interactive);
    }
    std::optional<QString> pluginLabel;
    std::vector<bool> interactiveParams;
};

} // namespace fq::test
