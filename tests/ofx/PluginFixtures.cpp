/*
 * Fills a temporary folder with plug-in bundles and reads back what a loaded test plug-in
 * recorded. A suite copies the test effects once and keeps the binary's path in a static; each
 * test then points the host at that folder, scans it and drains the log. The two reading functions
 * look the plug-in up by that same path, so they work only while it is loaded in this process.
 */
#include "PluginFixtures.h"
#include "BundleCopy.h"

#include "ofx/FQOFXHost.h"
#include "platform/memory/MemoryPressure.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace fq::test {

namespace {

const QString kBinaryFolder = QStringLiteral("Contents/Linux-x86-64");

} // namespace

PluginRoot::PluginRoot()
{
    EXPECT_TRUE(m_dir.isValid());
}

QString PluginRoot::addBuiltBundle(const QString &name, const QString &bundleName)
{
    // Only the bundle folder takes the other name: "FenquillTestEffects" copied as "B.bundle"
    // yields B.bundle/Contents/Linux-x86-64/FenquillTestEffects.ofx.
    const QString bundle = bundleName.isEmpty() ? name + QStringLiteral(".ofx.bundle") : bundleName;
    const QString source = QStringLiteral(FQ_OFX_TEST_BUNDLES) + u'/' + name + QStringLiteral(".ofx.bundle");
    EXPECT_TRUE(copyTree(source, m_dir.filePath(bundle))) << qPrintable(source);
    return m_dir.filePath(bundle + u'/' + kBinaryFolder + u'/' + name + QStringLiteral(".ofx"));
}

QString PluginRoot::addBundleWithBinary(const QString &bundleName, const QByteArray &bytes)
{
    const QString folder = m_dir.filePath(bundleName + u'/' + kBinaryFolder);
    EXPECT_TRUE(QDir().mkpath(folder));
    const QString binary = folder + QStringLiteral("/plugin.ofx");
    QFile file(binary);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // The QFile closes on return, so the bytes are flushed before a caller can use the path.
    return binary;
}

void PluginRoot::addEmptyBundle(const QString &bundleName)
{
    EXPECT_TRUE(QDir().mkpath(m_dir.filePath(bundleName + u'/' + kBinaryFolder)));
}

void TestEffectsSuite::SetUpTestSuite()
{
    MemoryPressure::shared().ignoreKernelForTesting();
    s_root = std::make_unique<PluginRoot>();
    s_binary = s_root->addBuiltBundle(kTestEffects);
}

void TestEffectsSuite::TearDownTestSuite()
{
    // Destroying the root deletes its folder from disk.
    s_root.reset();
}

void TestEffectsSuite::SetUp()
{
    FQOFXHost::setPluginSearchRoots(QStringList { s_root->path() });
    FQOFXHost::scanAndDescribe();
    // Must follow the scan, since the log is read from the loaded library; dropping the result
    // leaves a test only its own actions.
    takeActionLog(s_binary);
}

void TestEffectsSuite::TearDown()
{
    FQOFXHost::setPluginSearchRoots(std::nullopt);
}

QStringList takeActionLog(const QString &binaryPath)
{
    // RTLD_NOLOAD gives a handle only if the library is already loaded, so no second copy with an
    // empty log appears. A successful call still adds a reference, which dlclose gives back.
    void *library = dlopen(QFile::encodeName(binaryPath).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!library) {
        ADD_FAILURE() << "the test plug-in is not loaded from " << qPrintable(binaryPath);
        return {};
    }
    using TakeLog = char *(*)();
    const auto take = reinterpret_cast<TakeLog>(dlsym(library, "FQTestEffectsTakeLog"));
    QStringList lines;
    if (take) {
        char *log = take();
        lines = QString::fromUtf8(log).split(u'\n', Qt::SkipEmptyParts);
        // The text was handed over by the plug-in and is freed here, after fromUtf8 has copied it.
        std::free(log);
    }
    dlclose(library);
    return lines;
}

std::pair<const void *, const void *> lastGainImages(const QString &binaryPath)
{
    void *library = dlopen(QFile::encodeName(binaryPath).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!library) {
        ADD_FAILURE() << "the test plug-in is not loaded from " << qPrintable(binaryPath);
        return {};
    }
    using LastImages = void (*)(const void **, const void **);
    const auto last = reinterpret_cast<LastImages>(dlsym(library, "FQTestEffectsLastImages"));
    std::pair<const void *, const void *> images;
    if (last)
        last(&images.first, &images.second);
    else
        ADD_FAILURE() << "the test plug-in does not report its images";
    dlclose(library);
    return images;
}

} // namespace fq::test
