// The plug-in parameter palette without its window: the parameters of one OpenFX plug-in, their
// current values, the traffic with the host's live instance, the throttled reports to the owner,
// the status line and the presets menu. A palette view lays out body(), forwards the control
// actions here and re-reads the values a control shows when told to.
//
// Main thread only: the host calls are synchronous and the timers run on the main queue, measured
// on the Clock. Owned by one raw editor window for one plug-in; another plug-in gets a new one.
#pragma once

#include "ofx/OFXParamRows.h"

#include "platform/dispatch/DispatchTimer.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <QtGui/QColor>
#include <QtGui/QImage>

#include <functional>
#include <memory>
#include <optional>

namespace fq {

// One item of the presets menu, in order.
struct OFXPresetMenuItem {
    enum class Kind { Preset, NoPresets, Separator, SavePreset, Manage, DeletePreset };
    Kind kind = Kind::Separator;
    QString title;
    QString url; // presets and their delete items
    std::optional<QString> thumbnail; // presets with a picture
    bool checked = false; // the preset's values equal the palette's overrides
    QList<OFXPresetMenuItem> submenu; // "Manage"
};

class OFXParamsPanelController
{
public:
    // Parameter values: name → list with one number or text per component.
    using OnChanged = std::function<void(const QVariantMap &overrides, bool final)>;
    using NameCompletion = std::function<void(std::optional<QString> name)>;
    using SnapshotCompletion = std::function<void(std::optional<QImage> image)>;

    // Reads the plug-in's descriptions and syncs its live instance with `values` exactly as given.
    OFXParamsPanelController(QString pluginIdentifier, QString pluginLabel, const QVariantMap &values,
        OnChanged onChanged, std::function<void()> onClosed);
    ~OFXParamsPanelController();
    OFXParamsPanelController(const OFXParamsPanelController &) = delete;
    OFXParamsPanelController &operator=(const OFXParamsPanelController &) = delete;

    const QString &pluginIdentifier() const { return m_pluginIdentifier; }
    const QString &pluginLabel() const { return m_pluginLabel; }

    // Set by the owner after creation: asks the user for a preset name (completion: the name or
    // nothing to cancel), and for a picture of the edited photo with that long edge.
    std::function<void(const QString &suggested, NameCompletion completion)> onRequestPresetName;
    std::function<void(int longEdge, SnapshotCompletion completion)> onRequestSnapshot;

    // What the view follows. Each is optional.
    std::function<void(const QString &name)> onControlsChanged; // re-read the parameter's controls
    std::function<void(const QString &name, bool enabled)> onEnabledChanged;
    std::function<void(const QString &name, const QStringList &options)> onOptionsChanged;
    std::function<void(const QString &name, bool hidden)> onRowHiddenChanged;
    std::function<void()> onLayoutChanged; // rows were hidden or shown: refit the height
    std::function<void()> onStatusChanged;

    // The owner's operations.
    // Replaces the values by the defaults overlaid with `overrides` and re-syncs the live instance;
    // equal values do nothing. Never reports to the owner.
    void applyValues(const QVariantMap &overrides);
    // The window closes: timers stop, an uncommitted change is reported as final, then onClosed.
    void close();

    // The body, built once at creation.
    const QList<OFXParamBodyItem> &body() const { return m_body; }
    const QList<QVariantMap> &params() const { return m_params; }
    const QVariantMap &values() const { return m_values; }
    const QVariantMap &defaults() const { return m_defaults; }
    // The values that differ from the defaults: what the owner, the live instance and presets get.
    QVariantMap currentOverrides() const;

    // What the controls show.
    double numberValue(const QString &name, int index) const;
    QString textValue(const QString &name, int index) const;
    QColor colorValue(const QString &name) const;
    QString fieldText(const QString &name, int index) const;
    int choiceIndex(const QString &name) const;
    bool isEnabled(const QString &name) const;
    // A choice's popup: enabled, and the plug-in describes options for it.
    bool isPopupEnabled(const QString &name) const;
    bool isHidden(const QString &name) const;
    QStringList options(const QString &name) const;
    const QString &statusText() const { return m_statusText; }

    // Control actions. `mouseUp`: the slider or colour well was released (else still dragging).
    void sliderChanged(const QString &name, int index, double value, bool mouseUp);
    void textFieldChanged(const QString &name, int index, const QString &text);
    void checkboxChanged(const QString &name, bool on);
    void popupChanged(const QString &name, int selectedIndex);
    void colorChanged(const QString &name, const QColor &color, bool mouseUp);
    void pushButtonPressed(const QString &name);
    void resetAllToDefaults();

    // Presets menu: built afresh at each opening.
    QList<OFXPresetMenuItem> buildPresetsMenu() const;
    // Applies the preset file's values over the defaults and reports them as final; false (beep)
    // when the file cannot be read.
    bool applyPickedPreset(const QString &url, const QString &title);
    QString suggestedPresetName() const;
    // Saves the overrides of this moment under a name asked from the owner, with its snapshot.
    void startPresetSave();
    void deletePickedPreset(const QString &url);

    // Reporting to the owner: final at once; interim at most every 0.1 s, with a final report 0.35 s
    // after the last interim one.
    void reportChange(bool final);
    // The status line, cleared after 6 s; an empty text clears it at once.
    void showStatus(const QString &text);

    // Two value lists are equal when their elements' texts are.
    static bool sameValues(const QVariantList &a, const QVariantList &b);
    static bool sameValueSets(const QVariantMap &a, const QVariantMap &b);

private:
    const QVariantMap *description(const QString &name) const;
    void storeValue(const QVariant &value, const QString &name, int index);
    void sendParam(const QString &name);
    void refreshFromPlugin();
    void syncLiveInstance(const QVariantMap &values);
    void normalizeChoiceValues();
    bool adoptReportedValues();
    void refreshControls(const QString &name);
    void afterDrag(const QString &name, bool mouseUp);
    void startTimer(std::optional<DispatchTimer> &timer, Clock::Duration delay, void (OFXParamsPanelController::*fired)());
    void throttleFired();
    void settleFired();
    void statusExpired();
    void finishPresetSave(const QString &name, const QVariantMap &overrides, const std::optional<QImage> &image);

    QString m_pluginIdentifier;
    QString m_pluginLabel;
    OnChanged m_onChanged;
    std::function<void()> m_onClosed;

    QList<QVariantMap> m_params;
    QList<OFXParamBodyItem> m_body;
    QVariantMap m_defaults;
    QSet<QString> m_integerParams;
    QSet<QString> m_stringParams;
    QVariantMap m_values;
    QHash<QString, OFXParamRow> m_rows;
    QHash<QString, bool> m_hidden;
    std::optional<QString> m_draggingParam;

    std::optional<DispatchTimer> m_throttleTimer;
    bool m_throttlePending = false;
    std::optional<DispatchTimer> m_settleTimer;
    bool m_uncommitted = false;
    QString m_statusText;
    std::optional<DispatchTimer> m_statusTimer;
    bool m_suppressCallbacks = false;
    bool m_closed = false;
    // Completions of a preset save hold this weakly: a closed palette abandons the save.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace fq
