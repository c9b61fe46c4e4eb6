/*
 * Checks how the OFX host finds, loads and describes plug-ins, using built test bundles and
 * deliberately broken ones placed in folders made for each test. A test sets the search roots and
 * runs a scan, which returns a text report and fills the host's registry. The lists of
 * identifiers, renderable plug-ins and parameters are then read from that registry, so they mean
 * something only after a scan. The host is reached through static functions and its state outlives
 * a single test, so each test scans again and the roots are reset at the end. Where the report
 * cannot show what happened, the action log of the plug-in binary does.
 */
#include "PluginFixtures.h"

#include "ofx/FQOFXHost.h"
#include "platform/memory/MemoryPressure.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace fq;
using namespace fq::test;

namespace {

class Discovery : public ::testing::Test
{
protected:
    void SetUp() override { MemoryPressure::shared().ignoreKernelForTesting(); }
    // Passing nullopt restores the default roots. Without it the next test would inherit roots
    // whose folders belonged to this one.
    void TearDown() override { FQOFXHost::setPluginSearchRoots(std::nullopt); }

    // The roots have to be set before the scan, which reads them and returns the report.
    static QString scan(const QStringList &roots)
    {
        FQOFXHost::setPluginSearchRoots(roots);
        return FQOFXHost::scanAndDescribe();
    }
};

// Asks the system loader for its own message, so the expected report need not hard-code wording
// that differs between systems.
QString loaderError(const QString &binary)
{
    // RTLD_NOW resolves the symbols while loading, so a library with an undefined one fails here
    // and not at a later call.
    void *library = dlopen(QFile::encodeName(binary).constData(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_EQ(library, nullptr);
    // This has to follow the failed dlopen directly, since another loader call could replace the
    // message. It is null when there was no error, hence the fallback below.
    const char *error = dlerror();
    return QString::fromLocal8Bit(error ? error : "?");
}

TEST_F(Discovery, NothingFoundNamesTheRoots)
{
    // One root exists but is empty, the other does not exist. Neither is an error, and both are
    // named in the report.
    PluginRoot empty;
    const QString missing = empty.path() + QStringLiteral("/missing");
    EXPECT_EQ(scan({ empty.path(), missing }),
        QStringLiteral("No OFX plugins found in %1 or %2.").arg(empty.path(), missing));
    EXPECT_TRUE(FQOFXHost::discoveredIdentifiers().isEmpty());
    EXPECT_TRUE(FQOFXHost::renderablePlugins().isEmpty());

    const QString userRoot = QDir::homePath() + QStringLiteral("/.local/share/OFX/Plugins");
    EXPECT_EQ(FQOFXHost::defaultPluginSearchRoots(), QStringList({ QStringLiteral("/usr/OFX/Plugins"), userRoot }));
    // The last check scans the real default folders, so it can hold only where no system plug-ins
    // are installed. The checks above have already run by then.
    if (QDir(QStringLiteral("/usr/OFX/Plugins")).exists())
        GTEST_SKIP() << "this machine has system plug-ins";
    FQOFXHost::setPluginSearchRoots(std::nullopt);
    EXPECT_EQ(FQOFXHost::scanAndDescribe(),
        QStringLiteral("No OFX plugins found in /usr/OFX/Plugins or %1.").arg(userRoot));
}

// The user's folder is the one the settings name, wherever the XDG data home points; the folders
// of OFX_PLUGIN_PATH come first, each once.
TEST_F(Discovery, DefaultRootsFollowThePluginPathAndTheHomeFolder)
{
    PluginRoot first, second;
    // A null value means that the variable was not set and an empty one that it was set to
    // nothing. Keeping the two apart lets the restore below unset it again where needed.
    const QByteArray savedPath = qgetenv("OFX_PLUGIN_PATH");
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    // Points the XDG data folder elsewhere to show that the user's root does not follow it.
    qputenv("XDG_DATA_HOME", QFile::encodeName(second.path()));
    // The list has a trailing slash, an empty entry between two colons, a repeated folder and the
    // system folder. The expected roots drop the slash and the empty entry, and keep each folder
    // once at its first place.
    qputenv("OFX_PLUGIN_PATH", QFile::encodeName(first.path() + QStringLiteral("/:") + second.path() + QStringLiteral("::")
                                   + first.path() + QStringLiteral(":/usr/OFX/Plugins")));
    // Has to be read while the variables are changed, as does the scan below.
    const QStringList roots = FQOFXHost::defaultPluginSearchRoots();
    first.addBuiltBundle(kTestEffects);
    FQOFXHost::setPluginSearchRoots(std::nullopt);
    const QString report = FQOFXHost::scanAndDescribe();
    const QStringList scanned = FQOFXHost::pluginSearchRoots();
    // The environment belongs to the whole process, so it is put back before the results are
    // checked and before another test can read it.
    savedPath.isNull() ? qunsetenv("OFX_PLUGIN_PATH") : qputenv("OFX_PLUGIN_PATH", savedPath);
    savedData.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", savedData);

    EXPECT_EQ(roots, QStringList({ first.path(), second.path(), QStringLiteral("/usr/OFX/Plugins"),
                         QDir::homePath() + QStringLiteral("/.local/share/OFX/Plugins") }));
    EXPECT_EQ(scanned, roots);
    // The bundle is in the first folder of the path, and roots are scanned in order, so its block
    // opens the report.
    EXPECT_TRUE(report.startsWith(QStringLiteral("• org.fenquill.test.gain  v1.0\n"))) << qPrintable(report.left(300));
    EXPECT_FALSE(FQOFXHost::renderablePlugins().isEmpty());
}

// A bundle may carry helper libraries beside its binary: the binary is the one the standard
// names after the bundle, whatever the folder lists first.
TEST_F(Discovery, TheBinaryIsTheOneNamedAfterTheBundle)
{
    // The order in which a folder lists its files is not fixed. Three bundles with eight helpers
    // each make it very unlikely that picking the first file listed would find the right binary
    // every time.
    PluginRoot roots[3];
    QStringList paths;
    for (PluginRoot &root : roots) {
        // addBuiltBundle returns the path of the binary, so this is the folder beside which the
        // helpers have to lie.
        const QString folder = QFileInfo(root.addBuiltBundle(kTestEffects)).path();
        for (int helper = 0; helper < 8; ++helper) {
            QFile file(folder + QStringLiteral("/libhelper%1.so").arg(helper));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("not the plug-in");
        }
        paths.append(root.path());
    }
    const QString report = scan(paths);
    // The cross marks a bundle that failed to load, which is what choosing a helper file would
    // produce.
    EXPECT_FALSE(report.contains(QStringLiteral("✗"))) << qPrintable(report.left(600));
    // All three copies are reported, although they carry the same identifiers.
    EXPECT_EQ(report.count(QStringLiteral("• org.fenquill.test.gain  v1.0\n")), 3);
}

// Roots are scanned in order, so one broken bundle per root fixes the order of the report.
TEST_F(Discovery, BrokenBundlesReportTheirOwnLinesAndTheScanGoesOn)
{
    // One root for each kind of failure and a working bundle last, which shows that no failure
    // stops the scan.
    PluginRoot garbage, noEntryPoints, missingSymbol, empty, good;
    const QString garbageBinary = garbage.addBundleWithBinary(QStringLiteral("Garbage.ofx.bundle"), "not a library");
    noEntryPoints.addBuiltBundle(QStringLiteral("FenquillNoEntryPoints"));
    const QString unresolved = missingSymbol.addBuiltBundle(QStringLiteral("FenquillMissingSymbol"));
    empty.addEmptyBundle(QStringLiteral("Empty.ofx.bundle"));
    good.addBuiltBundle(kTestEffects);

    const QString report = scan({ garbage.path(), noEntryPoints.path(), missingSymbol.path(), empty.path(), good.path() });
    // Loaded again outside the host, after the scan, to get the text that the host's line should
    // quote.
    const QString unresolvedError = loaderError(unresolved);
    // Bound lazily, this library would load and end the process at its first call.
    EXPECT_TRUE(unresolvedError.contains(QStringLiteral("undefined symbol: fqSymbolThatNoLibraryDefines")));
    const QString expectedStart = QStringLiteral("✗ Garbage.ofx.bundle — dlopen: ") + loaderError(garbageBinary)
        + QStringLiteral("\n\n✗ FenquillNoEntryPoints.ofx.bundle — not an OFX bundle (missing symbols)\n\n")
        + QStringLiteral("✗ FenquillMissingSymbol.ofx.bundle — dlopen: ") + unresolvedError
        + QStringLiteral("\n\n• org.fenquill.test.gain  v1.0\n");
    // Compares only the start: three error lines separated by blank lines, then the first effect
    // of the good bundle. The bundle without a binary adds no line.
    EXPECT_TRUE(report.startsWith(expectedStart)) << qPrintable(report.left(600));
    EXPECT_FALSE(report.contains(QStringLiteral("Empty.ofx.bundle")));
    EXPECT_FALSE(report.contains(QStringLiteral("No OFX plugins found")));
    EXPECT_FALSE(FQOFXHost::renderablePlugins().isEmpty());
}

TEST_F(Discovery, TestEffectsReportRegistryAndIdentifiers)
{
    PluginRoot root;
    const QString binary = root.addBuiltBundle(kTestEffects);
    const QString report = scan({ root.path() });
    // Excerpts are searched for one by one. An effect that fails to load or to describe itself
    // gets a single line with its status. The generator has its contexts listed but no clips or
    // parameters. An effect that takes only byte pixels is described in full, followed by the
    // reason it is not offered. The second twin is described too and then marked as a duplicate.
    const QString blocks[] = {
        QStringLiteral("• org.fenquill.test.gain  v1.0\n  «Test Gain»  —  Fenquill Tests\n"
                       "  contexts: OfxImageEffectContextFilter, OfxImageEffectContextGeneral\n"
                       "  clips: 2, parameters: 24\n    · Main (OfxParamTypePage) — Main\n"),
        QStringLiteral("    · position (OfxParamTypeDouble3D)\n"),
        QStringLiteral("• org.fenquill.test.generator  v1.1\n  «Test Generator»\n"
                       "  contexts: OfxImageEffectContextGenerator\n\n"),
        QStringLiteral("• org.fenquill.test.loadfails  v1.4\n  Load failed (stat 1)\n\n"),
        QStringLiteral("• org.fenquill.test.describefails  v1.5\n  Describe failed (stat 2)\n\n"),
        QStringLiteral("• org.fenquill.test.renderfails  v1.7\n  «»\n  contexts: OfxImageEffectContextFilter\n"
                       "  clips: 2, parameters: 1\n    · amount (OfxParamTypeDouble) — Amount\n\n"),
        QStringLiteral("• org.fenquill.test.byteonly  v1.8\n  «Byte Only»\n  contexts: OfxImageEffectContextFilter\n"
                       "  clips: 2, parameters: 1\n    · amount (OfxParamTypeDouble) — Amount\n"
                       "  not offered: takes pixel depths OfxBitDepthByte; this host gives 32-bit float RGBA only\n\n"),
        QStringLiteral("• org.fenquill.test.twin  v1.11\n  «Twin Two»\n  contexts: OfxImageEffectContextFilter\n"
                       "  clips: 2, parameters: 1\n    · amount (OfxParamTypeDouble) — Amount\n  (duplicate, ignored)\n\n"),
    };
    for (const QString &block : blocks)
        EXPECT_TRUE(report.contains(block)) << qPrintable(block) << "\nin\n" << qPrintable(report);
    EXPECT_FALSE(report.contains(QStringLiteral("particles")));

    // Lists what was found in the order of the binary, including the effects that failed and both
    // twins: 11 entries.
    const QStringList identifiers { QStringLiteral("org.fenquill.test.gain"), QStringLiteral("org.fenquill.test.generator"),
        QStringLiteral("org.fenquill.test.general"), QStringLiteral("org.fenquill.test.loadfails"),
        QStringLiteral("org.fenquill.test.describefails"), QStringLiteral("org.fenquill.test.createfails"),
        QStringLiteral("org.fenquill.test.renderfails"), QStringLiteral("org.fenquill.test.byteonly"),
        QStringLiteral("org.fenquill.test.rendersnothing"), QStringLiteral("org.fenquill.test.twin"),
        QStringLiteral("org.fenquill.test.twin") };
    EXPECT_EQ(FQOFXHost::discoveredIdentifiers(), identifiers);

    const auto entry = [](const char *identifier, const char *label) {
        return QVariantMap { { QStringLiteral("identifier"), QString::fromLatin1(identifier) },
            { QStringLiteral("label"), QString::fromLatin1(label) } };
    };
    // Of the 11 entries, five are missing here: the generator, the two that failed to load or
    // describe, the byte-only one and the second twin. An effect with an empty label is listed
    // under its identifier.
    const QList<QVariantMap> renderable { entry("org.fenquill.test.gain", "Test Gain"),
        entry("org.fenquill.test.general", "Test General"), entry("org.fenquill.test.createfails", "Create Fails"),
        entry("org.fenquill.test.renderfails", "org.fenquill.test.renderfails"),
        entry("org.fenquill.test.rendersnothing", "Renders Nothing"), entry("org.fenquill.test.twin", "Twin One") };
    EXPECT_EQ(FQOFXHost::renderablePlugins(), renderable);

    // The log taken here has to cover the first scan alone, because the first entry after the
    // second scan is expected to be an unload.
    const QStringList actions = takeActionLog(binary);
    EXPECT_TRUE(actions.contains(QStringLiteral("org.fenquill.test.gain OfxImageEffectActionDescribeInContext "
                                                "OfxImageEffectContextFilter")));
    // The generator is not offered, so the host unloads it during the same scan that loaded it.
    EXPECT_TRUE(actions.contains(QStringLiteral("org.fenquill.test.generator OfxActionUnload")));
    EXPECT_TRUE(actions.contains(QStringLiteral("org.fenquill.test.general OfxImageEffectActionDescribeInContext "
                                                "OfxImageEffectContextGeneral")));

    // A second scan unloads what the first registered before it loads again.
    scan({ root.path() });
    const QStringList again = takeActionLog(binary);
    // Has to be an ASSERT, since first() must not be called on an empty list.
    ASSERT_FALSE(again.isEmpty());
    EXPECT_EQ(again.first(), QStringLiteral("org.fenquill.test.gain OfxActionUnload"));
}

TEST_F(Discovery, TheFirstOfTwoBundlesWithOneIdentifierWins)
{
    PluginRoot root;
    const QString first = root.addBuiltBundle(kTestEffects, QStringLiteral("One.ofx.bundle"));
    const QString second = root.addBuiltBundle(kTestEffects, QStringLiteral("Two.ofx.bundle"));
    const QString report = scan({ root.path() });
    // The first bundle gives one duplicate, its second twin. The other gives seven: the six
    // effects already registered and its own second twin. Effects that are not offered are never
    // registered, so they are not marked.
    EXPECT_EQ(report.count(QStringLiteral("(duplicate, ignored)")), 8);
    EXPECT_EQ(FQOFXHost::discoveredIdentifiers().count(QStringLiteral("org.fenquill.test.gain")), 2);
    EXPECT_EQ(FQOFXHost::renderablePlugins().size(), 6);
    // Whichever bundle the folder listed second had its gain effect unloaded at once.
    const bool firstLost = takeActionLog(first).contains(QStringLiteral("org.fenquill.test.gain OfxActionUnload"));
    const bool secondLost = takeActionLog(second).contains(QStringLiteral("org.fenquill.test.gain OfxActionUnload"));
    // The listing order of the two bundles is not fixed, so the test asks only that exactly one of
    // them lost its effect.
    EXPECT_NE(firstLost, secondLost);
}

// Fetches the descriptions anew on each call, so it also sees values that appear or vanish with a
// live instance. An unknown name records a failure and returns an empty map, and the test goes on.
QVariantMap describedParameter(const QString &name)
{
    for (const QVariantMap &description : FQOFXHost::parametersForPlugin(QString::fromLatin1(kGain))) {
        if (description.value(QStringLiteral("name")) == name)
            return description;
    }
    ADD_FAILURE() << "no parameter " << qPrintable(name);
    return {};
}

TEST_F(Discovery, ParameterDescriptions)
{
    PluginRoot root;
    root.addBuiltBundle(kTestEffects);
    scan({ root.path() });
    EXPECT_EQ(FQOFXHost::parametersForPlugin(QString::fromLatin1(kGain)).size(), 24);
    EXPECT_TRUE(FQOFXHost::parametersForPlugin(QString()).isEmpty());
    // The generator was discovered but is not renderable, so it has no parameters to offer.
    EXPECT_TRUE(FQOFXHost::parametersForPlugin(QStringLiteral("org.fenquill.test.generator")).isEmpty());

    const QVariantMap gain = describedParameter(QStringLiteral("gain"));
    EXPECT_EQ(gain.value(QStringLiteral("type")), QStringLiteral("OfxParamTypeDouble"));
    EXPECT_EQ(gain.value(QStringLiteral("label")), QStringLiteral("Gain"));
    EXPECT_EQ(gain.value(QStringLiteral("hint")), QStringLiteral("Multiplies red, green and blue"));
    EXPECT_EQ(gain.value(QStringLiteral("groups")).toStringList(), QStringList { QStringLiteral("Tone") });
    // Defaults and limits are lists even for a single number, with one entry for each component.
    EXPECT_EQ(gain.value(QStringLiteral("default")).toList(), QVariantList { 1.0 });
    EXPECT_EQ(gain.value(QStringLiteral("min")).toList(), QVariantList { 0.0 }) << "display limits first";
    EXPECT_EQ(gain.value(QStringLiteral("max")).toList(), QVariantList { 4.0 });
    EXPECT_EQ(gain.value(QStringLiteral("secret")), false);
    EXPECT_EQ(gain.value(QStringLiteral("enabled")), true);
    // The value key exists only while a live instance does, and options belongs to choice
    // parameters.
    EXPECT_FALSE(gain.contains(QStringLiteral("value")));
    EXPECT_FALSE(gain.contains(QStringLiteral("options")));

    struct Case {
        const char *name;
        const char *key;
        QVariant expected;
    };
    // Groups run from the outermost inwards: gain lies in Tone alone, and offset in Detail, which
    // lies in Tone. Being on a page adds no group. The default of a choice is text and not an
    // index. Where a choice has no enum names of its own, as with mode, its option labels serve as
    // enums. A parameter without a default, such as reset, gives an empty list.
    const Case cases[] = {
        { "offset", "groups", QStringList { QStringLiteral("Tone"), QStringLiteral("Detail") } },
        { "offset", "default", QVariantList { 0.5, 1.5 } },
        { "position", "label", QStringLiteral("position") },
        { "position", "default", QVariantList { 0.0, 0.0, 0.0 } },
        { "radius", "default", QVariantList { 3 } },
        { "radius", "min", QVariantList { 0 } },
        { "radius", "max", QVariantList { 10 } },
        { "size", "default", QVariantList { 4, 5 } },
        { "preview", "default", QVariantList { 0 } },
        { "mode", "options", QStringList { QStringLiteral("Soft"), QStringLiteral("Hard"), QStringLiteral("Linear") } },
        { "mode", "enums", QStringList { QStringLiteral("Soft"), QStringLiteral("Hard"), QStringLiteral("Linear") } },
        { "mode", "default", QVariantList { QStringLiteral("Linear") } },
        { "blend", "enums", QStringList { QStringLiteral("normal"), QStringLiteral("multiply"), QStringLiteral("screen") } },
        { "blend", "default", QVariantList { QStringLiteral("normal") } },
        { "channel", "default", QVariantList { QStringLiteral("g") } },
        { "caption", "default", QVariantList { QStringLiteral("hello") } },
        { "reset", "default", QVariantList {} },
        { "secretKey", "secret", true },
        { "locked", "enabled", false },
        { "onPage", "groups", QStringList {} },
        { "Main", "type", QStringLiteral("OfxParamTypePage") },
    };
    for (const Case &c : cases) {
        const QVariant actual = describedParameter(QString::fromLatin1(c.name)).value(QString::fromLatin1(c.key));
        EXPECT_EQ(actual, c.expected) << c.name << " " << c.key << ": " << qPrintable(actual.toString());
    }
    // The groups here are each other's parents, so following them would never end without a limit.
    const QStringList looped = describedParameter(QStringLiteral("looped")).value(QStringLiteral("groups")).toStringList();
    EXPECT_EQ(looped.size(), 16) << "a parent chain that loops stops after 16 groups";
    EXPECT_EQ(looped.last(), QStringLiteral("Loop A"));

    // An empty result means that the instance started without an error. From here on the
    // descriptions carry current values.
    ASSERT_EQ(FQOFXHost::beginLiveInstanceForPlugin(QString::fromLatin1(kGain), {}), std::nullopt);
    EXPECT_EQ(describedParameter(QStringLiteral("gain")).value(QStringLiteral("value")).toList(), QVariantList { 1.0 });
    EXPECT_EQ(describedParameter(QStringLiteral("mode")).value(QStringLiteral("value")).toList(),
        QVariantList { QStringLiteral("Linear") });
    // This parameter holds no data, so it has no value even in a live instance.
    EXPECT_FALSE(describedParameter(QStringLiteral("reset")).contains(QStringLiteral("value")));
    // The live instance is kept by the host under the plug-in's identifier, so it has to be
    // destroyed here or it would outlive the test.
    FQOFXHost::destroyLiveInstance(QString::fromLatin1(kGain));
    EXPECT_FALSE(describedParameter(QStringLiteral("gain")).contains(QStringLiteral("value")));
}

} // namespace
