/*
 * Checks which ICC profiles are offered for raw development, how a chosen name leads back to a
 * file, and how files from outside are read within limits. Profiles come from the installed
 * folders and from the application's own data folder, and are merged into one named list with the
 * built-in sRGB entry first. That list is cached after the first lookup, so the fixture sets both
 * folders and then clears the cache, before and after each test. The profiles are built with
 * Little CMS, which lets a test choose the description and colour model.
 */
#include "develop/RawColorProfiles.h"
#include "develop/ApplicationData.h"
#include "develop/XMPDevelopInputs.h"
#include "support/IccTestProfiles.h"
#include "platform/files/BoundedFileReader.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <lcms2.h>
#include <sys/stat.h>

using namespace fq;

namespace {

// ICC bytes of an RGB (sRGB primaries) or grey profile with the given description.
QByteArray profileBytes(const char *description, bool grey = false)
{
    cmsHPROFILE profile = nullptr;
    if (grey) {
        cmsToneCurve *curve = cmsBuildGamma(nullptr, 2.2);
        profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
        // The profile holds its own copy of the curve once it is created, so the curve can be
        // freed here.
        cmsFreeToneCurve(curve);
    } else {
        profile = cmsCreate_sRGBProfile();
    }
    if (description) {
        cmsMLU *mlu = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(mlu, "en", "US", description);
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
        cmsMLUfree(mlu);
    } else {
        // Writing a null tag removes it, which leaves a profile without a description.
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, nullptr);
    }
    return test::iccBytes(profile);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates subfolders such as "vendor" or "profiles" on demand, so tests can write straight to
    // a nested path.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class RawColorProfilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_installed = m_dir.filePath(QStringLiteral("icc"));
        m_data = m_dir.filePath(QStringLiteral("data"));
        RawColorProfiles::setInstalledProfileFoldersForTesting({ m_installed });
        ApplicationData::setDirectoryForTesting(m_data);
        // A list cached by an earlier test would still name files in a folder that is gone.
        RawColorProfiles::resetCacheForTesting();
    }
    void TearDown() override
    {
        RawColorProfiles::setInstalledProfileFoldersForTesting({});
        ApplicationData::setDirectoryForTesting(QString());
        RawColorProfiles::resetCacheForTesting();
    }

    QTemporaryDir m_dir;
    QString m_installed, m_data;
};

} // namespace

TEST_F(RawColorProfilesTest, ListsRGBProfilesOncePerNameBuiltInFirst)
{
    // Lies in a subfolder, so it is listed only if the folders are searched recursively.
    writeFile(m_installed + QStringLiteral("/vendor/wide.icc"), profileBytes("Wide Gamut 10"));
    // Together with "Wide Gamut 10" this tests numeric order: 9 must come before 10, while a plain
    // text comparison would put "10" first. It also covers the .icm extension.
    writeFile(m_installed + QStringLiteral("/b.icm"), profileBytes("Wide Gamut 9"));
    writeFile(m_installed + QStringLiteral("/dup.icc"), profileBytes("Display"));
    writeFile(m_installed + QStringLiteral("/grey.icc"), profileBytes("Grey", true));
    // An installed profile without a description is left out, whereas "Plain Name.icc" in the data
    // folder falls back to its file name.
    writeFile(m_installed + QStringLiteral("/nodesc.icc"), profileBytes(nullptr));
    writeFile(m_data + QStringLiteral("/profiles/Display.icc"), profileBytes("Display"));
    writeFile(m_data + QStringLiteral("/profiles/Plain Name.icc"), profileBytes(nullptr));
    // An ICC file starts with a 128-byte header and a 4-byte tag count, 132 bytes together; 131 is
    // one too few.
    writeFile(m_data + QStringLiteral("/profiles/short.icc"), profileBytes("Short").left(131));
    writeFile(
        m_data + QStringLiteral("/profiles/greyres.icc"), profileBytes("Grey Resource", true));

    const auto profiles = RawColorProfiles::availableProfiles();
    QStringList names;
    for (const auto &entry : profiles)
        names.append(entry.name);
    EXPECT_EQ(names,
        (QStringList { QStringLiteral("sRGB (default)"), QStringLiteral("Display"),
            QStringLiteral("Plain Name"), QStringLiteral("Wide Gamut 9"),
            QStringLiteral("Wide Gamut 10") }));
    // The built-in entry has no file behind it, and its empty path shows that.
    EXPECT_TRUE(profiles[0].path.isEmpty());
    // Of two profiles named alike, the installed one is listed.
    EXPECT_EQ(profiles[1].path, m_installed + QStringLiteral("/dup.icc"));
    EXPECT_EQ(profiles[2].path, m_data + QStringLiteral("/profiles/Plain Name.icc"));
}

TEST_F(RawColorProfilesTest, NamesResolveThroughAListBuiltOnce)
{
    writeFile(m_installed + QStringLiteral("/p3.icc"), profileBytes("Display P3"));
    // These names all mean that no profile file applies: the embedded choice, the default entry in
    // two languages, and an empty name.
    for (const char *name : { "Embedded", "sRGB (default)", "sRGB (predefinito)", "" })
        EXPECT_FALSE(RawColorProfiles::iccPath(QString::fromUtf8(name))) << name;
    EXPECT_FALSE(RawColorProfiles::iccPath(std::nullopt));
    EXPECT_EQ(RawColorProfiles::iccPath(QStringLiteral("Display P3")),
        m_installed + QStringLiteral("/p3.icc"));
    EXPECT_FALSE(RawColorProfiles::iccPath(QStringLiteral("Unknown")));

    writeFile(m_installed + QStringLiteral("/later.icc"), profileBytes("Later"));
    // The file exists by now, but the list was built by the lookups above and is not read again.
    EXPECT_FALSE(RawColorProfiles::iccPath(QStringLiteral("Later")));

    CameraRawSettings settings;
    settings.cameraProfile = QStringLiteral("Display P3");
    // The camera profile name in the settings goes through the same lookup and yields the same
    // path.
    EXPECT_EQ(RawDevelopInputs::makeFromMetadata(settings).iccPath,
        m_installed + QStringLiteral("/p3.icc"));
}

TEST_F(RawColorProfilesTest, OutsideFilesAreReadOnlyWhenRegularAndSmall)
{
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
    // open would hang the test.
    const QString fifo = m_dir.filePath(QStringLiteral("fifo.cube"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString error;
    EXPECT_FALSE(readBoundedRegularFile(fifo, maxOutsideFileBytes, &error)); // returns at once
    EXPECT_TRUE(error.contains(QStringLiteral("not a regular file")));
    EXPECT_FALSE(readBoundedRegularFile(m_dir.path()));
    // A device that never reaches an end of file; reading until the end would not stop.
    EXPECT_FALSE(readBoundedRegularFile(QStringLiteral("/dev/zero")));
    EXPECT_FALSE(readBoundedRegularFile(m_dir.filePath(QStringLiteral("missing"))));
    const QString small = m_dir.filePath(QStringLiteral("small.cube"));
    writeFile(small, "0123456789");
    EXPECT_EQ(readBoundedRegularFile(small), QByteArray("0123456789"));
    // The file holds 10 bytes and the limit is 9, so it is refused outright and not cut short.
    EXPECT_FALSE(readBoundedRegularFile(small, 9, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("larger than")));
}
