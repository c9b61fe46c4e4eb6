// The plug-in parameter palette's model; see OFXParamsPanelController.h. The presets menu is in
// OFXPresetsMenu.cpp.
#include "ofx/OFXParamsPanelController.h"

#include "ofx/FQOFXHost.h"
#include "ofx/FQOFXParamValues.h"
#include "ofx/OFXLog.h"

#include "platform/dispatch/DispatchQueue.h"

#include <chrono>
#include <cmath>

namespace fq {

namespace {

using namespace std::chrono_literals;

// Holds the parameter values of one plug-in while its palette is open and keeps the plug-in's live
// instance, the controls and the owner in step. An edit is stored, sent to the plug-in, whose
// resulting state is read back, and reported to the owner as the differences from the defaults.
// During a drag the owner gets throttled reports, while the plug-in gets the value at mouse-up. A
// suppression flag keeps control refreshes from coming back as edits. The timers run on the main
// queue, and closing delivers an edit not yet reported as final.
constexpr auto kThrottleInterval = 100ms;
constexpr auto kSettleDelay = 350ms;
constexpr auto kStatusDuration = 6s;
// Half of 0.0001, the last decimal place a value field shows. Numbers closer together than this
// count as equal in currentOverrides.
constexpr double kSameNumber = 0.00005;

const QString kName = QStringLiteral("name");

bool isIntegerType(const QString &type)
{
    return type.startsWith(QStringLiteral("OfxParamTypeInteger"));
}

// Choices count as text because their stored value can be an enum name; fieldText then shows the
// stored element instead of a formatted number.
bool isStringType(const QString &type)
{
    return type == u"OfxParamTypeString" || type == u"OfxParamTypeCustom" || type == u"OfxParamTypeStrChoice"
        || type == u"OfxParamTypeChoice";
}

bool hasName(const QVariantMap &description)
{
    return description.value(kName).typeId() == QMetaType::QString;
}

} // namespace

OFXParamsPanelController::OFXParamsPanelController(QString pluginIdentifier, QString pluginLabel,
    const QVariantMap &values, OnChanged onChanged, std::function<void()> onClosed)
    : m_pluginIdentifier(std::move(pluginIdentifier))
    , m_pluginLabel(std::move(pluginLabel))
    , m_onChanged(std::move(onChanged))
    , m_onClosed(std::move(onClosed))
{
    // Comes before the parameters are read, so that the plug-in already has the owner's values.
    // adoptReportedValues further down lets what the plug-in reports win over them.
    syncLiveInstance(values);
    m_params = FQOFXHost::parametersForPlugin(m_pluginIdentifier);
    for (const QVariantMap &description : std::as_const(m_params)) {
        if (!hasName(description))
            continue;
        const QString name = description.value(kName).toString();
        const QString type = description.value(QStringLiteral("type")).toString();
        m_defaults.insert(name, description.value(QStringLiteral("default")).toList());
        if (isIntegerType(type))
            m_integerParams.insert(name);
        if (isStringType(type))
            m_stringParams.insert(name);
    }
    // Three layers, each over the one before: the defaults, the owner's values, and the values the
    // plug-in reports. Owner values under names the plug-in did not describe are dropped.
    m_values = m_defaults;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (m_defaults.contains(it.key()))
            m_values.insert(it.key(), it.value().toList());
    }
    normalizeChoiceValues();
    adoptReportedValues();
    // Needs the finished values, because numberValue feeds the slider ranges of parameters without
    // usable limits. refreshFromPlugin does not compute these ranges again.
    m_body = buildParamBody(m_params, [this](const QString &name, int index) { return numberValue(name, index); });
    for (const OFXParamBodyItem &item : std::as_const(m_body)) {
        if (item.kind == OFXParamBodyItem::Kind::Row)
            m_rows.insert(item.row.name, item.row);
    }
}

// Reports nothing to the owner, unlike close(), which therefore has to run first if an uncommitted
// edit is to be delivered.
OFXParamsPanelController::~OFXParamsPanelController()
{
    // The timers run on the main queue, like this object: once cancelled here they never fire.
    for (std::optional<DispatchTimer> *timer : { &m_throttleTimer, &m_settleTimer, &m_statusTimer }) {
        if (*timer)
            (*timer)->cancel();
    }
}

// The pointer leads into m_params, whose entries refreshFromPlugin overwrites, so it should not be
// kept across a call that can refresh.
const QVariantMap *OFXParamsPanelController::description(const QString &name) const
{
    for (const QVariantMap &candidate : m_params) {
        if (candidate.value(kName) == name)
            return &candidate;
    }
    return nullptr;
}

// Compares the elements by their FQOFXTextValue and not by their types. The tolerance of
// currentOverrides does not apply here.
bool OFXParamsPanelController::sameValues(const QVariantList &a, const QVariantList &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (FQOFXTextValue(a[i]) != FQOFXTextValue(b[i]))
            return false;
    }
    return true;
}

bool OFXParamsPanelController::sameValueSets(const QVariantMap &a, const QVariantMap &b)
{
    // With equal sizes, finding every key of a in b proves that the key sets match, so b needs no
    // pass of its own.
    if (a.size() != b.size())
        return false;
    for (auto it = a.constBegin(); it != a.constEnd(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.constEnd() || !sameValues(it.value().toList(), other.value().toList()))
            return false;
    }
    return true;
}

// A parameter is returned with its whole list as soon as the length or one element differs:
// default [0, 0] and value [0, 5] give [0, 5].
QVariantMap OFXParamsPanelController::currentOverrides() const
{
    QVariantMap overrides;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
        const QVariantList value = it.value().toList();
        const QVariantList defaults = m_defaults.value(it.key()).toList();
        bool differs = value.size() != defaults.size();
        for (qsizetype i = 0; !differs && i < value.size(); ++i) {
            const QVariant &a = value[i];
            const QVariant &b = defaults[i];
            if (FQOFXIsNumber(a) && FQOFXIsNumber(b))
                differs = !(std::abs(a.toDouble() - b.toDouble()) < kSameNumber);
            else
                differs = FQOFXTextValue(a) != FQOFXTextValue(b);
        }
        if (differs)
            overrides.insert(it.key(), value);
    }
    return overrides;
}

void OFXParamsPanelController::storeValue(const QVariant &value, const QString &name, int index)
{
    // Starts from the default when nothing is stored yet, so changing one component keeps the
    // others. Gaps are filled with 0: storing 7 at index 2 of [1] gives [1, 0, 7]. The index must
    // not be negative.
    QVariantList list = (m_values.contains(name) ? m_values : m_defaults).value(name).toList();
    while (list.size() <= index)
        list.append(0);
    list[index] = value;
    m_values.insert(name, list);
}

double OFXParamsPanelController::numberValue(const QString &name, int index) const
{
    const QVariantList list = m_values.value(name).toList();
    // An unknown name, an index out of range and a text element all read as 0. Whether a number is
    // finite is left to the callers.
    if (index < 0 || index >= list.size() || !FQOFXIsNumber(list[index]))
        return 0;
    return list[index].toDouble();
}

QString OFXParamsPanelController::textValue(const QString &name, int index) const
{
    const QVariantList list = m_values.value(name).toList();
    if (index < 0 || index >= list.size())
        return QString();
    const QVariant &element = list[index];
    if (element.typeId() == QMetaType::QString || FQOFXIsNumber(element))
        return FQOFXTextValue(element);
    return QString();
}

QColor OFXParamsPanelController::colorValue(const QString &name) const
{
    // A value with fewer than four components is shown opaque; numberValue alone would give it an
    // alpha of 0.
    const double alpha = m_values.value(name).toList().size() >= 4 ? numberValue(name, 3) : 1.0;
    // Limits what is shown, not what is stored: a component of 1.5 is drawn as 1 and a NaN as 0.
    const auto channel = [](double value) { return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0; };
    return QColor::fromRgbF(float(channel(numberValue(name, 0))), float(channel(numberValue(name, 1))),
        float(channel(numberValue(name, 2))), float(channel(alpha)));
}

QString OFXParamsPanelController::fieldText(const QString &name, int index) const
{
    if (m_stringParams.contains(name))
        return textValue(name, index);
    return formatParamNumber(numberValue(name, index), m_integerParams.contains(name));
}

int OFXParamsPanelController::choiceIndex(const QString &name) const
{
    const QVariantMap *found = description(name);
    if (!found)
        return 0;
    const QStringList options = found->value(QStringLiteral("options")).toStringList();
    const auto valid = [&options](qint64 n) { return n >= 0 && n < options.size() ? int(n) : -1; };
    const QVariantList value = m_values.value(name).toList();
    const bool numeric = !value.isEmpty() && FQOFXIsNumber(value.first());
    // With enums, a stored number is taken as an index and a text is looked up among the enums,
    // then among the option labels. With enums [A, B] and two options, "B" gives 1. Whatever finds
    // no place comes out as -1 and is raised to 0.
    if (found->contains(QStringLiteral("enums"))) {
        if (numeric)
            return std::max(0, valid(FQOFXTruncate(value.first().toDouble())));
        const QString text = textValue(name, 0);
        const qsizetype inEnums = found->value(QStringLiteral("enums")).toStringList().indexOf(text);
        if (inEnums >= 0)
            return std::max(0, valid(inEnums));
        return std::max(0, int(options.indexOf(text)));
    }
    const double n = std::round(numberValue(name, 0));
    // Has to come before the cast below, which is undefined for a double that does not fit into
    // qint64.
    if (!std::isfinite(n) || std::abs(n) > 9.2e18)
        return 0;
    return std::max(0, valid(qint64(n)));
}

bool OFXParamsPanelController::isEnabled(const QString &name) const
{
    const QVariantMap *found = description(name);
    const QVariant enabled = found ? found->value(QStringLiteral("enabled")) : QVariant();
    // A parameter counts as enabled unless its description holds a real boolean that says
    // otherwise.
    return enabled.typeId() == QMetaType::Bool ? enabled.toBool() : true;
}

bool OFXParamsPanelController::isPopupEnabled(const QString &name) const
{
    const QVariantMap *found = description(name);
    // Asks the description and not the row, because a popup row without options holds the "—"
    // entry and so is not empty.
    return found && isEnabled(name) && !found->value(QStringLiteral("options")).toStringList().isEmpty();
}

bool OFXParamsPanelController::isHidden(const QString &name) const
{
    return m_hidden.value(name, false);
}

QStringList OFXParamsPanelController::options(const QString &name) const
{
    const auto row = m_rows.constFind(name);
    return row == m_rows.constEnd() ? QStringList() : row->options;
}

void OFXParamsPanelController::syncLiveInstance(const QVariantMap &values)
{
    // A returned message is logged and goes no further; the palette carries on with its own
    // values.
    if (const auto message = FQOFXHost::syncLiveInstanceForPlugin(m_pluginIdentifier, values))
        ofxBufferedLog(QStringLiteral("🎛️ OFX live instance for %1: %2").arg(m_pluginIdentifier, *message));
}

// Turns a stored index into the enum name it stands for, so [1] with enums [A, B] becomes [B].
// popupChanged stores names as well, which lets later comparisons meet like with like. An index
// outside the enums stays as it is.
void OFXParamsPanelController::normalizeChoiceValues()
{
    for (const QVariantMap &found : std::as_const(m_params)) {
        if (!hasName(found) || !found.contains(QStringLiteral("enums")))
            continue;
        const QString name = found.value(kName).toString();
        const QStringList enums = found.value(QStringLiteral("enums")).toStringList();
        const QVariantList value = m_values.value(name).toList();
        if (value.isEmpty() || !FQOFXIsNumber(value.first()))
            continue;
        const int index = FQOFXTruncate(value.first().toDouble());
        if (index >= 0 && index < enums.size())
            m_values.insert(name, QVariantList { enums[index] });
    }
}

bool OFXParamsPanelController::adoptReportedValues()
{
    bool changed = false;
    for (const QVariantMap &reported : std::as_const(m_params)) {
        if (!hasName(reported) || reported.value(QStringLiteral("secret")).toBool()
            || !reported.contains(QStringLiteral("value")))
            continue;
        const QString name = reported.value(kName).toString();
        // The parameter being dragged keeps the user's value; the plug-in does not have it yet and
        // would pull the control back.
        if (name == m_draggingParam || !m_defaults.contains(name))
            continue;
        const QVariantList value = reported.value(QStringLiteral("value")).toList();
        if (!sameValues(value, m_values.value(name).toList())) {
            m_values.insert(name, value);
            changed = true;
        }
    }
    return changed;
}

void OFXParamsPanelController::refreshControls(const QString &name)
{
    if (onControlsChanged)
        onControlsChanged(name);
}

void OFXParamsPanelController::sendParam(const QString &name)
{
    // Refreshing a control can make it signal a change; such an echo must not travel back to the
    // plug-in.
    if (m_suppressCallbacks)
        return;
    const auto message = FQOFXHost::setParam(name, m_values.value(name).toList(), m_pluginIdentifier);
    // No message means the value was accepted. The plug-in may have changed other parameters in
    // response, so its whole state is read again. After a failure the stored value stays and is
    // not read back.
    if (!message) {
        refreshFromPlugin();
        return;
    }
    ofxBufferedLog(QStringLiteral("🎛️ OFX setParam %1 → %2: %3").arg(name, m_pluginIdentifier, *message));
}

void OFXParamsPanelController::refreshFromPlugin()
{
    if (!FQOFXHost::hasLiveInstanceForPlugin(m_pluginIdentifier))
        return;
    const QList<QVariantMap> fresh = FQOFXHost::parametersForPlugin(m_pluginIdentifier);
    // An empty list is taken as nothing to adopt, so the palette keeps the descriptions it has.
    if (fresh.isEmpty())
        return;
    QHash<QString, QVariantMap> byName;
    for (const QVariantMap &found : fresh) {
        if (hasName(found))
            byName.insert(found.value(kName).toString(), found);
    }
    // Stays set until the last line of the method. A return added in between would leave sendParam
    // and reportChange switched off.
    m_suppressCallbacks = true;
    bool layoutChanged = false;
    for (QVariantMap &stored : m_params) {
        const QString name = stored.value(kName).toString();
        const auto freshOne = byName.constFind(name);
        if (!hasName(stored) || freshOne == byName.constEnd())
            continue;
        const QStringList previousOptions = stored.value(QStringLiteral("options")).toStringList();
        // Must happen before isEnabled is called below, which looks the description up in m_params
        // again. A dragged parameter also gets its new description, but its control is left alone.
        stored = *freshOne;
        if (name == m_draggingParam)
            continue;
        const QStringList options = stored.value(QStringLiteral("options")).toStringList();
        if (const auto row = m_rows.find(name); row != m_rows.end() && row->kind == OFXParamRow::Kind::Popup
            && previousOptions != options) {
            row->options = options.isEmpty() ? QStringList { QStringLiteral("—") } : options;
            if (onOptionsChanged)
                onOptionsChanged(name, row->options);
        }
        if (onEnabledChanged)
            onEnabledChanged(name, isEnabled(name));
        const bool hidden = stored.value(QStringLiteral("secret")).toBool();
        // Parameters that were secret when the palette was built have no row, so there is nothing
        // to show or hide for them.
        if (m_rows.contains(name) && isHidden(name) != hidden) {
            m_hidden.insert(name, hidden);
            if (onRowHiddenChanged)
                onRowHiddenChanged(name, hidden);
            layoutChanged = true;
        }
    }
    // When a value moved, the controls of all parameters but the dragged one are refreshed.
    // Otherwise the popups still are, because new options or enums can change the selected index
    // while the stored value stays the same.
    if (adoptReportedValues()) {
        for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
            if (it.key() != m_draggingParam)
                refreshControls(it.key());
        }
    } else {
        for (auto it = m_rows.constBegin(); it != m_rows.constEnd(); ++it) {
            if (it->kind == OFXParamRow::Kind::Popup && it.key() != m_draggingParam)
                refreshControls(it.key());
        }
    }
    if (layoutChanged && onLayoutChanged)
        onLayoutChanged();
    m_suppressCallbacks = false;
}

void OFXParamsPanelController::applyValues(const QVariantMap &overrides)
{
    // Starting from the defaults means that a parameter missing from the overrides goes back to
    // its default, and an empty map resets them all.
    QVariantMap merged = m_defaults;
    for (auto it = overrides.constBegin(); it != overrides.constEnd(); ++it) {
        if (m_defaults.contains(it.key()))
            merged.insert(it.key(), it.value().toList());
    }
    // Equal sets end here, without a message to the plug-in or a refresh of the controls.
    if (sameValueSets(merged, m_values))
        return;
    m_values = merged;
    normalizeChoiceValues();
    syncLiveInstance(currentOverrides());
    m_suppressCallbacks = true;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it)
        refreshControls(it.key());
    m_suppressCallbacks = false;
    // Reads back what the plug-in made of the new values. The owner is not told here; a caller
    // such as resetAllToDefaults does that.
    refreshFromPlugin();
}

// Replaces a timer that is still waiting, which is how each new change pushes the settle timer
// back. The handler holds a bare this, so the timers must be cancelled before the object goes
// away.
void OFXParamsPanelController::startTimer(
    std::optional<DispatchTimer> &timer, Clock::Duration delay, void (OFXParamsPanelController::*fired)())
{
    if (timer)
        timer->cancel();
    timer.emplace(DispatchQueue::main());
    timer->setEventHandler([this, fired] { (this->*fired)(); });
    timer->schedule(delay);
    timer->resume();
}

// Reports the first change of a burst at once, then at most one per throttle interval, and a final
// one when things settle. With changes at 0, 30 and 60 ms, the owner hears at 0 ms, then at 100 ms
// from throttleFired with the latest values. That second report restarts the settle delay, so the
// final one comes at 450 ms unless mouse-up brings it sooner.
void OFXParamsPanelController::reportChange(bool final)
{
    if (m_suppressCallbacks)
        return;
    if (final) {
        // A final report also ends the drag, so a pause longer than the settle delay lets the
        // plug-in's values reach that control again.
        m_draggingParam.reset();
        for (std::optional<DispatchTimer> *timer : { &m_throttleTimer, &m_settleTimer }) {
            if (*timer)
                (*timer)->cancel();
            timer->reset();
        }
        m_throttlePending = false;
        // Cleared before the owner is called: if the owner closes the palette from the callback,
        // close() finds nothing left to deliver and does not report twice.
        m_uncommitted = false;
        m_onChanged(currentOverrides(), true);
        return;
    }
    m_uncommitted = true;
    startTimer(m_settleTimer, kSettleDelay, &OFXParamsPanelController::settleFired);
    // An engaged timer means that the interval is still running. No value has to be kept for
    // later, since throttleFired reads the current ones.
    if (m_throttleTimer) {
        m_throttlePending = true;
        return;
    }
    m_onChanged(currentOverrides(), false);
    startTimer(m_throttleTimer, kThrottleInterval, &OFXParamsPanelController::throttleFired);
}

void OFXParamsPanelController::throttleFired()
{
    // Must come first, because reportChange takes an engaged timer for a running interval and
    // would merely mark the change as pending again.
    m_throttleTimer.reset();
    if (std::exchange(m_throttlePending, false))
        reportChange(false);
}

void OFXParamsPanelController::settleFired()
{
    m_settleTimer.reset();
    if (m_uncommitted)
        reportChange(true);
}

void OFXParamsPanelController::showStatus(const QString &text)
{
    if (m_statusTimer)
        m_statusTimer->cancel();
    // The old timer goes in every case, so it cannot wipe a newer text early. An empty text clears
    // the status at once and starts no timer.
    m_statusTimer.reset();
    m_statusText = text;
    if (!text.isEmpty())
        startTimer(m_statusTimer, kStatusDuration, &OFXParamsPanelController::statusExpired);
    if (onStatusChanged)
        onStatusChanged();
}

void OFXParamsPanelController::statusExpired()
{
    m_statusTimer.reset();
    m_statusText.clear();
    if (onStatusChanged)
        onStatusChanged();
}

void OFXParamsPanelController::close()
{
    // The flag is set before anything else, so a second call does nothing, even one made from the
    // callbacks below.
    if (std::exchange(m_closed, true))
        return;
    for (std::optional<DispatchTimer> *timer : { &m_throttleTimer, &m_settleTimer, &m_statusTimer }) {
        if (*timer)
            (*timer)->cancel();
        timer->reset();
    }
    // Runs after the timers are gone, so no throttled report can follow the final one.
    if (std::exchange(m_uncommitted, false))
        m_onChanged(currentOverrides(), true);
    m_alive.reset();
    // The owner hears of the closing last, after the final values have been delivered.
    if (m_onClosed)
        m_onClosed();
}

void OFXParamsPanelController::afterDrag(const QString &name, bool mouseUp)
{
    if (mouseUp) {
        // Has to precede sendParam: the refresh it triggers skips the dragged parameter, and at
        // mouse-up the value the plug-in settled on should be adopted for this one too.
        m_draggingParam.reset();
        sendParam(name);
        reportChange(true);
        return;
    }
    m_draggingParam = name;
    reportChange(false);
}

void OFXParamsPanelController::sliderChanged(const QString &name, int index, double value, bool mouseUp)
{
    // Integer sliders can stop between whole numbers: 3.6 is stored as 4, and the refresh below
    // shows that.
    const double x = m_integerParams.contains(name) ? std::round(value) : value;
    storeValue(x, name, index);
    refreshControls(name);
    afterDrag(name, mouseUp);
}

void OFXParamsPanelController::textFieldChanged(const QString &name, int index, const QString &text)
{
    const auto row = m_rows.constFind(name);
    if (row != m_rows.constEnd() && row->kind == OFXParamRow::Kind::Numeric && index >= 0
        && std::size_t(index) < row->sliders.size()) {
        const OFXSliderRange &range = row->sliders[std::size_t(index)];
        double v = FQOFXNumberValue(text);
        // A result that is not finite becomes 0 before the clamp, so in a range of 1 … 10 it ends
        // as 1.
        if (!std::isfinite(v))
            v = 0;
        // The slider's range also binds typed numbers, including a range that sliderRange made up.
        // A double without limits that was 3 when the palette was built takes at most 6.
        v = std::min(std::max(v, range.minimum), range.maximum);
        if (row->integer)
            v = std::round(v);
        storeValue(v, name, index);
    } else {
        storeValue(text, name, index);
    }
    // Clamping or rounding may have changed what was typed, so the field has to show the stored
    // value.
    refreshControls(name);
    sendParam(name);
    reportChange(true);
}

void OFXParamsPanelController::checkboxChanged(const QString &name, bool on)
{
    storeValue(on ? 1 : 0, name, 0);
    sendParam(name);
    reportChange(true);
}

void OFXParamsPanelController::popupChanged(const QString &name, int selectedIndex)
{
    const QVariantMap *found = description(name);
    // Stores what choiceIndex expects to read: the enum name where the parameter has enums,
    // otherwise the index itself.
    if (found && found->contains(QStringLiteral("enums"))) {
        const QStringList enums = found->value(QStringLiteral("enums")).toStringList();
        storeValue(selectedIndex >= 0 && selectedIndex < enums.size() ? enums[selectedIndex] : QString(), name, 0);
    } else {
        storeValue(selectedIndex, name, 0);
    }
    sendParam(name);
    reportChange(true);
}

void OFXParamsPanelController::colorChanged(const QString &name, const QColor &color, bool mouseUp)
{
    const QColor rgb = color.toRgb();
    storeValue(rgb.redF(), name, 0);
    storeValue(rgb.greenF(), name, 1);
    storeValue(rgb.blueF(), name, 2);
    // An RGB parameter must not get a fourth component; its list would then be longer than its
    // default, and currentOverrides would report it as changed whatever its color.
    if (m_defaults.value(name).toList().size() > 3)
        storeValue(rgb.alphaF(), name, 3);
    afterDrag(name, mouseUp);
}

void OFXParamsPanelController::pushButtonPressed(const QString &name)
{
    const auto message = FQOFXHost::pressButton(name, m_pluginIdentifier);
    // A press without a message clears the status, including a warning left by an earlier one.
    showStatus(message ? QStringLiteral("⚠️ ") + *message : QString());
    // Unlike sendParam, this reads the state back after a failed press as well.
    refreshFromPlugin();
}

void OFXParamsPanelController::resetAllToDefaults()
{
    applyValues({});
    // Needed even when applyValues returned early: it ends a drag, stops the pending timers and
    // gives the owner a final report.
    reportChange(true);
}

} // namespace fq
