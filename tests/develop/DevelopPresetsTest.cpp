/*
 * Saves, lists and deletes presets under a temporary root folder and checks the files, names and
 * log lines that result. The fixture redirects the app's paths and the develop log for each test
 * and resets both afterwards. States that save does not produce are made on disk, by renaming
 * files, writing them by hand or setting their times. Together the tests pin down how a preset's
 * name relates to its file name, which files a listing accepts and how far a delete may reach.
 */
#include "develop/DevelopPresets.h"
#include "develop/DevelopLog.h"
#include "platform/paths/AppPaths.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace fq;
namespace Presets = fq::RawDevelopPresets;
using RawDevelopClipboard::Payload;

namespace {

class DevelopPresetsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        AppPaths::setRootForTesting(m_root.path());
        setDevelopLogSinkForTesting([this](const QString &line) { m_lines.append(line); });
    }
    void TearDown() override
    {
        // The sink captures this, so it must go before the fixture does. m_root deletes its folder
        // only when the fixture is destroyed, after the paths have left it.
        setDevelopLogSinkForTesting({});
        AppPaths::setRootForTesting(test::testHomePath());
    }

    QString presetFile(const QString &name) const
    {
        return QDir(Presets::presetsFolder()).filePath(name);
    }

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_root;
    QStringList m_lines;
};

QImage smallPicture()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image;
}

} // namespace

TEST_F(DevelopPresetsTest, FileNames)
{
    EXPECT_EQ(Presets::fileName(QStringLiteral("a/b:c")), QStringLiteral("a-b-c.json"));
    // A name of only dots leaves nothing and falls back to Preset. In the next one the outer
    // spaces and leading dots are dropped and the backslash becomes a dash.
    EXPECT_EQ(Presets::fileName(QStringLiteral("...")), QStringLiteral("Preset.json"));
    EXPECT_EQ(Presets::fileName(QStringLiteral(" ..hidden\\x ")), QStringLiteral("hidden-x.json"));
}

TEST_F(DevelopPresetsTest, SaveTrimsAndOverwritesIgnoringCase)
{
    Payload warm = Payload::neutral();
    warm.values[1] = 20;
    ASSERT_TRUE(Presets::save(QStringLiteral("  Warm\n"), warm));
    EXPECT_TRUE(QFileInfo::exists(presetFile(QStringLiteral("Warm.json"))));
    const QByteArray written = readFile(presetFile(QStringLiteral("Warm.json")));
    EXPECT_TRUE(written.startsWith("{\n  \"name\": \"Warm\",\n  \"payload\": {\n"));
    EXPECT_EQ(m_lines.last(), QStringLiteral("🎛️ preset saved: “Warm” → Warm.json"));

    // “warm” matches the stored “Warm”, so its file is reused: the name inside changes while the
    // file names keep the first spelling.
    ASSERT_TRUE(Presets::save(QStringLiteral("warm"), Payload::neutral(), smallPicture()));
    const auto entries = Presets::all();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, QStringLiteral("warm"));
    EXPECT_EQ(entries[0].url, presetFile(QStringLiteral("Warm.json")));
    EXPECT_EQ(entries[0].thumbnailURL, presetFile(QStringLiteral("Warm.png")));
    EXPECT_TRUE(m_lines.last().endsWith(QStringLiteral(" (+ thumbnail)")));

    // Saving again without a picture removes the old one.
    ASSERT_TRUE(Presets::save(QStringLiteral("Warm"), warm));
    EXPECT_FALSE(QFileInfo::exists(presetFile(QStringLiteral("Warm.png"))));
    const auto stored
        = Presets::StoredPreset::fromJSONBytes(readFile(presetFile(QStringLiteral("Warm.json"))));
    ASSERT_TRUE(stored);
    // The encoded forms are compared: the third save must have replaced the neutral payload of the
    // second.
    EXPECT_EQ(*stored->payload.encodedJSON(), *warm.encodedJSON());

    EXPECT_FALSE(Presets::save(QStringLiteral(" \n"), warm));
}

TEST_F(DevelopPresetsTest, NewNamesAvoidExistingFiles)
{
    // Renaming on disk puts presets called Other and Other 2 into Warm.json and Warm-2.json. No
    // preset is named Warm, so nothing is overwritten, and the taken file names push the new one
    // to Warm-3.json.
    ASSERT_TRUE(Presets::save(QStringLiteral("Other"), Payload::neutral()));
    QDir().rename(
        presetFile(QStringLiteral("Other.json")), presetFile(QStringLiteral("Warm.json")));
    ASSERT_TRUE(Presets::save(QStringLiteral("Other 2"), Payload::neutral()));
    QDir().rename(
        presetFile(QStringLiteral("Other 2.json")), presetFile(QStringLiteral("Warm-2.json")));
    ASSERT_TRUE(Presets::save(QStringLiteral("Warm"), Payload::neutral()));
    EXPECT_TRUE(QFileInfo::exists(presetFile(QStringLiteral("Warm-3.json"))));
    ASSERT_TRUE(Presets::save(QStringLiteral("."), Payload::neutral()));
    EXPECT_TRUE(QFileInfo::exists(presetFile(QStringLiteral("Preset.json"))));

    // Two names that share a file name, with what looks like a placeholder in them.
    ASSERT_TRUE(Presets::save(QStringLiteral("x/%1"), Payload::neutral()));
    ASSERT_TRUE(Presets::save(QStringLiteral("x:%1"), Payload::neutral()));
    EXPECT_TRUE(QFileInfo::exists(presetFile(QStringLiteral("x-%1.json"))));
    // Both names become x-%1, so the second takes the suffix -2; the %1 has to survive as plain
    // text.
    EXPECT_TRUE(QFileInfo::exists(presetFile(QStringLiteral("x-%1-2.json"))));
}

TEST_F(DevelopPresetsTest, ListingSkipsBadFilesAndSortsNewestFirst)
{
    QDir().mkpath(Presets::presetsFolder());
    const QByteArray good = R"({"name":"A","payload":{"values":[]}})";
    writeFile(presetFile(QStringLiteral("a.JSON")), good);
    // A payload with a single value is listed, and so is one with an empty list; a missing values
    // key, as in badpayload.json, is not accepted.
    writeFile(presetFile(QStringLiteral("b.json")), R"({"name":"B","payload":{"values":[1]}})");
    writeFile(presetFile(QStringLiteral("c.txt")), good);
    writeFile(presetFile(QStringLiteral("empty.json")), R"({"name":"","payload":{"values":[]}})");
    writeFile(presetFile(QStringLiteral("nopayload.json")), R"({"name":"X"})");
    writeFile(presetFile(QStringLiteral("badpayload.json")), R"({"name":"X","payload":{}})");
    writeFile(presetFile(QStringLiteral("junk.json")), "not json");
    const QDateTime base = QDateTime::currentDateTime();
    QFile a(presetFile(QStringLiteral("a.JSON")));
    QFile b(presetFile(QStringLiteral("b.json")));
    // setFileTime works only on an open file, and ReadWrite keeps the content that WriteOnly would
    // truncate.
    ASSERT_TRUE(a.open(QIODevice::ReadWrite) && b.open(QIODevice::ReadWrite));
    // Files written moments apart may share a time, so the ages are set: B at 10 seconds is newer
    // than A at 100 and comes first, against the alphabet.
    a.setFileTime(base.addSecs(-100), QFileDevice::FileModificationTime);
    b.setFileTime(base.addSecs(-10), QFileDevice::FileModificationTime);
    a.close();
    b.close();
    const auto entries = Presets::all();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, QStringLiteral("B"));
    EXPECT_EQ(entries[1].name, QStringLiteral("A"));
}

TEST_F(DevelopPresetsTest, DeleteOnlyInsideThePresetsFolder)
{
    ASSERT_TRUE(Presets::save(QStringLiteral("Warm"), Payload::neutral(), smallPicture()));
    // Same file name as the preset, but outside its folder: the folder has to decide, not the
    // name.
    const QString outside = QDir(m_root.path()).filePath(QStringLiteral("Warm.json"));
    writeFile(outside, "{}");
    m_lines.clear();
    Presets::remove(outside);
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(m_lines.isEmpty());

    Presets::remove(presetFile(QStringLiteral("Warm.json")));
    EXPECT_FALSE(QFileInfo::exists(presetFile(QStringLiteral("Warm.json"))));
    EXPECT_FALSE(QFileInfo::exists(presetFile(QStringLiteral("Warm.png"))));
    EXPECT_EQ(m_lines.last(), QStringLiteral("🎛️ preset deleted: Warm.json"));

    // The file is already gone, but its path lies inside the folder, so this attempt is logged as
    // a failure. The reason after the colon is left open.
    Presets::remove(presetFile(QStringLiteral("Warm.json")));
    EXPECT_TRUE(
        m_lines.last().startsWith(QStringLiteral("⚠️ preset delete failed for Warm.json: ")));
}
