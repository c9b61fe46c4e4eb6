// The OpenFX host's scan: finds the bundles, loads their binaries, lets every image-effect
// plug-in describe itself and then describe itself in one context, and registers those that can
// render. Every failure becomes a line of the report and the scan goes on with the next one.
#include "ofx/FQOFXHost.h"

#include "ofx/FQOFXHostState.h"
#include "ofx/FQOFXSuites.h"

#include "platform/files/FilePath.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <algorithm>

#include <dlfcn.h>

namespace fq {

namespace {

// Entries in the file system's own order.
QStringList listing(const QString &folder)
{
    // Hidden and System keep dot files and broken links in the list; a folder that does not exist
    // gives an empty one. As nothing is sorted, which of two duplicate plug-ins in one folder
    // comes first depends on the file system.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
}

QString utf8(const char *text)
{
    return QString::fromUtf8(text ? text : "");
}

// Takes a pointer because a property that was not declared comes back as null, which joins to
// empty text.
QString joined(const std::vector<std::string> *values, const QString &separator)
{
    QStringList parts;
    // The conditional yields a temporary vector in both cases, and the range-for keeps it alive
    // for the whole loop.
    for (const std::string &value : values ? *values : std::vector<std::string>())
        parts.append(QString::fromStdString(value));
    return parts.join(separator);
}

// The standard names a bundle "<name>.ofx.bundle" and its binary "<name>.ofx", beside which a
// bundle may carry helper libraries; a bundle named otherwise gets the first entry listed.
QString bundleBinary(const QString &bundleName, const QStringList &binaries)
{
    const QString suffix = QStringLiteral(".bundle");
    // "Blur.ofx.bundle" has 15 characters and the suffix 7, so the first 8 remain: "Blur.ofx".
    // "Blur.bundle" leaves "Blur", which fails the ".ofx" test and falls through to the first
    // entry.
    const QString standard = bundleName.left(bundleName.size() - suffix.size());
    if (standard.endsWith(QStringLiteral(".ofx")) && binaries.contains(standard))
        return standard;
    // Needs a non-empty list; scanBundle returns before calling when there is none.
    return binaries.first();
}

// What a plug-in declares it takes, where it declares anything: the host gives 32-bit float
// RGBA only, and a plug-in that cannot read that would render nothing. Empty when it can.
QString unsupportedPixels(const FQOFXEffect &description, const FQOFXEffect &inContext)
{
    // Depths may be declared for the plug-in as a whole or for the context, and either declaration
    // can rule it out. A missing or empty list counts as no restriction.
    for (const FQOFXPropertySet *props : { &description.properties, &inContext.properties }) {
        const std::vector<std::string> *depths = props->strings(kOfxImageEffectPropSupportedPixelDepths);
        if (depths && !depths->empty()
            && std::find(depths->begin(), depths->end(), kOfxBitDepthFloat) == depths->end())
            return QStringLiteral("pixel depths ") + joined(depths, QStringLiteral(", "));
    }
    // Only Source and Output matter, since those are the clips the renderer gives images to; what
    // other clips accept does not keep a plug-in out.
    for (const auto &[name, clip] : inContext.clips) {
        if (name != kOfxImageEffectSimpleSourceClipName && name != kOfxImageEffectOutputClipName)
            continue;
        const std::vector<std::string> *components = clip->properties.strings(kOfxImageEffectPropSupportedComponents);
        if (components && !components->empty()
            && std::find(components->begin(), components->end(), kOfxImageComponentRGBA) == components->end())
            return QStringLiteral("components ") + joined(components, QStringLiteral(", ")) + QStringLiteral(" on ")
                + QString::fromStdString(name);
    }
    return {};
}

// One pass over the search roots, collecting the report as it goes. The caller must hold the
// state's lock throughout, because the registry is read and extended here.
class Scan
{
public:
    explicit Scan(FQOFXHostState &state)
        : m_state(state)
    { }

    QString run(const QStringList &roots)
    {
        for (const QString &root : roots) {
            // Only direct children of a root are looked at. Roots are taken in the order given, so
            // a plug-in in an earlier root wins over a duplicate in a later one.
            for (const QString &entry : listing(root)) {
                if (path::extension(entry) == QStringLiteral("bundle"))
                    scanBundle(path::appending(root, entry), entry);
            }
        }
        // Tests Load calls, not bundles: if every bundle failed to open, this sentence follows
        // their failure lines.
        if (m_loadCalls == 0)
            m_report += QStringLiteral("No OFX plugins found in %1.").arg(roots.join(QStringLiteral(" or ")));
        return m_report;
    }

private:
    void scanBundle(const QString &bundlePath, const QString &bundleName)
    {
        const QString binaryFolder = path::appending(bundlePath, QStringLiteral("Contents/Linux-x86-64"));
        // A bundle with no binary for this platform has no such folder or an empty one, and is
        // passed over without a report line.
        const QStringList binaries = listing(binaryFolder);
        if (binaries.isEmpty())
            return;
        // Every symbol is bound now, so that a plug-in with a missing one is refused here with
        // the loader's reason rather than ending the process at its first call.
        const QByteArray binary = QFile::encodeName(path::appending(binaryFolder, bundleBinary(bundleName, binaries)));
        // RTLD_LOCAL keeps each library's symbols to itself; all plug-in binaries export the same
        // two entry names, which are looked up below through this handle.
        void *library = dlopen(binary.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            // Read at once, since another dl call could replace the message; dlerror may also
            // return null.
            const char *error = dlerror();
            m_report += QStringLiteral("✗ ") + bundleName + QStringLiteral(" — dlopen: ") + QString::fromLocal8Bit(error ? error : "?")
                + QStringLiteral("\n\n");
            return;
        }
        const auto count = reinterpret_cast<OfxGetNumberOfPluginsFunction>(dlsym(library, "OfxGetNumberOfPlugins"));
        const auto plugin = reinterpret_cast<OfxGetPluginFunction>(dlsym(library, "OfxGetPlugin"));
        if (!count || !plugin) {
            m_report += QStringLiteral("✗ ") + bundleName + QStringLiteral(" — not an OFX bundle (missing symbols)\n\n");
            // Closing is possible only here, before any plug-in pointer has been taken from the
            // library.
            dlclose(library);
            return;
        }
        // The library stays loaded for the life of the process: registered plug-ins live in it.
        const int plugins = count();
        for (int index = 0; index < plugins; ++index) {
            OfxPlugin *entry = plugin(index);
            // A plug-in without an entry point could only be called through a null pointer.
            if (entry && entry->mainEntry && entry->pluginApi
                && std::string_view(entry->pluginApi) == kOfxImageEffectPluginApi)
                describePlugin(entry);
        }
    }

    // Takes one plug-in through setHost, Load, Describe and DescribeInContext, then registers it.
    // Once Load has succeeded, every path that does not register must call Unload before
    // returning; a new early return has to do the same.
    void describePlugin(OfxPlugin *entry)
    {
        const QString identifier = entry->pluginIdentifier ? utf8(entry->pluginIdentifier) : QStringLiteral("?");
        m_report += QStringLiteral("• ") + identifier + QStringLiteral("  v") + QString::number(int(entry->pluginVersionMajor)) + u'.'
            + QString::number(int(entry->pluginVersionMinor)) + u'\n';
        {
            // The list has its own lock, held just for the append and not while plug-in code runs.
            // Plug-ins refused further down are listed too.
            const std::lock_guard lock(m_state.discoveredLock);
            m_state.discovered.append(identifier);
        }
        // Has to come before Load, as the host structure is where a plug-in fetches its suites.
        if (entry->setHost)
            entry->setHost(FQOFXHostStructure());
        const OfxStatus loaded = FQOFXCall(entry, kOfxActionLoad);
        // Counted before the result is checked, so a failed Load still counts as a plug-in found.
        ++m_loadCalls;
        if (!FQOFXSucceeded(loaded)) {
            m_report += QStringLiteral("  Load failed (stat %1)\n\n").arg(loaded);
            return;
        }
        // Lives only for this call: label, grouping, contexts and depths are read from it. The
        // registry keeps the in-context descriptor instead.
        FQOFXEffect description;
        const OfxStatus described = FQOFXCall(entry, kOfxActionDescribe, &description);
        if (!FQOFXSucceeded(described)) {
            m_report += QStringLiteral("  Describe failed (stat %1)\n\n").arg(described);
            FQOFXCall(entry, kOfxActionUnload);
            return;
        }
        const FQOFXPropertySet &props = description.properties;
        const QString grouping = QString::fromStdString(FQOFXStringProp(props, kOfxImageEffectPluginPropGrouping));
        m_report += QStringLiteral("  «") + QString::fromStdString(FQOFXStringProp(props, kOfxPropLabel)) + u'»'
            + (grouping.isEmpty() ? QString() : QStringLiteral("  —  ") + grouping) + u'\n';
        const std::vector<std::string> *contexts = props.strings(kOfxImageEffectPropSupportedContexts);
        if (contexts)
            m_report += QStringLiteral("  contexts: ") + joined(contexts, QStringLiteral(", ")) + u'\n';
        // Without a declared context list this is false for every context, so the plug-in is
        // unloaded and not registered.
        const auto supports = [contexts](const char *context) {
            return contexts && std::find(contexts->begin(), contexts->end(), context) != contexts->end();
        };
        if (!supports(kOfxImageEffectContextFilter) && !supports(kOfxImageEffectContextGeneral)) {
            FQOFXCall(entry, kOfxActionUnload);
            m_report += u'\n';
            return;
        }
        // Filter wins when both are offered: a plug-in listing General and Filter is described as
        // Filter, and that choice is stored in its record.
        const char *context = supports(kOfxImageEffectContextFilter) ? kOfxImageEffectContextFilter
                                                                      : kOfxImageEffectContextGeneral;
        auto descriptor = std::make_unique<FQOFXEffect>();
        FQOFXPropertySet inArgs;
        inArgs.setString(kOfxImageEffectPropContext, 0, context);
        const OfxStatus inContext
            = FQOFXCall(entry, kOfxImageEffectActionDescribeInContext, descriptor.get(), &inArgs);
        if (!FQOFXSucceeded(inContext)) {
            m_report += QStringLiteral("  DescribeInContext failed (stat %1)\n").arg(inContext);
            FQOFXCall(entry, kOfxActionUnload);
            m_report += u'\n';
            return;
        }
        m_report += QStringLiteral("  clips: %1, parameters: %2\n")
                        .arg(descriptor->clips.size())
                        .arg(descriptor->paramSet.params.size());
        for (const auto &param : descriptor->paramSet.params) {
            const QString label = QString::fromStdString(FQOFXStringProp(param->properties, kOfxPropLabel));
            m_report += QStringLiteral("    · ") + QString::fromStdString(param->name) + QStringLiteral(" (")
                + QString::fromStdString(param->type) + u')' + (label.isEmpty() ? QString() : QStringLiteral(" — ") + label)
                + u'\n';
        }
        // Can run only now, because the clips it inspects are declared during DescribeInContext.
        if (const QString unsupported = unsupportedPixels(description, *descriptor); !unsupported.isEmpty()) {
            FQOFXCall(entry, kOfxActionUnload);
            m_report += QStringLiteral("  not offered: takes ") + unsupported
                + QStringLiteral("; this host gives 32-bit float RGBA only\n\n");
            return;
        }
        // The first one registered keeps the identifier. The later one has already been described
        // in the report, and is unloaded here.
        if (m_state.record(identifier)) {
            FQOFXCall(entry, kOfxActionUnload);
            m_report += QStringLiteral("  (duplicate, ignored)\n\n");
            return;
        }
        const QString label = QString::fromStdString(FQOFXStringProp(props, kOfxPropLabel));
        // The entry stays loaded from here until the next scan unloads it. `descriptor` is empty
        // after the move.
        m_state.registry.push_back({ identifier, label.isEmpty() ? identifier : label,
            QString::fromLatin1(context), entry, std::move(descriptor) });
        m_report += u'\n';
    }

    FQOFXHostState &m_state;
    QString m_report;
    int m_loadCalls = 0;
};

} // namespace

// Rebuilds the registry from nothing and returns the report. The state lock is held to the end, so
// renders, which take the same lock, wait for the scan.
QString FQOFXHost::scanAndDescribe()
{
    FQOFXHostState &state = FQOFXHostState::shared();
    const std::lock_guard lock(state.lock);
    // True only on the first scan: the host properties are filled before any plug-in is given the
    // host, and the memory handler is added once, not again at each rescan.
    if (!std::exchange(state.scannedBefore, true)) {
        FQOFXFillHostProperties();
        FQOFXInstallMemoryPressureHandler();
    }
    {
        // Taken while state.lock is held, as in describePlugin; code needing both locks must take
        // them in this order.
        const std::lock_guard discoveredLock(state.discoveredLock);
        state.discovered.clear();
    }
    // Instances go first, while their plug-ins are still loaded. The loop ends only because
    // FQOFXDestroyInstance removes the entry it is given, hence begin() afresh each time.
    while (!state.liveInstances.empty())
        FQOFXDestroyInstance(state.liveInstances, state.liveInstances.begin()->first);
    while (!state.renderInstances.empty())
        FQOFXDestroyInstance(state.renderInstances, state.renderInstances.begin()->first);
    // Registered plug-ins are exactly those still loaded, since refused ones were unloaded during
    // their scan. The records must last until this loop has used their entry pointers, so the
    // registry is cleared afterwards.
    for (const FQOFXPluginRecord &record : state.registry)
        FQOFXCall(record.entry, kOfxActionUnload);
    state.registry.clear();

    return Scan(state).run(pluginSearchRoots());
}

} // namespace fq
