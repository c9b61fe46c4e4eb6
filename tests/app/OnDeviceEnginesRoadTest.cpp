// The road a user takes once a classifier is in the models folder and dictionaries are installed,
// on the analysis and translation the program assembles: a photo is analysed into tags, found by a
// label and by its translations, and "Export Recognized Tags to XMP…" writes the tags into its
// sidecar's dc:subject once.
#include "app/CommandWiring.h"
#include "app/KeywordExportFlow.h"
#include "app/SearchWiring.h"
#include "browser/ImageFile.h"
#include "commands/FolderCommandScope.h"
#include "platform/defaults/Defaults.h"
#include "platform/notifications/NotificationNames.h"
#include "platform/ui/ScriptedUiServices.h"
#include "search/InstalledImageClassifier.h"
#include "search/OnDeviceModels.h"
#include "search/SearchEngine.h"
#include "search/SearchIndex.h"
#include "search/SearchIndexer.h"
#include "search/SearchTagLocalizer.h"
#include "support/MainQueuePump.h"
#include "support/OnDeviceModelFiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include <gtest/gtest.h>

namespace fq {
namespace {

QImage redPicture()
{
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    return image;
}

class OnDeviceEnginesRoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Defaults::setStoreForTesting(m_dir.filePath(QStringLiteral("defaults.ini")));
        m_previousModes = qgetenv("FQ_APERTIUM_MODES");
        qputenv("FQ_APERTIUM_MODES", QFile::encodeName(m_dictionaries.modes()));
        QDir().mkpath(folder());
        FolderCommandScope::setBrowsingProviderForTesting([this] {
            FolderCommandScope::Browsing browsing;
            browsing.currentDirectory = folder();
            return browsing;
        });
    }
    void TearDown() override
    {
        FolderCommandScope::setBrowsingProviderForTesting({});
        QDir(onDeviceModelsFolder()).removeRecursively();
        qputenv("FQ_APERTIUM_MODES", m_previousModes);
        SearchTagLocalizer::shared().waitForRefreshForTesting();
        SearchIndexer::shared().flushLanguagesForTesting();
    }
    QString folder() const { return m_dir.filePath(QStringLiteral("Photos")); }
    QList<QString> found(const QString &text) const
    {
        QList<QString> paths;
        if (const std::optional<SearchResultSet> results = SearchEngine().run(text)) {
            for (const ImageFile &image : results->images)
                paths.append(image.url);
        }
        return paths;
    }

    QTemporaryDir m_dir;
    test::ApertiumDictionaries m_dictionaries;
    QByteArray m_previousModes;
};

TEST_F(OnDeviceEnginesRoadTest, APhotoIsTaggedFoundInTwoLanguagesAndItsTagsExportedOnce)
{
    // Without a classifier the command says why it is unavailable, and the settings where one goes.
    EXPECT_FALSE(SearchIndexer::recognizesObjectsAndScenes());
    EXPECT_EQ(commandUnavailableReason(QString(notification::ExportRecognizedTags)), SearchIndexer::noRecognizerReason());

    test::writeTinyDarknetClassifier(onDeviceModelsFolder(), test::redPictureClassifier());
    m_dictionaries.install(QStringLiteral("apertium-eng-spa"), QStringLiteral("eng-spa"), test::ApertiumDictionaries::englishSpanish());
    m_dictionaries.install(QStringLiteral("apertium-spa-ita"), QStringLiteral("spa-ita"), test::ApertiumDictionaries::spanishItalian());
    Defaults::shared().setValue(QStringLiteral("TWSearchLanguages"), QStringList { QStringLiteral("es") });
    installTagTranslation();
    EXPECT_TRUE(SearchIndexer::recognizesObjectsAndScenes());

    const QString photo = folder() + QStringLiteral("/red.jpg");
    ASSERT_TRUE(redPicture().save(photo, "JPEG"));

    // The analysis as the program assembles it, on the thumbnail the cache would hand it.
    SearchIndexer::Environment environment = searchIndexerEnvironment();
    ASSERT_TRUE(environment.analyzer);
    environment.backoff = {};
    environment.levelCacheBusy = {};
    environment.sleep = [](double) { };
    environment.visionThumbnail = [photo](const QString &path) { return path == photo ? redPicture() : QImage(); };
    SearchIndexer indexer(&SearchIndex::shared());
    indexer.setEnvironment(environment);
    SearchTagLocalizer::shared().waitForRefreshForTesting();
    indexer.ingestFolder(folder(), { BrowserItem::image(ImageFile::make(photo, QUuid(), QFileInfo(photo).lastModified(), QFileInfo(photo).size())) });
    indexer.flushForTesting();
    indexer.waitForPumpForTesting();

    const QList<SearchIndex::VisionTag> tags = SearchIndex::shared().visionTagsByPath({ photo }).value(photo);
    ASSERT_EQ(tags.size(), 3);
    EXPECT_EQ(tags[0].label, QStringLiteral("dog"));
    EXPECT_NEAR(tags[0].confidence, 0.6, 1e-5);
    EXPECT_EQ(tags[1].label, QStringLiteral("sports car"));
    EXPECT_EQ(tags[2].label, QStringLiteral("beach"));

    // The round that stored the tags had them translated; the new translations rewrite the words.
    SearchTagLocalizer::shared().waitForRefreshForTesting();
    SearchIndexer::shared().flushLanguagesForTesting();
    EXPECT_EQ(SearchTagLocalizer::shared().translations(QStringLiteral("dog")), QStringList({ "cane", "perro" }));
    for (const char *word : { "dog", "perro", "cane", "playa", "spiaggia", "sports car" })
        EXPECT_EQ(found(QString::fromUtf8(word)), QList<QString> { photo }) << word;

    // Exported at the lowest threshold: every tag, once.
    ScriptedUiServices ui;
    ui.alertAnswers.push_back({ 0, false, 0 });
    exportRecognizedTags({ photo });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return ui.alerts.size() == 2; }));
    EXPECT_EQ(ui.alerts[1].messageText, QStringLiteral("3 keywords added to 1 photos"));
    QFile sidecar(folder() + QStringLiteral("/red.xmp"));
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    const QByteArray written = sidecar.readAll();
    sidecar.close();
    EXPECT_TRUE(written.contains("dc:subject"));
    for (const char *keyword : { "<rdf:li>dog</rdf:li>", "<rdf:li>sports car</rdf:li>", "<rdf:li>beach</rdf:li>" })
        EXPECT_EQ(written.count(keyword), 1) << keyword;
    EXPECT_FALSE(written.contains("noise")) << "below 0.1";

    // Asked again, nothing is offered and the sidecar stays as it is.
    exportRecognizedTags({ photo });
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return ui.alerts.size() == 3; }));
    EXPECT_EQ(ui.alerts[2].messageText, QStringLiteral("0 new keywords"));
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    EXPECT_EQ(sidecar.readAll(), written);
}

} // namespace
} // namespace fq
