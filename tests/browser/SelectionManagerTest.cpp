// The selection: the rules between image, folder and multiple selection, persistence, and the
// delayed selection of a file not listed yet.
#include "browser/SelectionManager.h"

#include "BrowserTestSupport.h"

namespace fq {
namespace {

// A listing the test fills in.
class Listing : public QObject, public SelectionImageSource
{
public:
    // Returns the list itself and not a copy, so a change a test makes to images is what the
    // manager sees the next time it asks. No signal announces the change.
    const QList<ImageFile> &allImages() const override { return images; }
    void list(const QString &url) { images.append(ImageFile::make(url, {}, {}, {})); }
    QList<ImageFile> images;
};

class SelectionManagerTest : public ::testing::Test
{
protected:
    // The settings live in a file in a temporary folder, so tests neither read nor change the
    // user's own. The listing is passed twice because it serves both as the QObject and as the
    // image source.
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_defaults = std::make_unique<Defaults>(m_home.filePath("d.conf"));
        m_selection = std::make_unique<SelectionManager>(*m_defaults);
        m_selection->setImageSource(&m_listing, &m_listing);
        QObject::connect(m_selection.get(), &SelectionManager::selectionChanged, [this] { ++m_changes; });
    }
    QString stored(const QString &key) const { return m_defaults->string(key); }

    QTemporaryDir m_home;
    std::unique_ptr<Defaults> m_defaults;
    Listing m_listing;
    // Declared after the settings and the listing it works with. Members are destroyed in reverse
    // order, so the manager goes first.
    std::unique_ptr<SelectionManager> m_selection;
    int m_changes = 0;
};

TEST_F(SelectionManagerTest, ImageFolderAndMultipleSelection)
{
    m_selection->setMultiSelectedImageURLs({ "/a", "/b" });
    // /a belongs to the multiple selection, so selecting it keeps the group. /c lies outside and
    // dissolves it.
    m_selection->selectImage(QString("/a"));
    EXPECT_EQ(m_selection->multiSelectedImageURLs(), QStringList({ "/a", "/b" }));
    m_selection->selectImage(QString("/c"));
    EXPECT_TRUE(m_selection->multiSelectedImageURLs().isEmpty());
    EXPECT_EQ(stored(SelectionManager::userDefaultsKey), "/c");

    m_selection->setMultiSelectedImageURLs({ "/a", "/b" });
    // A folder replaces the single image and removes its stored key, but it leaves the multiple
    // selection alone.
    m_selection->selectFolder(QString("/f"));
    EXPECT_EQ(m_selection->selectedImageURL(), std::nullopt);
    EXPECT_FALSE(m_defaults->contains(SelectionManager::userDefaultsKey));
    EXPECT_EQ(m_selection->multiSelectedImageURLs(), QStringList({ "/a", "/b" }));
    EXPECT_EQ(stored(SelectionManager::folderDefaultsKey), "/f");

    // Selecting no image is not the same as selecting another one: the folder stays selected while
    // the multiple selection is emptied. A real image, as below, pushes the folder out.
    m_selection->selectImage(std::nullopt);
    EXPECT_EQ(m_selection->selectedFolderURL(), QString("/f"));
    EXPECT_TRUE(m_selection->multiSelectedImageURLs().isEmpty());
    m_selection->selectImage(QString("/d"));
    EXPECT_EQ(m_selection->selectedFolderURL(), std::nullopt);
    EXPECT_FALSE(m_defaults->contains(SelectionManager::folderDefaultsKey));
    const int changes = m_changes;
    // Selecting the same image again must not emit a signal, or listeners would redo their work
    // for nothing.
    m_selection->selectImage(QString("/d"));
    EXPECT_EQ(m_changes, changes);

    m_selection->clearSelection();
    EXPECT_EQ(m_changes, changes + 1);
    EXPECT_FALSE(m_defaults->contains(SelectionManager::userDefaultsKey));
}

TEST_F(SelectionManagerTest, ValidationAndTheListedImage)
{
    m_listing.list("/x/1.jpg");
    m_selection->selectImage(QString("/x/1.jpg"));
    ASSERT_TRUE(m_selection->selectedImage());
    EXPECT_TRUE(m_selection->validateSelection());
    // The image leaves the listing without any signal, so validateSelection has to find that out
    // by looking. It then drops the selection as well as returning false.
    m_listing.images.clear();
    EXPECT_FALSE(m_selection->validateSelection());
    EXPECT_EQ(m_selection->selectedImageURL(), std::nullopt);
}

TEST_F(SelectionManagerTest, RestoreKeepsOnlyWhatStillExists)
{
    QTemporaryDir root;
    test::writeFile(root.filePath("img.jpg"));
    m_defaults->setValue(SelectionManager::userDefaultsKey, root.filePath("img.jpg"));
    // Both keys name the same existing file. It is valid as an image, but a stored folder has to
    // be a directory, so the constructor discards the second key and removes it from the settings.
    m_defaults->setValue(SelectionManager::folderDefaultsKey, root.filePath("img.jpg"));
    SelectionManager restored(*m_defaults);
    EXPECT_EQ(restored.selectedImageURL(), root.filePath("img.jpg"));
    EXPECT_EQ(restored.selectedFolderURL(), std::nullopt);
    EXPECT_FALSE(m_defaults->contains(SelectionManager::folderDefaultsKey));
    m_defaults->setValue(SelectionManager::userDefaultsKey, root.filePath("gone.jpg"));
    SelectionManager gone(*m_defaults);
    EXPECT_EQ(gone.selectedImageURL(), std::nullopt);
    EXPECT_FALSE(m_defaults->contains(SelectionManager::userDefaultsKey));
}

class RevealTest : public SelectionManagerTest
{
protected:
    // Moves the manual clock first and then pumps the main queue for 5 real milliseconds, so that
    // work which has become due can run. Advancing without pumping would leave it waiting.
    void step(std::chrono::milliseconds by)
    {
        m_clock.advance(by);
        test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(5));
    }
    ManualClock m_clock;
};

TEST_F(RevealTest, SelectsWhenListedGivesUpAtTheDeadlineAndYieldsToANewerRequest)
{
    // Each request raises the generation and takes its number along. An earlier request whose
    // number no longer matches has been superseded and must not select anything.
    const auto reveal = [&](const QString &url) {
        m_selection->revealGeneration += 1;
        m_selection->selectWhenAvailable(
            url, m_selection->revealGeneration, Clock::now() + SelectionManager::revealTimeout);
    };
    reveal("/late.jpg");
    // Twenty steps of 100 ms keep the file unlisted for two seconds of manual time. The request
    // has to go on looking and find it within one step of its being listed.
    for (int i = 0; i < 20; ++i)
        step(std::chrono::milliseconds(100));
    m_listing.list("/late.jpg");
    step(std::chrono::milliseconds(100));
    EXPECT_EQ(m_selection->selectedImageURL(), QString("/late.jpg"));

    reveal("/never.jpg");
    // 61 steps make 6.1 s, which is past the deadline. Listing the file after that must not change
    // the selection.
    for (int i = 0; i < 61; ++i)
        step(std::chrono::milliseconds(100));
    m_listing.list("/never.jpg");
    step(std::chrono::milliseconds(200));
    EXPECT_EQ(m_selection->selectedImageURL(), QString("/late.jpg"));

    reveal("/first.jpg");
    step(std::chrono::milliseconds(100));
    reveal("/second.jpg");
    // The file of the older request turns up first. Selecting it would override what was asked for
    // last, so the selection stays at /late.jpg until /second.jpg is listed.
    m_listing.list("/first.jpg");
    step(std::chrono::milliseconds(200));
    EXPECT_EQ(m_selection->selectedImageURL(), QString("/late.jpg"));
    m_listing.list("/second.jpg");
    step(std::chrono::milliseconds(200));
    EXPECT_EQ(m_selection->selectedImageURL(), QString("/second.jpg"));
}

} // namespace
} // namespace fq
