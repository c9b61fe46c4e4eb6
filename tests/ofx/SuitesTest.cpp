/*
 * Checks the host's OpenFX suites from the plug-in's side: the tests call the fetched function
 * tables directly, with no plug-in loaded. Host objects such as FQOFXPropertySet and FQOFXEffect
 * live on the test's stack, FQOFXHandle turns them into the handles a suite takes, and FQOFXObject
 * leads back to the object so that stored state can be compared with what the suite reports. A
 * handle is therefore good only while its test runs. Many outputs start at a value the suite
 * should not produce, so that a call which writes nothing shows up.
 */
#include "ofx/FQOFXObjects.h"
#include "ofx/FQOFXSuites.h"
#include "ofx/OFXLog.h"
#include "platform/threads/AvailableCores.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using namespace fq;

namespace {

// The fetch returns an untyped pointer, so the struct in the cast must match both the name and the
// version asked for. Dereferencing it relies on the host having that version, which the FetchSuite
// test checks.
const OfxPropertySuiteV1 &props()
{
    return *static_cast<const OfxPropertySuiteV1 *>(FQOFXFetchSuite(nullptr, kOfxPropertySuite, 1));
}
const OfxParameterSuiteV1 &params()
{
    return *static_cast<const OfxParameterSuiteV1 *>(FQOFXFetchSuite(nullptr, kOfxParameterSuite, 1));
}
const OfxImageEffectSuiteV1 &effects()
{
    return *static_cast<const OfxImageEffectSuiteV1 *>(FQOFXFetchSuite(nullptr, kOfxImageEffectSuite, 1));
}
const OfxMultiThreadSuiteV1 &threads()
{
    return *static_cast<const OfxMultiThreadSuiteV1 *>(FQOFXFetchSuite(nullptr, kOfxMultiThreadSuite, 1));
}

TEST(FetchSuite, AnswersVersionOneSuitesAndTheSecondMessageSuite)
{
    struct Case {
        const char *name;
        int version;
        bool found;
    };
    // The message suite is offered in versions 1 and 2 and refused at 3, so a host cannot simply
    // answer every version from 1 up. A null name has to give null as well.
    const Case cases[] = {
        { kOfxPropertySuite, 1, true },
        { kOfxPropertySuite, 2, false },
        { kOfxParameterSuite, 1, true },
        { kOfxImageEffectSuite, 1, true },
        { kOfxMemorySuite, 1, true },
        { kOfxMultiThreadSuite, 1, true },
        { kOfxMessageSuite, 1, true },
        { kOfxMessageSuite, 2, true },
        { kOfxMessageSuite, 3, false },
        { "OfxInteractSuite", 1, false },
        { "OfxInteractSuite", 2, false },
        { nullptr, 1, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(FQOFXFetchSuite(nullptr, c.name, c.version) != nullptr, c.found)
            << (c.name ? c.name : "(null)") << " v" << c.version;
    // Version 2 of the message suite adds the persistent message calls to version 1, so this cast
    // is right only for a fetch that asked for 2.
    const auto *v2 = static_cast<const OfxMessageSuiteV2 *>(FQOFXFetchSuite(nullptr, kOfxMessageSuite, 2));
    EXPECT_NE(v2->clearPersistentMessage, nullptr);
    EXPECT_EQ(v2->clearPersistentMessage(nullptr), kOfxStatErrBadHandle);
    // A plug-in reaches the suites through this struct. Comparing addresses shows that it hands
    // out the host's one memory table and not a copy.
    EXPECT_EQ(FQOFXHostStructure()->fetchSuite(nullptr, kOfxMemorySuite, 1), &FQOFXMemorySuite());
}

TEST(PropertySuite, DimensionsIndexGrowthAndMissingProperties)
{
    FQOFXPropertySet set;
    const OfxPropertySetHandle h = FQOFXHandle(&set);
    // Writing index 3 of a property that does not exist yet creates four values, 0 to 3, and the
    // gap reads back as 0.0.
    EXPECT_EQ(props().propSetDouble(h, "d", 3, 2.0), kOfxStatOK);
    int dimension = -1;
    EXPECT_EQ(props().propGetDimension(h, "d", &dimension), kOfxStatOK);
    EXPECT_EQ(dimension, 4);
    double values[4] = { 9, 9, 9, 9 };
    EXPECT_EQ(props().propGetDoubleN(h, "d", 4, values), kOfxStatOK);
    EXPECT_EQ(values[0], 0.0);
    EXPECT_EQ(values[2], 0.0);
    EXPECT_EQ(values[3], 2.0);

    const double three[] = { 1, 2, 3 };
    props().propSetDoubleN(h, "mixed", 3, three);
    // The name now holds three doubles and one int. The dimension stays 3, which rules out both
    // the sum, 4, and the count of the type written last, 1.
    props().propSetInt(h, "mixed", 0, 5);
    props().propGetDimension(h, "mixed", &dimension);
    EXPECT_EQ(dimension, 3);

    double asDouble = 7;
    EXPECT_EQ(props().propGetDouble(h, "onlyInt", 0, &asDouble), kOfxStatOK);
    props().propSetInt(h, "onlyInt", 0, 4);
    // The int 4 must not appear as 4.0. The read succeeds all the same and writes 0.0, just as for
    // a value that was never set.
    EXPECT_EQ(props().propGetDouble(h, "onlyInt", 0, &asDouble), kOfxStatOK);
    EXPECT_EQ(asDouble, 0.0) << "no conversion between tables";

    char *text = nullptr;
    // A missing string is no error: the plug-in gets OK and a pointer to an empty text, which it
    // can read without a null check.
    EXPECT_EQ(props().propGetString(h, "missing", 0, &text), kOfxStatOK);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    props().propSetString(h, "s", 0, nullptr);
    props().propGetString(h, "s", 0, &text);
    EXPECT_STREQ(text, "");

    EXPECT_EQ(props().propGetInt(h, "d", -5, nullptr), kOfxStatErrBadHandle);
    int negative = 3;
    // Index 0 holds 4, so the 0 read here shows that a negative index is not clamped to the first
    // value.
    EXPECT_EQ(props().propGetInt(h, "onlyInt", -1, &negative), kOfxStatOK);
    EXPECT_EQ(negative, 0);
    EXPECT_EQ(props().propSetInt(nullptr, "x", 0, 1), kOfxStatErrBadHandle);
    EXPECT_EQ(props().propSetInt(h, nullptr, 0, 1), kOfxStatErrBadHandle);
    // The array setter answers OK for a null set, where the single-value setter above answers
    // kOfxStatErrBadHandle. The two are expected to differ.
    EXPECT_EQ(props().propSetIntN(nullptr, "x", 1, &negative), kOfxStatOK);
    EXPECT_EQ(props().propGetDimension(h, "d", nullptr), kOfxStatErrBadHandle);

    EXPECT_EQ(props().propReset(h, "mixed"), kOfxStatOK);
    props().propGetDimension(h, "mixed", &dimension);
    EXPECT_EQ(dimension, 0);
}

TEST(PropertySuite, TextsHandedOutSurviveOtherPropertiesChanging)
{
    FQOFXPropertySet set;
    const OfxPropertySetHandle h = FQOFXHandle(&set);
    // A text this long normally has its characters on the heap, outside the string object itself.
    props().propSetString(h, "label", 0, "a label long enough not to fit in a small string");
    char *label = nullptr;
    props().propGetString(h, "label", 0, &label);
    // Fifty new properties make the set's storage grow. The pointer in label was handed out before
    // that and must still lead to the same text.
    for (int i = 0; i < 50; ++i)
        props().propSetString(h, ("p" + std::to_string(i)).c_str(), 0, "x");
    EXPECT_STREQ(label, "a label long enough not to fit in a small string");
    // Setting a property from its own handed-out text copies it before anything moves.
    props().propSetString(h, "label", 9, label);
    char *copy = nullptr;
    props().propGetString(h, "label", 9, &copy);
    EXPECT_STREQ(copy, "a label long enough not to fit in a small string");
}

class ParameterSuite : public ::testing::Test
{
protected:
    // Defines a parameter and looks its handle up by name, because paramDefine gives back only the
    // property set. With a repeated name the lookup finds the first parameter, so the handle
    // returned is then not the one just defined.
    OfxParamHandle define(const char *type, const char *name)
    {
        // The checks are EXPECT and not ASSERT because ASSERT returns without a value, which does
        // not compile in a function that returns a handle.
        OfxPropertySetHandle properties = nullptr;
        EXPECT_EQ(params().paramDefine(FQOFXHandle(&m_effect.paramSet), type, name, &properties), kOfxStatOK);
        EXPECT_NE(properties, nullptr);
        OfxParamHandle handle = nullptr;
        EXPECT_EQ(params().paramGetHandle(FQOFXHandle(&m_effect.paramSet), name, &handle, nullptr), kOfxStatOK);
        return handle;
    }

    // GoogleTest builds a new fixture for each test, so each one starts with an empty parameter
    // set.
    FQOFXEffect m_effect;
};

TEST_F(ParameterSuite, ValuesByKindWithSkippedDestinations)
{
    const OfxParamHandle vector = define(kOfxParamTypeDouble2D, "offset");
    // The call is variadic: the parameter's kind decides how the arguments are read, so they must
    // be doubles here and ints for the integer kinds.
    EXPECT_EQ(params().paramSetValue(vector, 1.5, -2.5), kOfxStatOK);
    const FQOFXParam &param = *FQOFXObject(vector);
    EXPECT_EQ(param.doubles, (std::vector<double> { 1.5, -2.5 }));
    // The values are kept as ints too, with halves rounded away from zero: 1.5 becomes 2 and -2.5
    // becomes -3, where truncation would give 1 and -2.
    EXPECT_EQ(param.ints, (std::vector<int32_t> { 2, -3 }));
    double y = 0;
    EXPECT_EQ(params().paramGetValue(vector, static_cast<double *>(nullptr), &y), kOfxStatOK);
    EXPECT_EQ(y, -2.5) << "a null destination still consumes its argument";

    const OfxParamHandle integers = define(kOfxParamTypeInteger3D, "size");
    params().paramSetValue(integers, 1, 2, 3);
    int a = 0, c = 0;
    params().paramGetValueAtTime(integers, 12.0, &a, static_cast<int *>(nullptr), &c);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(FQOFXObject(integers)->doubles, (std::vector<double> { 1, 2, 3 }));

    const OfxParamHandle text = define(kOfxParamTypeString, "caption");
    char *read = nullptr;
    params().paramGetValue(text, &read);
    EXPECT_STREQ(read, "") << "empty text past the end";
    params().paramSetValue(text, "hello");
    params().paramGetValue(text, &read);
    EXPECT_STREQ(read, "hello");
    // Here read points into the parameter's own text, so the setter must not destroy the old text
    // before it has taken the new one.
    params().paramSetValue(text, read);
    params().paramGetValue(text, &read);
    EXPECT_STREQ(read, "hello") << "a text set from its own storage";
    params().paramSetValue(text, static_cast<const char *>(nullptr));
    params().paramGetValue(text, &read);
    EXPECT_STREQ(read, "");

    // Both start at 5, so a sum of 0.0 means that both were written; left alone they would add up
    // to 10.
    double derivativeX = 5, derivativeY = 5;
    EXPECT_EQ(params().paramGetDerivative(vector, 0.0, &derivativeX, &derivativeY), kOfxStatOK);
    EXPECT_EQ(derivativeX + derivativeY, 0.0);
    // No destination is passed, so the handle has to be refused before any variadic argument is
    // read.
    EXPECT_EQ(params().paramGetValue(nullptr), kOfxStatErrBadHandle);
}

TEST_F(ParameterSuite, HandlesAndFixedAnswers)
{
    OfxParamHandle handle = nullptr;
    EXPECT_EQ(params().paramGetHandle(FQOFXHandle(&m_effect.paramSet), "none", &handle, nullptr), kOfxStatErrUnknown);
    EXPECT_EQ(params().paramGetHandle(nullptr, "none", &handle, nullptr), kOfxStatErrBadHandle);
    const OfxParamHandle first = define(kOfxParamTypeDouble, "twice");
    // The result is ignored because define would return the first parameter again. Both
    // definitions are kept, unlike clips, where a second definition replaces the first.
    define(kOfxParamTypeInteger, "twice");
    EXPECT_EQ(m_effect.paramSet.params.size(), 2u);
    OfxParamHandle found = nullptr;
    params().paramGetHandle(FQOFXHandle(&m_effect.paramSet), "twice", &found, nullptr);
    EXPECT_EQ(found, first) << "the first of two parameters with one name";
    EXPECT_EQ(FQOFXObject(first)->properties.string(kOfxParamPropType), kOfxParamTypeDouble);

    OfxPropertySetHandle setProperties = nullptr;
    EXPECT_EQ(params().paramSetGetPropertySet(FQOFXHandle(&m_effect.paramSet), &setProperties), kOfxStatOK);
    EXPECT_EQ(setProperties, FQOFXHandle(&m_effect.paramSet.properties));

    // Parameters have no keys: the count is 0, and looking for a key fails and sets the index to
    // -1. Setting a value at a time is refused, although reading at a time works.
    unsigned keys = 9;
    EXPECT_EQ(params().paramGetNumKeys(first, &keys), kOfxStatOK);
    EXPECT_EQ(keys, 0u);
    double time = 9;
    EXPECT_EQ(params().paramGetKeyTime(first, 0, &time), kOfxStatErrUnknown);
    int index = 9;
    EXPECT_EQ(params().paramGetKeyIndex(first, 0, 0, &index), kOfxStatErrUnknown);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(params().paramGetIntegral(first, 0, 1), kOfxStatErrUnsupported);
    EXPECT_EQ(params().paramSetValueAtTime(first, 0, 1.0), kOfxStatErrUnsupported);
    EXPECT_EQ(params().paramCopy(first, first, 0, nullptr), kOfxStatErrUnsupported);
}

TEST(ImageEffectSuite, ClipsAndImages)
{
    FQOFXEffect effect;
    const OfxImageEffectHandle h = FQOFXHandle(&effect);
    OfxPropertySetHandle first = nullptr, second = nullptr;
    effects().clipDefine(h, "Source", &first);
    effects().clipDefine(h, "Source", &second);
    ASSERT_EQ(effect.clips.size(), 1u);
    OfxImageClipHandle clip = nullptr;
    OfxPropertySetHandle clipProperties = nullptr;
    EXPECT_EQ(effects().clipGetHandle(h, "Source", &clip, &clipProperties), kOfxStatOK);
    EXPECT_EQ(clipProperties, second) << "the second definition replaced the first";
    // A clip and its property set share one address. The casts to void pointers are needed because
    // the handle types are unrelated.
    EXPECT_EQ(reinterpret_cast<void *>(clip), reinterpret_cast<void *>(clipProperties));
    EXPECT_EQ(effects().clipGetHandle(h, "Output", &clip, nullptr), kOfxStatErrUnknown);

    OfxPropertySetHandle effectProperties = nullptr;
    effects().getPropertySet(h, &effectProperties);
    EXPECT_EQ(reinterpret_cast<void *>(effectProperties), reinterpret_cast<void *>(h));

    // Fetched again so that nothing below depends on what the failed lookup of "Output" left in
    // clip.
    effects().clipGetHandle(h, "Source", &clip, nullptr);
    // The handle starts as a real one, so the null checked below proves that a failed call clears
    // it.
    OfxPropertySetHandle image = FQOFXHandle(&effect.properties);
    EXPECT_EQ(effects().clipGetImage(clip, 0, nullptr, &image), kOfxStatFailed);
    EXPECT_EQ(image, nullptr);
    OfxRectD bounds { 1, 1, 1, 1 };
    EXPECT_EQ(effects().clipGetRegionOfDefinition(clip, 0, &bounds), kOfxStatFailed);
    EXPECT_EQ(bounds.x2, 0.0);

    // With hasImage set, the clip answers with its own imageProperties, and its region runs from
    // the size in pixels: 8 by 4 gives x2 = 8 and y2 = 4.
    FQOFXClip &source = *FQOFXObject(clip);
    source.hasImage = true;
    source.width = 8;
    source.height = 4;
    EXPECT_EQ(effects().clipGetImage(clip, 0, nullptr, &image), kOfxStatOK);
    EXPECT_EQ(image, FQOFXHandle(&source.imageProperties));
    EXPECT_EQ(effects().clipGetRegionOfDefinition(clip, 0, &bounds), kOfxStatOK);
    EXPECT_EQ(bounds.x2, 8.0);
    EXPECT_EQ(bounds.y2, 4.0);

    OfxImageMemoryHandle memory = nullptr;
    EXPECT_EQ(effects().imageMemoryAlloc(h, 64, &memory), kOfxStatOK);
    void *pointer = nullptr;
    effects().imageMemoryLock(memory, &pointer);
    // Locking gives back the handle's own address, so the block needs no separate record to find
    // its bytes.
    EXPECT_EQ(pointer, static_cast<void *>(memory));
    std::memset(pointer, 1, 64);
    EXPECT_EQ(effects().imageMemoryFree(memory), kOfxStatOK);
    EXPECT_EQ(effects().imageMemoryAlloc(h, 64, nullptr), kOfxStatErrBadHandle);
}

TEST(MultiThreadSuite, WorkerCounts)
{
    // The first argument is the number of cores, the second the number of workers asked for. Half
    // the cores are used, rounded down but at least one, and never more than were asked for: 4
    // gives 2, 3 gives 1, and 1 gives 1 instead of 0.
    EXPECT_EQ(FQOFXWorkerCount(4, 8), 2u);
    EXPECT_EQ(FQOFXWorkerCount(3, 8), 1u);
    EXPECT_EQ(FQOFXWorkerCount(1, 8), 1u);
    EXPECT_EQ(FQOFXWorkerCount(16, 8), 8u);
    EXPECT_EQ(FQOFXWorkerCount(16, 0), 0u);
}

// Written by several workers at once: the counters are atomic, while the set needs the mutex. The
// set drops duplicates, so its size falls below calls when two workers report the same index.
struct WorkerRecord {
    std::mutex mutex;
    std::set<unsigned> indexes;
    std::atomic<int> mismatches { 0 };
    std::atomic<int> calls { 0 };
};

extern "C" void recordWorker(unsigned int index, unsigned int count, void *arg)
{
    auto &record = *static_cast<WorkerRecord *>(arg);
    unsigned reported = 99;
    threads().multiThreadIndex(&reported);
    // With a single worker the function runs on the calling thread and is not spawned; with more,
    // every worker, index 0 included, must be on a spawned thread.
    const bool spawned = threads().multiThreadIsSpawnedThread() != 0;
    if (reported != index || spawned != (count > 1))
        ++record.mismatches;
    ++record.calls;
    const std::lock_guard lock(record.mutex);
    record.indexes.insert(index);
}

// Plug-ins pick per-thread scratch memory by multiThreadIndex: each worker must see its own.
TEST(MultiThreadSuite, WorkersSeeTheirOwnIndex)
{
    WorkerRecord record;
    const unsigned hardware = unsigned(threads::availableCores());
    const unsigned expected = FQOFXWorkerCount(hardware, 64);
    // The record is on this stack and is read straight afterwards, so multiThread must not return
    // before the last worker has finished.
    EXPECT_EQ(threads().multiThread(recordWorker, 64, &record), kOfxStatOK);
    EXPECT_EQ(record.calls.load(), int(expected));
    EXPECT_EQ(record.indexes.size(), std::size_t(expected));
    EXPECT_EQ(record.mismatches.load(), 0);
    // The calling thread must be back at index 0 and not spawned, whether or not it ran a worker
    // itself.
    unsigned outside = 99;
    threads().multiThreadIndex(&outside);
    EXPECT_EQ(outside, 0u);
    EXPECT_EQ(threads().multiThreadIsSpawnedThread(), 0);

    WorkerRecord none;
    threads().multiThread(recordWorker, 0, &none);
    EXPECT_EQ(none.calls.load(), 1) << "no worker runs the function once on the caller";
    EXPECT_EQ(threads().multiThread(nullptr, 2, nullptr), kOfxStatErrBadHandle);
}

TEST(MultiThreadSuite, RecursiveMutexes)
{
    OfxMutexHandle mutex = nullptr;
    ASSERT_EQ(threads().mutexCreate(&mutex, 0), kOfxStatOK);
    EXPECT_EQ(threads().mutexLock(mutex), kOfxStatOK);
    EXPECT_EQ(threads().mutexTryLock(mutex), kOfxStatOK) << "the holder locks again";
    // The try has to come from another thread, because the holder's own would succeed. Joining
    // before the unlocks keeps the mutex held during the try.
    std::thread other([&] { EXPECT_EQ(threads().mutexTryLock(mutex), kOfxStatFailed); });
    other.join();
    // Two successful locks need two unlocks before the mutex may be destroyed.
    threads().mutexUnLock(mutex);
    threads().mutexUnLock(mutex);
    EXPECT_EQ(threads().mutexDestroy(mutex), kOfxStatOK);
    EXPECT_EQ(threads().mutexLock(nullptr), kOfxStatErrBadHandle);
    EXPECT_EQ(threads().mutexDestroy(nullptr), kOfxStatOK);
    EXPECT_EQ(threads().mutexCreate(nullptr, 0), kOfxStatErrBadHandle);
}

TEST(MessageSuite, FormatsIntoTheSystemLogCutAt1023Bytes)
{
    QStringList lines;
    setOFXLogSinkForTesting([&lines](const QString &line) { lines.append(line); });
    const auto *suite = static_cast<const OfxMessageSuiteV2 *>(FQOFXFetchSuite(nullptr, kOfxMessageSuite, 2));
    const std::string longText(2000, 'x');
    suite->message(nullptr, kOfxMessageLog, nullptr, "%s", longText.c_str());
    suite->message(nullptr, nullptr, nullptr, "%d%%", 50);
    // The text looks like QString::arg placeholders and must reach the log unchanged, so it may
    // not be used as a pattern for a later substitution.
    suite->setPersistentMessage(nullptr, kOfxMessageError, nullptr, "%s", "%2 %1");
    suite->message(nullptr, kOfxMessageLog, nullptr, nullptr);
    // The sink holds a reference to lines, so it is removed before the assertion below, which can
    // leave the test early.
    setOFXLogSinkForTesting({});
    ASSERT_EQ(lines.size(), 4);
    // The limit counts the message alone: the prefix comes on top of the 1023 bytes.
    EXPECT_EQ(lines[0], QStringLiteral("[OFX OfxMessageLog] ") + QString(1023, u'x'));
    EXPECT_EQ(lines[1], QStringLiteral("[OFX ?] 50%"));
    EXPECT_EQ(lines[2], QStringLiteral("[OFX OfxMessageError persistent] %2 %1"));
    EXPECT_EQ(lines[3], QStringLiteral("[OFX OfxMessageLog] "));
}

TEST(HostProperties, FilledOnceWithWhatTheHostSupports)
{
    // Filling here keeps the test independent of whether an earlier one has already done it.
    FQOFXFillHostProperties();
    const FQOFXPropertySet &host = FQOFXHostProperties();
    EXPECT_EQ(host.string(kOfxPropName), "it.drovik.fenquill");
    EXPECT_EQ(host.stringCount(kOfxImageEffectPropSupportedContexts), 2);
    EXPECT_EQ(host.intValue(kOfxParamHostPropPageRowColumnCount, 1), 4);
    EXPECT_EQ(FQOFXHostStructure()->host, FQOFXHandle(&FQOFXHostProperties()));
}

} // namespace
