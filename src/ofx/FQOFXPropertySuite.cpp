// The property suite: plug-ins read and write host property sets through it. "Set" and "get" act
// on the table of the function's own type; there is no conversion between tables.
#include "ofx/FQOFXObjects.h"
#include "ofx/FQOFXSuites.h"

namespace {

using fq::FQOFXObject;
using fq::FQOFXPropertySet;

// One zero byte shared by every reply for an empty string. It is a plain char array, so it can be
// handed out through the suite's char ** without a cast, and it lives as long as the process.
char g_emptyPropertyText[1] = { 0 };

// Shared path of the single-value writers and propReset: turns the opaque handle into a property
// set, refuses a null set or null name, then runs `store` on the set. The status reports only
// those two checks, as `store` returns nothing.
template <class Store> OfxStatus setOne(OfxPropertySetHandle handle, const char *name, Store store)
{
    FQOFXPropertySet *set = FQOFXObject(handle);
    if (!set || !name)
        return kOfxStatErrBadHandle;
    // Must follow the test above: the callers' lambdas use both the set and the captured name.
    store(*set);
    return kOfxStatOK;
}

// Reading counterpart of setOne. `destination` is passed only to be tested for null; the write
// goes through the typed pointer that `load` has captured, so on an error the plug-in's variable
// keeps its old value.
template <class Load> OfxStatus getOne(OfxPropertySetHandle handle, const char *name, const void *destination, Load load)
{
    const FQOFXPropertySet *set = FQOFXObject(handle);
    if (!set || !name || !destination)
        return kOfxStatErrBadHandle;
    load(*set);
    return kOfxStatOK;
}

} // namespace

extern "C" {

// These functions have C linkage because the suite hands them to plug-ins as C function pointers;
// `static` keeps their names private to this file. A null `value` is not an error here and is
// passed on like any other pointer.
static OfxStatus propSetPointer(OfxPropertySetHandle h, const char *name, int index, void *value)
{
    return setOne(h, name, [&](FQOFXPropertySet &s) { s.setPointer(name, index, value); });
}

static OfxStatus propSetString(OfxPropertySetHandle h, const char *name, int index, const char *value)
{
    // A null text is stored as an empty one; only a null handle or name is refused.
    return setOne(h, name, [&](FQOFXPropertySet &s) { s.setString(name, index, value ? value : ""); });
}

static OfxStatus propSetDouble(OfxPropertySetHandle h, const char *name, int index, double value)
{
    return setOne(h, name, [&](FQOFXPropertySet &s) { s.setDouble(name, index, value); });
}

static OfxStatus propSetInt(OfxPropertySetHandle h, const char *name, int index, int value)
{
    return setOne(h, name, [&](FQOFXPropertySet &s) { s.setInt(name, index, value); });
}

static OfxStatus propSetPointerN(OfxPropertySetHandle h, const char *name, int count, void *const *values)
{
    // A null array or a count of zero or less writes nothing and still answers kOfxStatOK. With a
    // count of 3, indices 0, 1 and 2 are written, each through the single-value call.
    for (int i = 0; values && i < count; ++i)
        propSetPointer(h, name, i, values[i]);
    return kOfxStatOK;
}

static OfxStatus propSetStringN(OfxPropertySetHandle h, const char *name, int count, const char *const *values)
{
    for (int i = 0; values && i < count; ++i)
        propSetString(h, name, i, values[i]);
    return kOfxStatOK;
}

static OfxStatus propSetDoubleN(OfxPropertySetHandle h, const char *name, int count, const double *values)
{
    for (int i = 0; values && i < count; ++i)
        propSetDouble(h, name, i, values[i]);
    return kOfxStatOK;
}

static OfxStatus propSetIntN(OfxPropertySetHandle h, const char *name, int count, const int *values)
{
    for (int i = 0; values && i < count; ++i)
        propSetInt(h, name, i, values[i]);
    return kOfxStatOK;
}

static OfxStatus propGetPointer(OfxPropertySetHandle h, const char *name, int index, void **value)
{
    return getOne(h, name, value, [&](const FQOFXPropertySet &s) { *value = s.pointer(name, index); });
}

static OfxStatus propGetString(OfxPropertySetHandle h, const char *name, int index, char **value)
{
    return getOne(h, name, value, [&](const FQOFXPropertySet &s) {
        // Held by reference because the pointer given out must outlive this lambda: c_str() of a
        // local copy would dangle on return. As with any std::string, changing or destroying the
        // stored text ends the pointer's validity.
        const std::string &text = s.string(name, index);
        // The text stays in the set's own storage; plug-ins only read through the pointer.
        *value = text.empty() ? g_emptyPropertyText : const_cast<char *>(text.c_str());
    });
}

static OfxStatus propGetDouble(OfxPropertySetHandle h, const char *name, int index, double *value)
{
    return getOne(h, name, value, [&](const FQOFXPropertySet &s) { *value = s.doubleValue(name, index); });
}

static OfxStatus propGetInt(OfxPropertySetHandle h, const char *name, int index, int *value)
{
    return getOne(h, name, value, [&](const FQOFXPropertySet &s) { *value = s.intValue(name, index); });
}

static OfxStatus propGetPointerN(OfxPropertySetHandle h, const char *name, int count, void **values)
{
    // Each slot's address is passed on, so every element gets its own lookup at index i.
    for (int i = 0; values && i < count; ++i)
        propGetPointer(h, name, i, &values[i]);
    return kOfxStatOK;
}

static OfxStatus propGetStringN(OfxPropertySetHandle h, const char *name, int count, char **values)
{
    for (int i = 0; values && i < count; ++i)
        propGetString(h, name, i, &values[i]);
    return kOfxStatOK;
}

static OfxStatus propGetDoubleN(OfxPropertySetHandle h, const char *name, int count, double *values)
{
    for (int i = 0; values && i < count; ++i)
        propGetDouble(h, name, i, &values[i]);
    return kOfxStatOK;
}

static OfxStatus propGetIntN(OfxPropertySetHandle h, const char *name, int count, int *values)
{
    for (int i = 0; values && i < count; ++i)
        propGetInt(h, name, i, &values[i]);
    return kOfxStatOK;
}

static OfxStatus propReset(OfxPropertySetHandle h, const char *name)
{
    // Goes through setOne although there is no value to write, because reset needs the set
    // non-const.
    return setOne(h, name, [&](FQOFXPropertySet &s) { s.reset(name); });
}

static OfxStatus propGetDimension(OfxPropertySetHandle h, const char *name, int *count)
{
    return getOne(h, name, count, [&](const FQOFXPropertySet &s) { *count = s.dimension(name); });
}

} // extern "C"

namespace fq {

const OfxPropertySuiteV1 &FQOFXPropertySuite()
{
    // Initialised by position, so the order must follow the members of OfxPropertySuiteV1. Being a
    // function-local static, it is built on the first call and its address stays valid for
    // plug-ins that keep the pointer.
    static const OfxPropertySuiteV1 suite { propSetPointer, propSetString, propSetDouble,
        propSetInt, propSetPointerN, propSetStringN, propSetDoubleN, propSetIntN, propGetPointer,
        propGetString, propGetDouble, propGetInt, propGetPointerN, propGetStringN, propGetDoubleN,
        propGetIntN, propReset, propGetDimension };
    return suite;
}

} // namespace fq
