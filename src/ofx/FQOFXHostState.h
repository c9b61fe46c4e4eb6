// Internal to the OpenFX host: its registry of described plug-ins, its two instance tables and the
// one recursive lock that guards them and every call into a plug-in.
#pragma once

#include "ofx/FQOFXObjects.h"
#include "ofx/OfxApi.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace fq {

// One registered plug-in: described in its context and ready to be instantiated.
struct FQOFXPluginRecord {
    QString identifier; // "?" for a plug-in without one
    QString label; // its "OfxPropLabel", else the identifier
    QString context; // "OfxImageEffectContextFilter" or "OfxImageEffectContextGeneral"
    OfxPlugin *entry = nullptr;
    std::unique_ptr<FQOFXEffect> descriptor; // the in-context descriptor; never null
};

// A kept instance of one plug-in, live (for the palette and editors) or cached for renders.
struct FQOFXInstance {
    QString identifier;
    OfxPlugin *entry = nullptr;
    std::unique_ptr<FQOFXEffect> effect;
    // The dictionary most recently applied through creation or a render, if it had entries.
    std::optional<QVariantMap> lastParams;
};

using FQOFXInstanceTable = std::map<QString, std::unique_ptr<FQOFXInstance>>;

// Process-wide. `lock` guards the registry, both instance tables and every plug-in call; the
// discovered identifiers and the configured roots have small locks of their own, held only to
// copy or change them, so that the main thread can read them during a scan.
struct FQOFXHostState {
    static FQOFXHostState &shared();

    std::recursive_mutex lock;
    std::vector<FQOFXPluginRecord> registry;
    FQOFXInstanceTable liveInstances;
    FQOFXInstanceTable renderInstances;
    bool scannedBefore = false;

    std::mutex discoveredLock;
    QStringList discovered;

    std::mutex rootsLock;
    std::optional<QStringList> roots;

    // The first record with exactly that identifier, or nullptr. Under `lock`.
    FQOFXPluginRecord *record(const QString &identifier);
    // Scans when the registry is empty. Under `lock`.
    void scanIfEmpty();
    // The record after scanIfEmpty. Under `lock`.
    FQOFXPluginRecord *scannedRecord(const QString &identifier);
};

// "plugin '<identifier>' not found"
QString FQOFXNotFound(const QString &identifier);

// Sends an action to a plug-in and answers its status.
OfxStatus FQOFXCall(const OfxPlugin *entry, const char *action, const void *handle = nullptr,
    FQOFXPropertySet *inArgs = nullptr);
// Whether an action's status means success: OK or "reply default".
inline bool FQOFXSucceeded(OfxStatus status)
{
    return status == kOfxStatOK || status == kOfxStatReplyDefault;
}

// Destroys an instance (OfxActionDestroyInstance) and removes it from its table. Under `lock`.
void FQOFXDestroyInstance(FQOFXInstanceTable &table, const QString &identifier);

// A new instance of the plug-in with project size w × h: the dictionary's values are in place
// before the plug-in sees the instance, then it gets one forced instance change per given
// parameter. Answers the instance or the creation's error text. Under `lock`.
struct FQOFXCreated {
    std::unique_ptr<FQOFXInstance> instance;
    QString error;
};
FQOFXCreated FQOFXCreateInstance(
    const FQOFXPluginRecord &record, const QVariantMap *params, int32_t width, int32_t height);
// Applies the new dictionary over the previous one inside one begin/end pair: changed parameters
// (all given ones when forced) get OfxActionInstanceChanged; names only the previous dictionary
// had go back to their defaults. Nothing is sent when neither names a parameter. Under `lock`.
void FQOFXSendInstanceChanged(const OfxPlugin *entry, FQOFXEffect &effect, const QVariantMap *params,
    const QVariantMap *previous, bool force);

// The memory-pressure handler the first scan installs.
void FQOFXInstallMemoryPressureHandler();

} // namespace fq
