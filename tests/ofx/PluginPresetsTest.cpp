/*
 * Tests how OFX presets are named, saved, listed, loaded and deleted, and how their thumbnails are
 * read. Each test gets its own application root in a temporary folder and collects the OFX log
 * lines in a list, so it can check both the files on disk and the messages. Some presets are saved
 * through the real code and others are written by hand, which allows malformed files and awkward
 * names. Log checks depend on the order of calls, because the list is not cleared within a test.
 */
#include "ofx/OFXLog.h"
#include "ofx/OFXPluginPresets.h"
#include "ofx/PresetImages.h"
#include "platform/paths/AppPaths.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace fq;
namespace Presets = fq::OFXPluginPresets;

namespace {

const QString kPlugin = QStringLiteral("org.fenquill.test.gain");

class PluginPresets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        AppPaths::setRootForTesting(m_root.path());
        // The sink captures this fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        setOFXLogSinkForTesting([this](const QString &line) { m_log.append(line); });
    }
    void TearDown() override
    {
        setOFXLogSinkForTesting({});
        // The temporary folder disappears with the fixture, so later tests must not keep it as
        // their root.
        AppPaths::setRootForTesting(test::testHomePath());
    }

    // Creates missing folders and replaces an existing file. The file is closed on return, so the
    // code under test sees all the bytes.
    static QString write(const QString &folder, const QString &file, const QByteArray &bytes)
    {
        EXPECT_TRUE(QDir().mkpath(folder));
        const QString path = QDir(folder).filePath(file);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }
    // Both arguments are pasted in unescaped, so they must already be valid JSON text. The
    // identifier "x" differs from kPlugin on purpose of the listing tests: a preset belongs to a
    // plug-in by its folder.
    static QByteArray preset(const char *name, const char *overrides = "{}")
    {
        return QByteArrayLiteral("{\"name\": \"") + name + "\", \"pluginIdentifier\": \"x\", \"overrides\": " + overrides + "}";
    }
    static QStringList names(const QList<Presets::ListedPreset> &listed)
    {
        QStringList result;
        for (const auto &entry : listed)
            result.append(entry.name);
        return result;
    }
    static QImage picture(int width, int height)
    {
        // A new QImage has uninitialised pixels, hence the fill.
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        return image;
    }

    QTemporaryDir m_root;
    QStringList m_log;
};

TEST_F(PluginPresets, SafeFileComponents)
{
    struct Case {
        QString text;
        QString expected;
    };
    // The fallback is used only when nothing is left: spaces and dots at the ends vanish, so "
    // ...  " becomes "Plugin", while "///" turns into three dashes and stays. In "  ../Warm/Look:1
    // " the outer spaces and leading dots go and each slash or colon becomes a dash, giving
    // "-Warm-Look-1".
    const Case cases[] = {
        { QStringLiteral("com.example/blur:fast"), QStringLiteral("com.example-blur-fast") },
        { QStringLiteral("  ...  "), QStringLiteral("Plugin") },
        { QStringLiteral("///"), QStringLiteral("---") },
        { QStringLiteral("  ../Warm/Look:1  "), QStringLiteral("-Warm-Look-1") },
        { QStringLiteral("a\\b"), QStringLiteral("a-b") },
        { QString(), QStringLiteral("Plugin") },
    };
    for (const Case &c : cases)
        EXPECT_EQ(Presets::safeFileComponent(c.text, QStringLiteral("Plugin")), c.expected) << qPrintable(c.text);
    EXPECT_EQ(Presets::pluginFolder(QStringLiteral("com.example/blur:fast")),
        m_root.path() + QStringLiteral("/data/Fenquill/OFXPresets/com.example-blur-fast"));
}

TEST_F(PluginPresets, SaveLoadAndTheFileItWrites)
{
    // One value of each kind that JSON may change: double, int, bool, float, a string that looks
    // like a number, and an empty list. 1.5f is exact in binary, so it can equal the double 1.5
    // later.
    const QVariantMap values { { QStringLiteral("gain"), QVariantList { 2.5 } },
        { QStringLiteral("radius"), QVariantList { 4 } }, { QStringLiteral("preview"), QVariantList { true } },
        { QStringLiteral("size"), QVariantList { 1.5f } }, { QStringLiteral("mode"), QVariantList { QStringLiteral("0.5") } },
        { QStringLiteral("empty"), QVariantList {} } };
    ASSERT_TRUE(Presets::save(kPlugin, QStringLiteral("  ../Warm/Look:1  "), values, picture(40, 20)));
    const QString file = Presets::pluginFolder(kPlugin) + QStringLiteral("/-Warm-Look-1.json");
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(QFileInfo::exists(Presets::pluginFolder(kPlugin) + QStringLiteral("/-Warm-Look-1.png")));

    QFile json(file);
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QByteArray bytes = json.readAll();
    // The keys are expected in alphabetical order.
    EXPECT_LT(bytes.indexOf("\"name\""), bytes.indexOf("\"overrides\""));
    EXPECT_LT(bytes.indexOf("\"overrides\""), bytes.indexOf("\"pluginIdentifier\""));
    EXPECT_TRUE(bytes.contains("\n")) << "pretty-printed";

    const auto listed = Presets::list(kPlugin);
    ASSERT_EQ(listed.size(), 1);
    // The preset keeps its trimmed name with slashes and colon; only the file name is made safe.
    EXPECT_EQ(listed[0].name, QStringLiteral("../Warm/Look:1"));
    EXPECT_TRUE(listed[0].thumbnail.has_value());

    const auto loaded = Presets::loadValues(file);
    ASSERT_TRUE(loaded);
    // Whole numbers come back as qint64 and true as 1, while the string "0.5" stays a string and
    // the empty list survives.
    const QVariantMap expected { { QStringLiteral("gain"), QVariantList { 2.5 } },
        { QStringLiteral("radius"), QVariantList { qint64(4) } }, { QStringLiteral("preview"), QVariantList { qint64(1) } },
        { QStringLiteral("size"), QVariantList { 1.5 } }, { QStringLiteral("mode"), QVariantList { QStringLiteral("0.5") } },
        { QStringLiteral("empty"), QVariantList {} } };
    EXPECT_EQ(*loaded, expected);
    // QVariant equality converts between numeric types, so the comparison above would also accept
    // an int here; the stored types need their own check.
    EXPECT_EQ(loaded->value(QStringLiteral("radius")).toList().at(0).typeId(), QMetaType::LongLong);
    EXPECT_EQ(loaded->value(QStringLiteral("size")).toList().at(0).typeId(), QMetaType::Double);
    EXPECT_EQ(m_log.last(),
        QStringLiteral("🎛️ OFX preset saved: “../Warm/Look:1” (6 params) → org.fenquill.test.gain/-Warm-Look-1.json (+ thumbnail)"));
}

TEST_F(PluginPresets, SavingReplacesByNameInAnyLetterCaseAndNeverKeepsAStalePicture)
{
    const QString folder = Presets::pluginFolder(kPlugin);
    // Soft.json is taken by a preset called "Other". Saving "Soft" must leave it alone and move on
    // to Soft-2.json, because the name inside the file decides what gets replaced.
    write(folder, QStringLiteral("Soft.json"), preset("Other"));
    ASSERT_TRUE(Presets::save(kPlugin, QStringLiteral("Soft"), {}, picture(8, 8)));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/Soft-2.json")));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/Soft-2.png")));

    // "soft" matches the stored "Soft" despite the case, so Soft-2.json is reused and takes the
    // new spelling. With no picture given, the old PNG has to go.
    ASSERT_TRUE(Presets::save(kPlugin, QStringLiteral("soft"), { { QStringLiteral("gain"), QVariantList { 3.0 } } }, std::nullopt));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/Soft-2.png")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/soft.json")));
    EXPECT_EQ(names(Presets::list(kPlugin)), QStringList({ QStringLiteral("Other"), QStringLiteral("soft") }));
    EXPECT_TRUE(m_log.last().endsWith(QStringLiteral("→ org.fenquill.test.gain/Soft-2.json")));

    // A name that is blank after trimming is refused and writes nothing, leaving just Soft.json
    // and Soft-2.json.
    EXPECT_FALSE(Presets::save(kPlugin, QStringLiteral(" \n\t "), {}, std::nullopt));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);
}

TEST_F(PluginPresets, ListingSkipsWhatItCannotReadAndSortsLikeTheFileManager)
{
    const QString folder = Presets::pluginFolder(kPlugin);
    write(folder, QStringLiteral("b.json"), preset("Preset 10"));
    write(folder, QStringLiteral("a.JSON"), preset("preset 2", "{\"gain\": [true, 0.5, \"0.5\"]}"));
    write(folder, QStringLiteral("c.json"), preset("Alpha"));
    // Another plug-in's identifier does not keep a file out of the list.
    write(folder, QStringLiteral("other.json"),
        QByteArrayLiteral("{\"name\": \"Foreign\", \"pluginIdentifier\": \"org.else\", \"overrides\": {}}"));
    // From here on each file has one defect that excludes it: a null, an object or a nested list
    // as a value, an empty name, broken JSON, no identifier, or a suffix other than .json.
    const QString nullValue = write(folder, QStringLiteral("null.json"), preset("Null", "{\"gain\": [null]}"));
    write(folder, QStringLiteral("object.json"), preset("Object", "{\"gain\": [{}]}"));
    write(folder, QStringLiteral("nested.json"), preset("Nested", "{\"gain\": [[1]]}"));
    write(folder, QStringLiteral("nameless.json"), preset(""));
    write(folder, QStringLiteral("broken.json"), "{");
    write(folder, QStringLiteral("missing.json"), "{\"name\": \"Missing\", \"overrides\": {}}");
    write(folder, QStringLiteral("backup.json.bak"), preset("Backup"));

    const auto listed = Presets::list(kPlugin);
    // Case is ignored and digits compare as numbers, so 2 comes before 10; plain character order
    // would put "Preset 10" ahead of "preset 2".
    EXPECT_EQ(names(listed),
        QStringList({ QStringLiteral("Alpha"), QStringLiteral("Foreign"), QStringLiteral("preset 2"), QStringLiteral("Preset 10") }));
    EXPECT_TRUE(m_log.isEmpty()) << "listing logs nothing";

    const auto values = Presets::loadValues(QDir(folder).filePath(QStringLiteral("a.JSON")));
    ASSERT_TRUE(values);
    EXPECT_EQ(values->value(QStringLiteral("gain")).toList(), QVariantList({ qint64(1), 0.5, QStringLiteral("0.5") }));
    // A preset without overrides loads as an empty map, which is distinct from the nullopt of an
    // unreadable file.
    EXPECT_EQ(Presets::loadValues(QDir(folder).filePath(QStringLiteral("c.json"))), QVariantMap {});
    EXPECT_EQ(Presets::loadValues(nullValue), std::nullopt);
    // Loading reports the bad file that listing passed over silently, and this is the only line so
    // far.
    EXPECT_EQ(m_log, QStringList { QStringLiteral("⚠️ OFX preset unreadable: null.json") });
    EXPECT_TRUE(Presets::list(QStringLiteral("org.nothing")).isEmpty());
}

TEST_F(PluginPresets, DeletesOnlyPresetFilesOfAPluginFolder)
{
    const QString folder = Presets::pluginFolder(kPlugin);
    const QString upper = write(folder, QStringLiteral("Loud.JSON"), preset("Loud"));
    const QString thumbnail = write(folder, QStringLiteral("Loud.png"), "png");
    const QString inRoot = write(Presets::presetsRoot(), QStringLiteral("root.json"), preset("Root"));
    const QString elsewhere = write(m_root.path() + QStringLiteral("/else/plugin"), QStringLiteral("x.json"), preset("X"));
    const QString notJson = write(folder, QStringLiteral("notes.txt"), "text");
    // Two steps up from the plug-in folder leads to data/Fenquill, above OFXPresets. Nothing
    // exists there, so the empty log is what shows that the path was refused.
    const QString escaping = folder + QStringLiteral("/../../root.json");

    for (const QString &path : { inRoot, elsewhere, notJson, escaping })
        Presets::remove(path);
    EXPECT_TRUE(QFileInfo::exists(inRoot));
    EXPECT_TRUE(QFileInfo::exists(elsewhere));
    EXPECT_TRUE(QFileInfo::exists(notJson));
    EXPECT_TRUE(m_log.isEmpty());

    // The .JSON suffix counts too, and the PNG of the same base name is deleted along with it.
    Presets::remove(upper);
    EXPECT_FALSE(QFileInfo::exists(upper));
    EXPECT_FALSE(QFileInfo::exists(thumbnail));
    EXPECT_EQ(m_log, QStringList { QStringLiteral("🎛️ OFX preset deleted: Loud.JSON") });
    // The path is acceptable but the file is gone, so this attempt logs a failure, unlike the
    // silent refusals above.
    Presets::remove(upper);
    ASSERT_EQ(m_log.size(), 2);
    EXPECT_TRUE(m_log[1].startsWith(QStringLiteral("⚠️ OFX preset delete failed for Loud.JSON: ")));
}

TEST_F(PluginPresets, MenuThumbnailsKeepTheAspectRatio)
{
    const QString path = m_root.filePath(QStringLiteral("thumb.png"));
    ASSERT_TRUE(picture(320, 200).save(path));
    const auto thumbnail = loadMenuThumbnail(path, 72);
    ASSERT_TRUE(thumbnail);
    // The 72 limits the height: 320 * 72 / 200 = 115.2, which gives a width of 115.
    EXPECT_EQ(thumbnail->size(), QSize(115, 72));
    // An empty file and a missing one both give nullopt.
    EXPECT_EQ(loadMenuThumbnail(write(m_root.path(), QStringLiteral("empty.png"), QByteArray()), 72), std::nullopt);
    EXPECT_EQ(loadMenuThumbnail(m_root.filePath(QStringLiteral("none.png")), 72), std::nullopt);
    EXPECT_EQ(pngData(QImage()), std::nullopt);
    // The hex escape ends at P, which is no hex digit, so this compares the first four bytes of
    // the PNG signature.
    EXPECT_TRUE(pngData(picture(2, 2))->startsWith("\x89PNG"));
}

} // namespace
