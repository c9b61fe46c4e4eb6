// The parameter descriptions the host answers for a registered plug-in: what the parameter
// palette builds its rows from and its presets compare against.
#include "ofx/FQOFXHost.h"

#include "ofx/FQOFXHostState.h"
#include "ofx/FQOFXParamValues.h"

#include <map>

namespace fq {

namespace {

// Turns the parameters of a scanned plug-in into one map each, in the order of its parameter set.
// parametersForPlugin picks the source under the host state's lock: the live instance when there
// is one, else the plug-in's descriptor. It indexes the group parameters by name, then describe
// fills each map through the helpers for labels, group chains, limits, defaults and current
// values. The maps hold copies, so they stay valid after the lock is released.
constexpr int kMaxGroupDepth = 16;

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

// A null pointer, for a property that is not there, gives an empty list.
QStringList texts(const std::vector<std::string> *values)
{
    QStringList list;
    if (values) {
        for (const std::string &value : *values)
            list.append(text(value));
    }
    return list;
}

QString labelOf(const FQOFXParam &param)
{
    const std::string &label = FQOFXStringProp(param.properties, kOfxPropLabel);
    return text(label.empty() ? param.name : label);
}

QStringList groupsOf(const FQOFXParam &param, const std::map<std::string, const FQOFXParam *> &groups)
{
    QStringList chain;
    std::string parent = FQOFXStringProp(param.properties, kOfxParamPropParent);
    // Follows parent names upwards and prepends each label, so the outermost group comes first: a
    // parameter in Inner, itself in Outer, gives Outer, Inner. An unknown parent ends the chain
    // but keeps what was found. The depth limit also stops groups that name each other as parent,
    // which would otherwise loop forever.
    while (!parent.empty() && chain.size() < kMaxGroupDepth) {
        const auto group = groups.find(parent);
        if (group == groups.end())
            break;
        chain.prepend(labelOf(*group->second));
        parent = FQOFXStringProp(group->second->properties, kOfxParamPropParent);
    }
    return chain;
}

// "OfxParamPropDisplayMin" (or "…Max") when it has values, else the plain limit: doubles when the
// name has any, else integers; nothing when neither name has values.
std::optional<QVariantList> limits(const FQOFXPropertySet &props, const char *display, const char *plain)
{
    // The display name is tried with both number types before the plain one, so integer display
    // limits win over plain limits stored as doubles.
    for (const char *name : { display, plain }) {
        if (const std::vector<double> *doubles = props.doubles(name); doubles && !doubles->empty()) {
            QVariantList list;
            for (double value : *doubles)
                list.append(value);
            return list;
        }
        if (const std::vector<int32_t> *ints = props.ints(name); ints && !ints->empty()) {
            QVariantList list;
            for (int32_t value : *ints)
                list.append(int(value));
            return list;
        }
    }
    return std::nullopt;
}

QVariantList defaultsOf(const FQOFXParam &param, FQOFXValueClass valueClass)
{
    const FQOFXPropertySet &props = param.properties;
    const int doubleCount = props.doubleCount(kOfxParamPropDefault);
    const int intCount = props.intCount(kOfxParamPropDefault);
    QVariantList list;
    // A choice's default is stored as an index but reported as the option's token, the same form
    // currentValuesOf uses. Without a stored default, index 0 is taken.
    if (param.type == kOfxParamTypeChoice) {
        const int index = intCount > 0 ? props.intValue(kOfxParamPropDefault)
            : doubleCount > 0          ? FQOFXRound(props.doubleValue(kOfxParamPropDefault))
                                       : 0;
        list.append(text(FQOFXChoiceToken(param, index)));
        return list;
    }
    switch (valueClass.kind) {
    case FQOFXValueKind::String:
        // At least one text is listed, even when the class gives a count of 0.
        for (int i = 0; i < std::max(1, valueClass.count); ++i)
            list.append(text(props.string(kOfxParamPropDefault, i)));
        break;
    case FQOFXValueKind::Integer:
        for (int i = 0; i < valueClass.count; ++i) {
            // Each component is chosen separately: an integer if one is stored at that position,
            // else the rounded double, else 0. With no integers, doubles 1.0 and 2.0 and a count
            // of 3, the result is 1, 2, 0.
            const int value = intCount > i ? props.intValue(kOfxParamPropDefault, i)
                : doubleCount > i          ? FQOFXRound(props.doubleValue(kOfxParamPropDefault, i))
                                           : 0;
            list.append(value);
        }
        break;
    case FQOFXValueKind::Double:
        for (int i = 0; i < valueClass.count; ++i) {
            // The same rule with the preference reversed: doubles first, then integers.
            const double value = doubleCount > i ? props.doubleValue(kOfxParamPropDefault, i)
                : intCount > i                   ? double(props.intValue(kOfxParamPropDefault, i))
                                                 : 0.0;
            list.append(value);
        }
        break;
    case FQOFXValueKind::None:
        break;
    }
    return list;
}

QVariantList currentValuesOf(const FQOFXParam &param, FQOFXValueClass valueClass)
{
    QVariantList list;
    // Reads past the end give the type's empty value (0, 0.0 or an empty text), so a value array
    // shorter than the class's count still fills the list.
    const auto at = [](const auto &values, int i) {
        return std::size_t(i) < values.size() ? values[std::size_t(i)] : typename std::decay_t<decltype(values)>::value_type {};
    };
    if (param.type == kOfxParamTypeChoice) {
        const std::string token = FQOFXChoiceToken(param, at(param.ints, 0));
        // An index without a token leaves the list empty, and describe then omits the value.
        // defaultsOf differs: it always lists one text for a choice, even an empty one.
        if (!token.empty())
            list.append(text(token));
        return list;
    }
    switch (valueClass.kind) {
    case FQOFXValueKind::String:
        for (int i = 0; i < std::max(1, valueClass.count); ++i)
            list.append(text(at(param.texts, i)));
        break;
    case FQOFXValueKind::Integer:
        for (int i = 0; i < valueClass.count; ++i)
            list.append(int(at(param.ints, i)));
        break;
    case FQOFXValueKind::Double:
        for (int i = 0; i < valueClass.count; ++i)
            list.append(at(param.doubles, i));
        break;
    case FQOFXValueKind::None:
        break;
    }
    return list;
}

QVariantMap describe(const FQOFXParam &param, const std::map<std::string, const FQOFXParam *> &groups, bool withValue)
{
    const FQOFXPropertySet &props = param.properties;
    const FQOFXValueClass valueClass = FQOFXClassifyParamType(param.type);
    // The two flags differ when their property is missing: a parameter is then not secret, but
    // enabled. The default entry is always there, as an empty list for types that carry no value.
    QVariantMap description {
        { QStringLiteral("name"), text(param.name) },
        { QStringLiteral("type"), text(param.type) },
        { QStringLiteral("label"), labelOf(param) },
        { QStringLiteral("hint"), text(FQOFXStringProp(props, kOfxParamPropHint)) },
        { QStringLiteral("groups"), groupsOf(param, groups) },
        { QStringLiteral("secret"), props.intCount(kOfxParamPropSecret) > 0 && props.intValue(kOfxParamPropSecret) != 0 },
        { QStringLiteral("enabled"), props.intCount(kOfxParamPropEnabled) == 0 || props.intValue(kOfxParamPropEnabled) != 0 },
        { QStringLiteral("default"), defaultsOf(param, valueClass) },
    };
    // A missing limit leaves out its key, so readers must test for min and max instead of
    // expecting a number.
    if (const auto min = limits(props, kOfxParamPropDisplayMin, kOfxParamPropMin))
        description.insert(QStringLiteral("min"), *min);
    if (const auto max = limits(props, kOfxParamPropDisplayMax, kOfxParamPropMax))
        description.insert(QStringLiteral("max"), *max);
    if (param.type == kOfxParamTypeChoice || param.type == kOfxParamTypeStrChoice) {
        const QStringList options = texts(props.strings(kOfxParamPropChoiceOption));
        const QStringList enums = texts(props.strings(kOfxParamPropChoiceEnum));
        description.insert(QStringLiteral("options"), options);
        // Without enum names of their own, the options serve as enums too, so readers can use this
        // key for either kind of choice.
        description.insert(QStringLiteral("enums"), enums.isEmpty() ? options : enums);
    }
    if (withValue) {
        const QVariantList value = currentValuesOf(param, valueClass);
        // Types without a value, such as those classed as None, get no value key even on a live
        // instance.
        if (!value.isEmpty())
            description.insert(QStringLiteral("value"), value);
    }
    return description;
}

} // namespace

QList<QVariantMap> FQOFXHost::parametersForPlugin(const QString &identifier)
{
    if (identifier.isEmpty())
        return {};
    FQOFXHostState &state = FQOFXHostState::shared();
    // Held until the return, because the record, the effect and the group pointers below all refer
    // into the shared state.
    const std::lock_guard lock(state.lock);
    const FQOFXPluginRecord *record = state.scannedRecord(identifier);
    if (!record)
        return {};
    const auto live = state.liveInstances.find(identifier);
    const bool fromLive = live != state.liveInstances.end();
    // Only a live instance has current values to report; from the descriptor, the maps carry
    // defaults but no value key.
    const FQOFXEffect &effect = fromLive ? *live->second->effect : *record->descriptor;

    // Filled in a pass of its own before anything is described, since a parameter may come before
    // its group in the set. The pointers are borrowed from the effect, and if two groups share a
    // name the later one is used.
    std::map<std::string, const FQOFXParam *> groups;
    for (const auto &param : effect.paramSet.params) {
        if (param->type == kOfxParamTypeGroup)
            groups[param->name] = param.get();
    }
    QList<QVariantMap> descriptions;
    // Groups are described as entries too, alongside the parameters they contain.
    for (const auto &param : effect.paramSet.params)
        descriptions.append(describe(*param, groups, fromLive));
    return descriptions;
}

} // namespace fq
