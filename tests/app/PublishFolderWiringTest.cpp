// "Publish Folder Online…" of a favourite as the program wires it: the folder's photos, in the
// order its previews show them.
#include "app/PublishingWiring.h"
#include "publishing/PublishService.h"
#include "publishing/PublishedGalleryStore.h"
#include "publishingwindows/PublishWindowController.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

namespace fq::publishfolder {
namespace {

// Answers nothing: the window only has to list the photos.
class SilentPublishService : public PublishService
{
public:
    void checkAccountStatus(Completion) override { }
    void publish(const QString &, const QStringList &, PublishDestination, PublishSizeOption, PublishLinkAccess,
        PhotoProgress, EntryCompletion) override
    { }
    void cancel() override { }
    // The one call here that runs its completion, with a default value and before returning.
    void unpublish(const PublishedGalleryEntry &, Completion completion) override { completion({}); }
};

// Follows the favourites hook from a folder path to the window it opens, then compares the
// window's list with the files made here.
TEST(PublishFolderWiring, TheFolderIsListedInNaturalOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Sub")));
    // The first three names test the order. The other three must stay out of the list: a file that
    // is no photo, a hidden one and one in a subfolder.
    for (const char *name : { "IMG_10.jpg", "IMG_2.jpg", "img_1.JPG", "notes.txt", ".hidden.jpg", "Sub/IMG_3.jpg" }) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    SilentPublishService service;
    PublishedGalleryStore store { QString() };
    // The window class keeps pointers to these two locals, so they are set before the hook runs
    // and reset to null before the locals go out of scope.
    PublishWindowController::setServices(&service, &store);
    FavoritesHooks hooks;
    fillPublishingFavorites(hooks);
    ASSERT_TRUE(hooks.publishOnline);
    hooks.publishOnline(dir.path(), /*isPhoto=*/false);
    // The window may appear only on a later turn of the main queue, so the test pumps until it
    // exists.
    ASSERT_TRUE(test::pumpMainQueueUntil([] { return PublishWindowController::current() != nullptr; }));
    QPointer<PublishWindowController> window = PublishWindowController::current();
    // Plain text order would give IMG_10, IMG_2, img_1, as "1" sorts before "2" and capitals
    // before small letters. Natural order compares the numbers and ignores case: 1, 2, 10.
    EXPECT_EQ(window->viewModel().urls(),
        (QStringList { dir.filePath(QStringLiteral("img_1.JPG")), dir.filePath(QStringLiteral("IMG_2.jpg")),
            dir.filePath(QStringLiteral("IMG_10.jpg")) }));
    window->close();
    // The QPointer turns null once the window is destroyed, which must happen while the service
    // and store still exist.
    EXPECT_TRUE(test::pumpMainQueueUntil([&window] { return window.isNull(); }));
    PublishWindowController::setServices(nullptr, nullptr);
}

} // namespace
} // namespace fq::publishfolder
