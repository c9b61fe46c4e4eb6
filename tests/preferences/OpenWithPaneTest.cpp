// The Open With pane: what each family's label shows for every kind of stored choice, the
// defaults with nothing stored, the menus, and applications picked with "Other…".
#include "PreferencesTestSupport.h"

#include "preferences/OpenWithPaneModel.h"
#include "preferences/OpenWithPreferencesSection.h"

#include <QtCore/QStandardPaths>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

namespace fq {
namespace {

using F = OpenWithFamily;
using LabelKind = OpenWithPaneModel::Label::Kind;

// Keeps the machine's own applications out of the tests: only desktop entries written by entry()
// are meant to be found. The caches are reset whenever the entries, the environment or the stored
// choices change behind the model's back, because an answer worked out earlier would otherwise be
// given again.
class OpenWithPaneTest : public test::PreferencesFixture
{
protected:
    void SetUp() override
    {
        PreferencesFixture::SetUp();
        // Only the applications made here: none of the machine's own.
        m_dataDirs = qgetenv("XDG_DATA_DIRS");
        // The folder named here is never created, so the system-wide search finds nothing. The
        // user's own applications folder does not depend on this variable and stays usable.
        qputenv(
            "XDG_DATA_DIRS", QFile::encodeName(m_home.filePath(QStringLiteral("no-data-dirs"))));
        // QStandardPaths gives this folder, not m_home, so entry() has to record each file for
        // TearDown to remove by name.
        m_applications = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
        QDir().mkpath(m_applications);
        // Has to follow the change of XDG_DATA_DIRS, or applications looked up under the earlier
        // value could still be offered.
        OpenWithPreferences::resetCachesForTesting();
    }
    // The entries go first and the caches after them, so that no later test is offered an
    // application whose file is gone.
    void TearDown() override
    {
        for (const QString &file : std::as_const(m_made))
            QFile::remove(file);
        OpenWithPreferences::resetCachesForTesting();
        // If the variable was unset, it is now set but empty, which the XDG base directory rules
        // treat the same way.
        qputenv("XDG_DATA_DIRS", m_dataDirs);
        PreferencesFixture::TearDown();
    }
    // Writes a desktop entry and returns its full path. The id serves both as file name and as
    // command: entry("alpha", "alpha editor", "text/plain;", folder) writes folder/alpha.desktop
    // with Exec=alpha %F. With no folder given, it goes to the applications folder, where the
    // search looks.
    QString entry(
        const QString &id, const QString &name, const QString &types, const QString &folder = {})
    {
        const QString file = (folder.isEmpty() ? m_applications : folder) + QLatin1Char('/') + id
            + QStringLiteral(".desktop");
        // The three-argument arg() fills %1 to %3 in one pass, so a percent sign inside a name is
        // not replaced again, and %F survives because no digit follows it.
        test::writeFile(file,
            QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2 %F\nMimeType=%3\n")
                .arg(name, id, types)
                .toUtf8());
        m_made << file;
        return file;
    }
    // Stores a choice directly in Defaults, bypassing the model, which is why the caches are reset
    // by hand. A choice has two keys: the family's own, with an identifier, a path or a marker
    // such as __system__, and a second one ending in .path.
    static void store(F family, const QString &value, const QString &path = {})
    {
        const QString key = QStringLiteral("TWOpenWith.") + openwith::rawValue(family);
        Defaults::shared().setValue(key, value);
        // Without a path an invalid QVariant is passed, not an empty string.
        Defaults::shared().setValue(
            key + QStringLiteral(".path"), path.isEmpty() ? QVariant() : QVariant(path));
        OpenWithPreferences::resetCachesForTesting();
    }
    // Fills a fresh menu on each call and returns its texts in order, with a dash for each
    // separator, so one comparison checks both entries and grouping.
    static QStringList menuTitles(OpenWithPreferencesSection &section, F family)
    {
        QMenu menu;
        section.fillMenu(family, &menu);
        QStringList titles;
        for (QAction *action : menu.actions())
            titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        return titles;
    }

    QByteArray m_dataDirs;
    QString m_applications;
    // Every entry written, in whichever folder, for TearDown to delete.
    QStringList m_made;
};

TEST_F(OpenWithPaneTest, LabelsFollowTheStoredChoice)
{
    // The name ends in .app, yet the rows below expect "Viewer": the label drops that suffix.
    const QString viewer = entry(QStringLiteral("org.example.Viewer"), QStringLiteral("Viewer.app"),
        QStringLiteral("image/jpeg;"));
    // In "application by path" the value points nowhere but the path leads to the Viewer entry, so
    // the label still finds it; in "not installed" both lead nowhere. The own editor's marker
    // counts for photos, while for vector it falls back to the system default.
    const struct {
        const char *name;
        F family;
        const char *value; // nullptr: nothing stored
        QString path;
        LabelKind kind;
        const char *text;
    } cases[] = {
        { "images, nothing stored", F::images, nullptr, {}, LabelKind::systemDefault,
            "System Default" },
        { "indesign, nothing stored", F::indesign, nullptr, {}, LabelKind::systemDefault,
            "System Default" },
        { "raw, nothing stored", F::raw, nullptr, {}, LabelKind::ownEditor, "Fenquill" },
        { "pdf, no preferred application", F::pdf, nullptr, {}, LabelKind::systemDefault,
            "System Default" },
        { "system default", F::raw, "__system__", {}, LabelKind::systemDefault, "System Default" },
        { "own editor for photos", F::images, "__hollinmere__", {}, LabelKind::ownEditor,
            "Fenquill" },
        { "own editor elsewhere", F::vector, "__hollinmere__", {}, LabelKind::systemDefault,
            "System Default" },
        { "application by id", F::images, "org.example.Viewer", {}, LabelKind::application,
            "Viewer" },
        { "application by path", F::layered, "/nowhere/gone.desktop", viewer,
            LabelKind::application, "Viewer" },
        { "not installed", F::pdf, "org.example.Gone", QStringLiteral("/nowhere/Gone.desktop"),
            LabelKind::notInstalled, "Not installed" },
    };
    for (const auto &each : cases) {
        if (each.value)
            store(each.family, QString::fromUtf8(each.value), each.path);
        else {
            // Families occur in several rows, so a choice may be left from an earlier one. store()
            // overwrites both keys and resets the caches, then the family's key is removed,
            // because "nothing stored" means an absent key and not an empty text.
            store(each.family, {});
            Defaults::shared().remove(
                QStringLiteral("TWOpenWith.") + openwith::rawValue(each.family));
        }
        const OpenWithPaneModel::Label label = OpenWithPaneModel::label(each.family);
        EXPECT_EQ(label.kind, each.kind) << each.name;
        EXPECT_EQ(label.text, QString::fromUtf8(each.text)) << each.name;
    }

    // The default of vector, pdf and layered is the first preferred application installed.
    entry(QStringLiteral("org.gnome.Evince"), QStringLiteral("Reader"),
        QStringLiteral("application/pdf;"));
    // The last row left org.example.Gone under this key, which would still read "Not installed".
    // Its .path key stays behind and has no effect once the main key is absent.
    Defaults::shared().remove(QStringLiteral("TWOpenWith.pdf"));
    // The pdf label was last worked out before the Evince entry existed.
    OpenWithPreferences::resetCachesForTesting();
    EXPECT_EQ(OpenWithPaneModel::label(F::pdf).text, QStringLiteral("Reader"));
}

// Checks the menu's groups: fixed choices, applications found, then "Other…". Viewer declares
// image/jpeg only, so raw and indesign have no middle group and one separator fewer.
TEST_F(OpenWithPaneTest, MenusOfferTheOwnEditorForPhotosOnly)
{
    entry(QStringLiteral("org.example.Viewer"), QStringLiteral("Viewer"),
        QStringLiteral("image/jpeg;"));
    view().selectPane(PreferencesPane::openWith);
    auto *section = qobject_cast<OpenWithPreferencesSection *>(view().currentPaneContent());
    ASSERT_NE(section, nullptr);
    // The applications are collected asynchronously; a menu filled before that ends could lack
    // Viewer.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !section->model().isLoading(); }));
    EXPECT_EQ(menuTitles(*section, F::images),
        QStringList({ "System Default", "Fenquill", "-", "Viewer", "-", "Other…" }));
    EXPECT_EQ(
        menuTitles(*section, F::raw), QStringList({ "System Default", "Fenquill", "-", "Other…" }));
    EXPECT_EQ(menuTitles(*section, F::indesign), QStringList({ "System Default", "-", "Other…" }));

    QMenu menu;
    section->fillMenu(F::images, &menu);
    // Separators count as actions: 0 is System Default, 1 Fenquill, 2 the separator and 3 Viewer.
    menu.actions().at(3)->trigger();
    EXPECT_EQ(Defaults::shared().string(QStringLiteral("TWOpenWith.images")),
        QStringLiteral("org.example.Viewer"));
    EXPECT_EQ(section->menuButton(F::images)->text(), QStringLiteral("Viewer"));
    menu.actions().at(0)->trigger();
    EXPECT_EQ(Defaults::shared().string(QStringLiteral("TWOpenWith.images")),
        QStringLiteral("__system__"));
    EXPECT_FALSE(Defaults::shared().contains(QStringLiteral("TWOpenWith.images.path")));
    // One step for each of the two choices triggered; loading the applications adds none.
    EXPECT_EQ(section->model().revision(), 2);
}

// Each family is named by its files, never by another maker's product, and says which
// applications this computer has for them.
TEST_F(OpenWithPaneTest, FamiliesNameTheirFileKindsAndTheApplicationsFound)
{
    // The only entry made, so the layered family names it and the IDML and INDD family has to
    // report that none was found.
    entry(QStringLiteral("org.example.Layers"), QStringLiteral("Layers"), QStringLiteral("image/vnd.adobe.photoshop;"));
    view().selectPane(PreferencesPane::openWith);
    auto *section = qobject_cast<OpenWithPreferencesSection *>(view().currentPaneContent());
    ASSERT_NE(section, nullptr);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !section->model().isLoading(); }));
    // Returns the text of the first label with this beginning, or an empty string if there is
    // none, so a missing label fails the comparison.
    const auto labelStartingWith = [&](const QString &start) {
        for (const QLabel *label : section->findChildren<QLabel *>()) {
            if (label->text().startsWith(start))
                return label->text();
        }
        return QString();
    };
    EXPECT_EQ(labelStartingWith(QStringLiteral("PSD and PSB")),
        QStringLiteral("PSD and PSB files with layers — edited in a layer editor, never here\nFound here: Layers"));
    EXPECT_TRUE(labelStartingWith(QStringLiteral("IDML and INDD"))
                    .endsWith(QStringLiteral("\nNo application for these files found on this computer")));
    // findChildren also returns hidden labels, so every label in the section is covered. The
    // comparison is case-sensitive.
    for (const QLabel *label : section->findChildren<QLabel *>()) {
        for (const char *product : { "InDesign", "Photoshop", "Illustrator" })
            EXPECT_FALSE(label->text().contains(QLatin1String(product))) << qPrintable(label->text());
    }
}

TEST_F(OpenWithPaneTest, OtherAddsAnApplicationOnceInNameOrder)
{
    const QString viewer = entry(QStringLiteral("org.example.Viewer"), QStringLiteral("Viewer"),
        QStringLiteral("image/jpeg;"));
    const QString zed = entry(
        QStringLiteral("org.example.Zed"), QStringLiteral("Zed"), QStringLiteral("image/jpeg;"));
    // Lies outside the applications folder and declares text/plain, so the search does not offer
    // it for images; only chooseOther() can bring it in.
    const QString elsewhere = m_root.path();
    const QString alpha = entry(QStringLiteral("alpha"), QStringLiteral("alpha editor"),
        QStringLiteral("text/plain;"), elsewhere);
    // The model works without the pane, but then loadCandidates() has to be called by hand.
    OpenWithPaneModel model;
    model.loadCandidates();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !model.isLoading(); }));
    ASSERT_EQ(model.candidates(F::images).size(), 2);

    // Viewer is in the list already, so the list keeps its length, but the choice is stored all
    // the same, by identifier.
    model.chooseOther(F::images, viewer);
    EXPECT_EQ(model.candidates(F::images).size(), 2) << "listed already";
    EXPECT_EQ(Defaults::shared().string(QStringLiteral("TWOpenWith.images")),
        QStringLiteral("org.example.Viewer"));

    // An entry outside the application folders has no identifier: stored by its path, found by it.
    model.chooseOther(F::images, alpha);
    const QList<OpenWithPreferences::Candidate> candidates = model.candidates(F::images);
    ASSERT_EQ(candidates.size(), 3);
    // Order ignores case: by character code the lower-case "a" (97) would come after "V" (86) and
    // "Z" (90), yet alpha editor is first and Zed last.
    EXPECT_EQ(candidates[0].name, QStringLiteral("alpha editor"));
    EXPECT_EQ(candidates[0].bundleID, std::nullopt);
    EXPECT_EQ(candidates[2].url, zed);
    EXPECT_EQ(Defaults::shared().string(QStringLiteral("TWOpenWith.images")), alpha);
    EXPECT_EQ(Defaults::shared().string(QStringLiteral("TWOpenWith.images.path")), alpha);
    EXPECT_EQ(OpenWithPaneModel::label(F::images).text, QStringLiteral("alpha editor"));
    model.chooseOther(F::images, alpha);
    EXPECT_EQ(model.candidates(F::images).size(), 3);
    // Counts the three chooseOther() calls, including the two that left the list as it was.
    EXPECT_EQ(model.revision(), 3);
}

} // namespace
} // namespace fq
