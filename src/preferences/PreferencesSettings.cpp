// The settings' bindings; see PreferencesSettings.h.
#include "preferences/PreferencesSettings.h"

#include "platform/defaults/Defaults.h"

namespace fq {

namespace {

// Binds the settings to the shared defaults store and keeps no copy of a value. Getters go through
// text(), flag() or number(), which choose between the stored value and a fallback; setters write
// straight to the store. Notification takes the opposite path: the store's own signal is filtered
// by key and passed on as changed(), so setters emit nothing themselves.
Defaults &store()
{
    return Defaults::shared();
}

QString text(const QString &key, const QString &fallback)
{
    // Presence is tested rather than emptiness, so a stored empty string is returned and does not
    // turn into the fallback.
    return store().contains(key) ? store().string(key) : fallback;
}

bool flag(const QString &key, bool fallback)
{
    // A stored false has to win over a fallback of true; only a missing key gives the fallback.
    return store().contains(key) ? store().boolValue(key) : fallback;
}

double number(const QString &key, double fallback)
{
    return store().contains(key) ? store().real(key) : fallback;
}

} // namespace

const QStringList &PreferencesSettings::keys()
{
    // A key left out of this list can still be read and written, but its changes are not
    // announced.
    static const QStringList list { previewColorDepthKey, previewEDRKey, scopeBackendKey,
        cmykBlackStartKey, searchIndexingKey, searchVisionKey, searchModelInterpretationKey,
        cacheMinBytesKey, cmykBlackGammaKey, cmykBlackMaxKey };
    return list;
}

PreferencesSettings::PreferencesSettings(QObject *parent)
    : QObject(parent)
{
    // With this object as the context, the connection ends when it is destroyed, though the store
    // lives on.
    connect(&store(), &Defaults::changed, this, [this](const QString &key) {
        if (keys().contains(key))
            Q_EMIT changed(key);
    });
}

QString PreferencesSettings::previewColorDepth() const
{
    return text(previewColorDepthKey, QStringLiteral("auto"));
}

void PreferencesSettings::setPreviewColorDepth(const QString &value)
{
    // The text is stored as given; no check is made against a list of known values.
    store().setValue(previewColorDepthKey, value);
}

bool PreferencesSettings::previewEDR() const
{
    return flag(previewEDRKey, true);
}

void PreferencesSettings::setPreviewEDR(bool value)
{
    store().setValue(previewEDRKey, value);
}

QString PreferencesSettings::scopeBackend() const
{
    return text(scopeBackendKey, QStringLiteral("nanovg"));
}

void PreferencesSettings::setScopeBackend(const QString &value)
{
    store().setValue(scopeBackendKey, value);
}

double PreferencesSettings::cmykBlackStart() const
{
    // A stored 0 and a missing key give the same result here, unlike for the gamma and maximum
    // below, whose fallback is 1.
    return number(cmykBlackStartKey, 0.0);
}

void PreferencesSettings::setCmykBlackStart(double value)
{
    store().setValue(cmykBlackStartKey, value);
}

double PreferencesSettings::cmykBlackGamma() const
{
    return number(cmykBlackGammaKey, 1.0);
}

void PreferencesSettings::setCmykBlackGamma(double value)
{
    store().setValue(cmykBlackGammaKey, value);
}

double PreferencesSettings::cmykBlackMax() const
{
    return number(cmykBlackMaxKey, 1.0);
}

void PreferencesSettings::setCmykBlackMax(double value)
{
    store().setValue(cmykBlackMaxKey, value);
}

bool PreferencesSettings::searchIndexing() const
{
    return flag(searchIndexingKey, true);
}

bool PreferencesSettings::searchVision() const
{
    return flag(searchVisionKey, true);
}

bool PreferencesSettings::searchModelInterpretation() const
{
    return flag(searchModelInterpretationKey, true);
}

void PreferencesSettings::setSearchModelInterpretation(bool value)
{
    store().setValue(searchModelInterpretationKey, value);
}

qint64 PreferencesSettings::cacheMinBytes() const
{
    // The fallback is 200 × 1024 = 204800 bytes.
    return store().contains(cacheMinBytesKey) ? store().integer(cacheMinBytesKey) : 204800;
}

void PreferencesSettings::setCacheMinBytes(qint64 value)
{
    store().setValue(cacheMinBytesKey, value);
}

} // namespace fq
