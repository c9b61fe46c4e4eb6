// Open With: the family table, stored choices and defaults, the edit target, and launching a
// desktop entry with the files as separate arguments.
#include "commands/OpenWithPreferences.h"

#include "platform/defaults/Defaults.h"

#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

namespace fq {
namespace {

using F = OpenWithFamily;
using ChoiceKind = OpenWithChoice::Kind;

// Lets each test write desktop entries into the applications folder and records what would be
// launched instead of launching it. Stored choices and caches are cleared on both sides of a test,
// so no earlier test or leftover setting decides a result.
class OpenWithPreferencesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
        QDir().mkpath(folder);
        clearDefaults();
        OpenWithPreferences::resetCachesForTesting();
        // The three callbacks are, in order, starting a program, handing a file to the default
        // application and opening a file in this program's editor. Each just records its input;
        // returning true reports a successful start.
        OpenWithPreferences::setLauncher({ [this](const QString &program, const QStringList &arguments) {
                                              started << (QStringList { program } + arguments);
                                              return true;
                                          },
            [this](const QString &file) { defaults << file; }, [this](const QString &file) { editor << file; } });
    }
    // GoogleTest runs this even after a failed ASSERT, so the entries don't stay behind. Files go
    // before the cache reset, so nothing cached afterwards can refer to them.
    void TearDown() override
    {
        for (const QString &file : std::as_const(made))
            QFile::remove(file);
        clearDefaults();
        OpenWithPreferences::resetCachesForTesting();
        // The callbacks capture this fixture and would dangle once it is destroyed.
        OpenWithPreferences::setLauncher({});
    }
    // Each family has two keys, for example TWOpenWith.pdf and TWOpenWith.pdf.path; both must go,
    // or half a choice would remain.
    static void clearDefaults()
    {
        for (F family : openwith::allFamilies()) {
            Defaults::shared().remove(QStringLiteral("TWOpenWith.") + openwith::rawValue(family));
            Defaults::shared().remove(QStringLiteral("TWOpenWith.") + openwith::rawValue(family) + QStringLiteral(".path"));
        }
    }
    // Writes the entry and returns its full path, the form the tests expect back as an
    // application's URL. `types` goes into MimeType as it stands, with a semicolon after each
    // type. The open is checked with EXPECT because a fatal ASSERT cannot be used in a function
    // that returns a value.
    QString desktopEntry(const QString &id, const QString &name, const QString &exec, const QString &types)
    {
        const QString file = folder + QLatin1Char('/') + id + QStringLiteral(".desktop");
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nMimeType=%3\n")
                      .arg(name, exec, types)
                      .toUtf8());
        made << file;
        return file;
    }

    QString folder;
    // Files for TearDown to delete; QFile::remove on one that is already gone just returns false.
    QStringList made;
    // One inner list per program start: the program, then its arguments.
    QList<QStringList> started;
    QStringList defaults;
    QStringList editor;
};

TEST_F(OpenWithPreferencesTest, FamiliesByExtension)
{
    // CR2 and X3F in capitals show that case does not matter, and a name without an extension
    // falls to images.
    const struct {
        const char *file;
        F family;
    } cases[] = { { "/a/IMG.CR2", F::raw }, { "/a/x.X3F", F::raw }, { "/a/p.psb", F::layered }, { "/a/b.indd", F::indesign },
        { "/a/c.pdf", F::pdf }, { "/a/d.eps", F::vector }, { "/a/e.heic", F::images }, { "/a/noextension", F::images } };
    for (const auto &each : cases)
        EXPECT_EQ(openwith::familyOf(QString::fromLatin1(each.file)), each.family) << each.file;
    EXPECT_TRUE(openwith::isPhoto(F::raw));
    EXPECT_FALSE(openwith::isPhoto(F::pdf));
}

TEST_F(OpenWithPreferencesTest, StoredChoicesAndTheirDefaults)
{
    EXPECT_EQ(OpenWithPreferences::storedChoice(F::images).kind, ChoiceKind::systemDefault);
    EXPECT_EQ(OpenWithPreferences::storedChoice(F::raw).kind, ChoiceKind::hollinmere);
    EXPECT_EQ(OpenWithPreferences::storedChoice(F::pdf).kind, ChoiceKind::systemDefault) << "no PDF application installed";
    // Images and raw files without a choice are edited here; an explicit system default hands
    // them to the default application.
    EXPECT_EQ(OpenWithPreferences::editTarget(QStringLiteral("/a/b.jpg")).kind, OpenWithPreferences::EditTarget::Kind::Fenquill);
    EXPECT_EQ(OpenWithPreferences::editMenuTitle(QStringLiteral("/a/b.jpg")), QStringLiteral("Edit"));
    // Images already read as systemDefault with nothing stored, yet the edit target was Fenquill.
    // The target therefore has to tell a missing key from this stored choice.
    OpenWithPreferences::setChoice({ ChoiceKind::systemDefault, std::nullopt, {} }, F::images);
    EXPECT_EQ(OpenWithPreferences::editTarget(QStringLiteral("/a/b.jpg")).kind, OpenWithPreferences::EditTarget::Kind::SystemDefault);
    EXPECT_EQ(OpenWithPreferences::editMenuTitle(QStringLiteral("/a/b.jpg")), QStringLiteral("Open in Default App"));

    // "__hollinmere__" for a family that is no photo family is the system default.
    Defaults::shared().setValue(QStringLiteral("TWOpenWith.pdf"), QStringLiteral("__hollinmere__"));
    EXPECT_EQ(OpenWithPreferences::storedChoice(F::pdf).kind, ChoiceKind::systemDefault);

    const QString viewer = desktopEntry(QStringLiteral("org.example.Viewer"), QStringLiteral("Viewer"),
        QStringLiteral("viewer --open %F"), QStringLiteral("image/jpeg;"));
    // With an id given, the main key holds the id and not the path; the menu titles show the
    // entry's Name.
    OpenWithPreferences::setChoice({ ChoiceKind::application, QStringLiteral("org.example.Viewer"), viewer }, F::images);
    EXPECT_EQ(Defaults::shared().value(QStringLiteral("TWOpenWith.images")).toString(), QStringLiteral("org.example.Viewer"));
    EXPECT_EQ(OpenWithPreferences::editMenuTitle(QStringLiteral("/a/b.jpg")), QStringLiteral("Edit in Viewer"));
    EXPECT_EQ(OpenWithPreferences::openMenuTitle(QStringLiteral("/a/b.jpg")), QStringLiteral("Open With Viewer"));
    // An application without an id is stored by its path.
    OpenWithPreferences::setChoice({ ChoiceKind::application, std::nullopt, viewer }, F::vector);
    EXPECT_EQ(Defaults::shared().value(QStringLiteral("TWOpenWith.vector")).toString(), viewer);
    // The stored path must be recognised as a path on reading, or it would come back as an id.
    EXPECT_EQ(OpenWithPreferences::storedChoice(F::vector).bundleID, std::nullopt);
    EXPECT_EQ(OpenWithPreferences::resolveApplicationURL(F::vector), viewer);
}

// Without a stored choice, vector, PDF and layered files go to the first installed of the
// applications a Linux desktop has for them, found by their desktop entry ids.
TEST_F(OpenWithPreferencesTest, DefaultsAreFoundByDesktopEntryID)
{
    const struct {
        F family;
        const char *id;
        const char *file;
    } cases[] = { { F::vector, "org.inkscape.Inkscape", "/a/logo.svg" }, { F::pdf, "org.gnome.Evince", "/a/book.pdf" },
        { F::layered, "gimp", "/a/poster.psd" }, { F::layered, "org.kde.krita", "/a/poster.psb" } };
    for (const auto &each : cases) {
        // The set of installed entries changes every round, so an answer cached in the last one
        // must not be used.
        OpenWithPreferences::resetCachesForTesting();
        const QString id = QString::fromLatin1(each.id);
        // The MimeType list is empty, so the entry has to be found without help from its types.
        const QString entry = desktopEntry(id, id, QStringLiteral("editor %F"), QString());
        const OpenWithChoice choice = OpenWithPreferences::storedChoice(each.family);
        EXPECT_EQ(choice.kind, ChoiceKind::application) << each.id;
        EXPECT_EQ(choice.bundleID, std::optional(id)) << each.id;
        EXPECT_EQ(OpenWithPreferences::editTarget(QString::fromLatin1(each.file)).applicationURL, entry) << each.id;
        // Removed within the round: a gimp entry left in place could answer for the layered family
        // when org.kde.krita is expected.
        QFile::remove(entry);
    }
}

TEST_F(OpenWithPreferencesTest, OpenGroupsByFamilyAndNeverUsesAShell)
{
    const QString viewer = desktopEntry(QStringLiteral("org.example.Viewer"), QStringLiteral("Viewer"),
        QStringLiteral("viewer --open %F"), QStringLiteral("image/jpeg;"));
    OpenWithPreferences::setChoice({ ChoiceKind::application, QStringLiteral("org.example.Viewer"), viewer }, F::images);
    // The four files split three ways. Both JPEGs are images and share one start of the viewer,
    // the CR2 is raw without a choice and goes to the editor, and the PDF goes to the default
    // application. %F becomes one argument per file, so the space in "a b.jpg" splits nothing and
    // "$(rm -rf)" arrives as plain text.
    OpenWithPreferences::open({ QStringLiteral("/p/a b.jpg"), QStringLiteral("/p/IMG.CR2"), QStringLiteral("/p/$(rm -rf).jpg"),
        QStringLiteral("/p/doc.pdf") });
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0], (QStringList { "viewer", "--open", "/p/a b.jpg", "/p/$(rm -rf).jpg" }));
    EXPECT_EQ(editor, QStringList { "/p/IMG.CR2" });
    EXPECT_EQ(defaults, QStringList { "/p/doc.pdf" });

    // An entry that takes one file starts once per file.
    const QString single = desktopEntry(QStringLiteral("org.example.Single"), QStringLiteral("Single"),
        QStringLiteral("single %f"), QStringLiteral("image/png;"));
    OpenWithPreferences::setChoice({ ChoiceKind::application, QStringLiteral("org.example.Single"), single }, F::images);
    started.clear();
    OpenWithPreferences::open({ QStringLiteral("/p/1.png"), QStringLiteral("/p/2.png") });
    EXPECT_EQ(started, (QList<QStringList> { { "single", "/p/1.png" }, { "single", "/p/2.png" } }));

    // A chosen application that is gone falls back to the default application.
    OpenWithPreferences::setChoice({ ChoiceKind::application, QStringLiteral("org.example.Gone"), QStringLiteral("/nowhere.desktop") }, F::images);
    defaults.clear();
    OpenWithPreferences::open({ QStringLiteral("/p/1.png") });
    EXPECT_EQ(defaults, QStringList { "/p/1.png" });
}

// The Edit and Open With rows show the chosen application's icon from its desktop entry; this
// program's own editor has none.
TEST_F(OpenWithPreferencesTest, RowsShowTheChosenApplicationsIcon)
{
    const QString image = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/viewer-icon.png");
    QDir().mkpath(QFileInfo(image).path());
    QImage picture(32, 32, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(image));
    made << image;
    const QString viewer = desktopEntry(QStringLiteral("org.example.Painted"), QStringLiteral("Painted"),
        QStringLiteral("painted %F"), QStringLiteral("image/jpeg;"));
    {
        // The Icon line lands in the [Desktop Entry] group because that is the only group and the
        // file ends with a line break. Leaving the block closes the file, which flushes the line
        // before an icon is looked up.
        QFile out(viewer);
        ASSERT_TRUE(out.open(QIODevice::Append));
        out.write("Icon=" + QFile::encodeName(image) + "\n");
    }
    EXPECT_TRUE(OpenWithPreferences::editorIcon(QStringLiteral("/p/a.jpg")).isNull()); // this program's editor
    EXPECT_TRUE(OpenWithPreferences::openIcon(QStringLiteral("/p/a.jpg")).isNull());
    OpenWithPreferences::setChoice({ ChoiceKind::application, QStringLiteral("org.example.Painted"), viewer }, F::images);
    const QIcon edit = OpenWithPreferences::editorIcon(QStringLiteral("/p/a.jpg"));
    ASSERT_FALSE(edit.isNull());
    // The picture is solid red, so the centre of the 16 x 16 rendering is red whatever the
    // scaling.
    EXPECT_EQ(edit.pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));
    EXPECT_FALSE(OpenWithPreferences::openIcon(QStringLiteral("/p/a.jpg")).isNull());
    // An entry naming no icon that exists gives none.
    const QString plain = desktopEntry(QStringLiteral("org.example.Plain"), QStringLiteral("Plain"),
        QStringLiteral("plain %F"), QStringLiteral("image/jpeg;"));
    EXPECT_TRUE(OpenWithPreferences::applicationIcon(plain, 16).isNull());
}

TEST_F(OpenWithPreferencesTest, CandidatesAreListedOnceByName)
{
    // zed matches two image types and must still appear once. It is written before Alpha but
    // expected after it, so the order of writing does not count.
    desktopEntry(QStringLiteral("org.example.Zed"), QStringLiteral("zed"), QStringLiteral("zed %U"),
        QStringLiteral("image/jpeg;image/png;"));
    desktopEntry(QStringLiteral("org.example.Alpha"), QStringLiteral("Alpha"), QStringLiteral("alpha %F"), QStringLiteral("image/png;"));
    // This entry claims image/jpeg as zed does, yet the expected list leaves it out.
    desktopEntry(QStringLiteral("com.qenta.k2vq9p.vorlaine"), QStringLiteral("Fenquill"), QStringLiteral("fenquill %F"),
        QStringLiteral("image/jpeg;"));
    desktopEntry(QStringLiteral("org.example.Text"), QStringLiteral("Text"), QStringLiteral("text %F"), QStringLiteral("text/plain;"));
    QStringList names;
    // Applications installed elsewhere on the machine can be candidates too; only entries under
    // `folder` are compared.
    for (const auto &candidate : OpenWithPreferences::candidates(F::images))
        if (candidate.url.startsWith(folder))
            names << candidate.name;
    EXPECT_EQ(names, (QStringList { "Alpha", "zed" }));
}

} // namespace
} // namespace fq
