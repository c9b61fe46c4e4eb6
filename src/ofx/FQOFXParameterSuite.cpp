// The parameter suite: plug-ins define parameters while they describe themselves and read and
// write their current values in instances. Values travel as C variable arguments, one per
// component, in the parameter kind's promoted C type (double, int or char pointer).
#include "ofx/FQOFXObjects.h"
#include "ofx/FQOFXParamValues.h"
#include "ofx/FQOFXSuites.h"

#include <array>
#include <cstdarg>

namespace {

using fq::FQOFXClassifyParamType;
using fq::FQOFXHandle;
using fq::FQOFXObject;
using fq::FQOFXParam;
using fq::FQOFXValueClass;
using fq::FQOFXValueKind;

// Carries parameter definitions and values between C callers and the host's parameter objects.
// Handles are turned back into objects and checked for null where they are used, then the variable
// arguments are walked by the class of the parameter's type, which must match what the caller
// passed. Values have no animation: reading at a time gives the current value, derivatives are
// zero and there are no keys. Operations that would need animation or copying answer unsupported.
char g_emptyText[1] = { 0 };

// Writes the current values into the destinations; a null destination is skipped, but its
// argument is still consumed so the following ones line up.
void readValues(const FQOFXParam &param, va_list args)
{
    const FQOFXValueClass valueClass = FQOFXClassifyParamType(param.type);
    for (int i = 0; i < valueClass.count; ++i) {
        const auto at = std::size_t(i);
        switch (valueClass.kind) {
        case FQOFXValueKind::Double:
            if (double *destination = va_arg(args, double *))
                *destination = at < param.doubles.size() ? param.doubles[at] : 0.0;
            break;
        case FQOFXValueKind::Integer:
            if (int *destination = va_arg(args, int *))
                *destination = at < param.ints.size() ? param.ints[at] : 0;
            break;
        case FQOFXValueKind::String:
            if (char **destination = va_arg(args, char **)) {
                // The caller receives a pointer into the parameter's own storage, valid only until
                // that text is changed or its array moves. An empty or absent text points to the
                // shared one-byte buffer instead, so the result is never null.
                const bool present = at < param.texts.size() && !param.texts[at].empty();
                *destination = present ? const_cast<char *>(param.texts[at].c_str()) : g_emptyText;
            }
            break;
        case FQOFXValueKind::None:
            return;
        }
    }
}

// Stores one argument per component, without reporting whether anything changed. A null text is
// stored as empty text.
void writeValues(FQOFXParam &param, va_list args)
{
    const FQOFXValueClass valueClass = FQOFXClassifyParamType(param.type);
    if (valueClass.kind == FQOFXValueKind::None)
        return;
    // Every argument is read before anything is stored: a text may point into this parameter's
    // own storage, which growing the arrays would move.
    std::array<double, 4> numbers {};
    // Four slots suffice because RGBA, the largest class, has four components.
    std::array<std::string, 4> texts;
    for (int i = 0; i < valueClass.count; ++i) {
        const auto at = std::size_t(i);
        if (valueClass.kind == FQOFXValueKind::Double)
            numbers[at] = va_arg(args, double);
        else if (valueClass.kind == FQOFXValueKind::Integer)
            numbers[at] = va_arg(args, int);
        else if (const char *text = va_arg(args, const char *))
            texts[at] = text;
    }
    fq::FQOFXGrowParamValues(param, valueClass.count);
    for (std::size_t i = 0; i < std::size_t(valueClass.count); ++i) {
        if (valueClass.kind == FQOFXValueKind::String) {
            param.texts[i] = std::move(texts[i]);
            continue;
        }
        param.doubles[i] = numbers[i];
        // Doubles are rounded into the integer array, 2.5 becoming 3. Integer arguments come
        // through unchanged, since a double holds every 32-bit integer exactly.
        param.ints[i] = fq::FQOFXRound(numbers[i]);
    }
}

// String components neither write nor consume an argument. As in readValues, a null destination is
// consumed and skipped.
void writeZeroDerivatives(const FQOFXParam &param, va_list args)
{
    const FQOFXValueClass valueClass = FQOFXClassifyParamType(param.type);
    for (int i = 0; i < valueClass.count; ++i) {
        if (valueClass.kind == FQOFXValueKind::Double) {
            if (double *destination = va_arg(args, double *))
                *destination = 0.0;
        } else if (valueClass.kind == FQOFXValueKind::Integer) {
            if (int *destination = va_arg(args, int *))
                *destination = 0;
        }
    }
}

} // namespace

extern "C" {

// Defining a name twice appends a second parameter rather than failing. The property set handed
// out stays at its address while further parameters are added, so the plug-in can go on filling it
// in.
static OfxStatus paramDefine(OfxParamSetHandle paramSet, const char *paramType, const char *name,
    OfxPropertySetHandle *propertySet)
{
    fq::FQOFXParamSet *set = FQOFXObject(paramSet);
    if (!set || !paramType || !name)
        return kOfxStatErrBadHandle;
    FQOFXParam &param = set->define(paramType, name);
    if (propertySet)
        *propertySet = FQOFXHandle(&param.properties);
    return kOfxStatOK;
}

static OfxStatus paramGetHandle(
    OfxParamSetHandle paramSet, const char *name, OfxParamHandle *param, OfxPropertySetHandle *propertySet)
{
    const fq::FQOFXParamSet *set = FQOFXObject(paramSet);
    if (!set || !name)
        return kOfxStatErrBadHandle;
    FQOFXParam *found = set->find(name);
    // The output arguments are left untouched when the name is unknown.
    if (!found)
        return kOfxStatErrUnknown;
    // Either output may be null if the caller wants just the other. Both receive the same address,
    // because the property set is the parameter's first member.
    if (param)
        *param = FQOFXHandle(found);
    if (propertySet)
        *propertySet = FQOFXHandle(&found->properties);
    return kOfxStatOK;
}

static OfxStatus paramSetGetPropertySet(OfxParamSetHandle paramSet, OfxPropertySetHandle *propHandle)
{
    fq::FQOFXParamSet *set = FQOFXObject(paramSet);
    if (!set || !propHandle)
        return kOfxStatErrBadHandle;
    *propHandle = FQOFXHandle(&set->properties);
    return kOfxStatOK;
}

static OfxStatus paramGetPropertySet(OfxParamHandle paramHandle, OfxPropertySetHandle *propHandle)
{
    FQOFXParam *param = FQOFXObject(paramHandle);
    if (!param || !propHandle)
        return kOfxStatErrBadHandle;
    *propHandle = FQOFXHandle(&param->properties);
    return kOfxStatOK;
}

static OfxStatus paramGetValue(OfxParamHandle paramHandle, ...)
{
    const FQOFXParam *param = FQOFXObject(paramHandle);
    if (!param)
        return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, paramHandle);
    readValues(*param, args);
    va_end(args);
    return kOfxStatOK;
}

// The time does not affect the result; it serves as the last named argument, after which the
// variable ones start.
static OfxStatus paramGetValueAtTime(OfxParamHandle paramHandle, OfxTime time, ...)
{
    const FQOFXParam *param = FQOFXObject(paramHandle);
    if (!param)
        return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, time);
    readValues(*param, args);
    va_end(args);
    return kOfxStatOK;
}

static OfxStatus paramGetDerivative(OfxParamHandle paramHandle, OfxTime time, ...)
{
    const FQOFXParam *param = FQOFXObject(paramHandle);
    if (!param)
        return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, time);
    writeZeroDerivatives(*param, args);
    va_end(args);
    return kOfxStatOK;
}

// The destination arguments are not read, so the caller's variables keep their contents.
static OfxStatus paramGetIntegral(OfxParamHandle, OfxTime, OfxTime, ...)
{
    return kOfxStatErrUnsupported;
}

static OfxStatus paramSetValue(OfxParamHandle paramHandle, ...)
{
    FQOFXParam *param = FQOFXObject(paramHandle);
    if (!param)
        return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, paramHandle);
    writeValues(*param, args);
    va_end(args);
    return kOfxStatOK;
}

// Nothing is stored, not even as the current value; paramSetValue is the way to write.
static OfxStatus paramSetValueAtTime(OfxParamHandle, OfxTime, ...)
{
    return kOfxStatErrUnsupported;
}

static OfxStatus paramGetNumKeys(OfxParamHandle, unsigned int *numberOfKeys)
{
    if (numberOfKeys)
        *numberOfKeys = 0;
    return kOfxStatOK;
}

// With no keys, every index is out of range. The output still gets a defined value, as it does in
// paramGetKeyIndex.
static OfxStatus paramGetKeyTime(OfxParamHandle, unsigned int, OfxTime *time)
{
    if (time)
        *time = 0.0;
    return kOfxStatErrUnknown;
}

static OfxStatus paramGetKeyIndex(OfxParamHandle, OfxTime, int, int *index)
{
    if (index)
        *index = -1;
    return kOfxStatErrUnknown;
}

// There being no keys, deletion has nothing to do and succeeds, here and in paramDeleteAllKeys.
static OfxStatus paramDeleteKey(OfxParamHandle, OfxTime)
{
    return kOfxStatOK;
}

static OfxStatus paramDeleteAllKeys(OfxParamHandle)
{
    return kOfxStatOK;
}

static OfxStatus paramCopy(OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD *)
{
    return kOfxStatErrUnsupported;
}

// Edit brackets are accepted without effect: writes between them take effect at once, and nothing
// checks that begin and end are paired.
static OfxStatus paramEditBegin(OfxParamSetHandle, const char *)
{
    return kOfxStatOK;
}

static OfxStatus paramEditEnd(OfxParamSetHandle)
{
    return kOfxStatOK;
}

} // extern "C"

namespace fq {

// The initialiser is positional, so the functions must stay in the order of the suite's fields.
// The table is built on the first call and keeps its address from then on.
const OfxParameterSuiteV1 &FQOFXParameterSuite()
{
    static const OfxParameterSuiteV1 suite { paramDefine, paramGetHandle, paramSetGetPropertySet,
        paramGetPropertySet, paramGetValue, paramGetValueAtTime, paramGetDerivative,
        paramGetIntegral, paramSetValue, paramSetValueAtTime, paramGetNumKeys, paramGetKeyTime,
        paramGetKeyIndex, paramDeleteKey, paramDeleteAllKeys, paramCopy, paramEditBegin,
        paramEditEnd };
    return suite;
}

} // namespace fq
