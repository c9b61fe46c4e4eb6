// The ten settings the Display, Editor, Print simulation, Cache and Search panes edit, each bound
// to its key in the defaults. A value reads the stored one, or the setting's default while the key
// is absent; nothing is written until a setter is called.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace fq {

// Main thread. changed() follows every change of one of the ten keys, also one made elsewhere.
class PreferencesSettings : public QObject
{
    Q_OBJECT
public:
    static inline const QString previewColorDepthKey = QStringLiteral("RawPreviewColorDepth");
    static inline const QString previewEDRKey = QStringLiteral("RawPreviewEDR");
    static inline const QString scopeBackendKey = QStringLiteral("RawScopeBackend");
    static inline const QString cmykBlackStartKey = QStringLiteral("RawCMYKBlackStart");
    static inline const QString searchIndexingKey = QStringLiteral("TWSearchIndexingEnabled");
    static inline const QString searchVisionKey = QStringLiteral("TWSearchVisionEnabled");
    static inline const QString searchModelInterpretationKey
        = QStringLiteral("TWSearchModelInterpretation");
    static inline const QString cacheMinBytesKey = QStringLiteral("TWCacheMinBytes");
    static inline const QString cmykBlackGammaKey = QStringLiteral("RawCMYKBlackGamma");
    static inline const QString cmykBlackMaxKey = QStringLiteral("RawCMYKBlackMax");

    // The ten keys in the order above.
    static const QStringList &keys();

    explicit PreferencesSettings(QObject *parent = nullptr);

    QString previewColorDepth() const; // "auto"
    void setPreviewColorDepth(const QString &value);
    bool previewEDR() const; // true
    void setPreviewEDR(bool value);
    QString scopeBackend() const; // "nanovg"
    void setScopeBackend(const QString &value);
    double cmykBlackStart() const; // 0
    void setCmykBlackStart(double value);
    double cmykBlackGamma() const; // 1
    void setCmykBlackGamma(double value);
    double cmykBlackMax() const; // 1
    void setCmykBlackMax(double value);
    bool searchIndexing() const; // true
    bool searchVision() const; // true
    bool searchModelInterpretation() const; // true
    void setSearchModelInterpretation(bool value);
    qint64 cacheMinBytes() const; // 204800
    void setCacheMinBytes(qint64 value);

Q_SIGNALS:
    void changed(const QString &key);
};

} // namespace fq
