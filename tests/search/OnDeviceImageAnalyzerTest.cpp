// The on-device analyser on real pixels: text rendered here is read, a blank image holds nothing,
// a real portrait has a face, and feature prints tell a blurred copy from another picture.
#include "search/OnDeviceImageAnalyzer.h"

#include "platform/defaults/Defaults.h"
#include "search/FeaturePrint.h"
#include "search/TextRegions.h"
#include "support/SignPhotos.h"
#include "support/StreetTextPhotos.h"

#include <QtCore/QDir>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <QtCore/QtEndian>
#include <QtGui/QPainter>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

namespace fq {
namespace {

QImage textImage(const QString &text)
{
    QImage image(480, 96, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(40);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    return image;
}

// Stripes and a gradient: a picture with structure and colour.
QImage pattern(bool vertical, QColor tint)
{
    QImage image(512, 384, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int t = vertical ? x : y;
            const int band = (t / 24) % 2 ? 220 : 40;
            image.setPixelColor(x, y, QColor((tint.red() + band) / 2, (tint.green() + band) / 2, (tint.blue() + x * 255 / 512) / 2));
        }
    }
    return image;
}

QImage blurred(const QImage &image)
{
    // Down and up again: a soft copy of the same picture.
    return image.scaled(image.size() / 6, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

TEST(OnDeviceImageAnalyzerTest, ReadsEnglishAndItalianText)
{
    OnDeviceImageAnalyzer analyzer;
    const auto english = analyzer.analyze(textImage(QStringLiteral("HELLO 2024")));
    ASSERT_TRUE(english);
    EXPECT_TRUE(english->ocrText.contains(QStringLiteral("HELLO"))) << english->ocrText.toStdString();
    EXPECT_TRUE(english->ocrText.contains(QStringLiteral("2024"))) << english->ocrText.toStdString();
    const auto italian = analyzer.analyze(textImage(QStringLiteral("Città più bella")));
    ASSERT_TRUE(italian);
    EXPECT_TRUE(italian->ocrText.contains(QStringLiteral("Città"))) << italian->ocrText.toStdString();
    EXPECT_TRUE(italian->ocrText.contains(QStringLiteral("più"))) << italian->ocrText.toStdString();
    EXPECT_TRUE(english->tags.isEmpty()) << "no classifier is packaged";
    EXPECT_FALSE(analyzer.classifiesImages());
}

TEST(OnDeviceImageAnalyzerTest, FindsAFaceInAPortraitAndNothingInABlankImage)
{
    OnDeviceImageAnalyzer analyzer;
    QImage blank(800, 600, QImage::Format_RGB32);
    blank.fill(QColor(200, 200, 200));
    const auto empty = analyzer.analyze(blank);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->faceCount, 0);
    EXPECT_TRUE(empty->ocrText.isEmpty());
    EXPECT_TRUE(empty->featurePrint);

    const QImage portrait(QStringLiteral(FQ_SEARCH_TEST_DATA "/portrait.jpg"));
    ASSERT_FALSE(portrait.isNull());
    const auto face = analyzer.analyze(portrait);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->faceCount, 1);

    EXPECT_FALSE(analyzer.analyze(QImage())) << "nothing to analyse";
}

QSet<QString> threadIds()
{
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return QSet<QString>(ids.begin(), ids.end());
}

TEST(OnDeviceImageAnalyzerTest, TheAnalysisKeepsToTheThreadThatAsks)
{
    OnDeviceImageAnalyzer analyzer;
    EXPECT_EQ(cv::getNumThreads(), 1) << "OpenCV would start a worker per core";
    ASSERT_TRUE(analyzer.analyze(textImage(QStringLiteral("WARM UP")))); // what the process starts once
    QSet<QString> before, started;
    std::optional<SearchVisionRecord> record;
    std::thread worker([&] {
        before = threadIds();
        record = analyzer.analyze(textImage(QStringLiteral("HELLO 2024")));
        started = threadIds() - before;
    });
    worker.join();
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->ocrText.contains(QStringLiteral("HELLO"))) << record->ocrText.toStdString();
    EXPECT_TRUE(started.isEmpty()) << "the text engine started " << started.size() << " threads";
}

// The indexer's serial queue runs on whichever worker is free: each thread in turn reads with the
// process's one engine.
TEST(OnDeviceImageAnalyzerTest, ThreadsInTurnShareOneTextEngine)
{
    OnDeviceImageAnalyzer analyzer;
    const QImage image = textImage(QStringLiteral("HELLO 2024"));
    for (int t = 0; t < 3; ++t) {
        std::optional<SearchVisionRecord> record;
        std::thread([&] { record = analyzer.analyze(image); }).join();
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->ocrText.contains(QStringLiteral("HELLO"))) << record->ocrText.toStdString();
    }
    EXPECT_EQ(OnDeviceImageAnalyzer::textEnginesMade(), 1);
}

TEST(OnDeviceImageAnalyzerTest, AMissingFaceCascadeLeavesTheRestOfTheAnalysis)
{
    OnDeviceImageAnalyzer analyzer(nullptr, QStringLiteral("/nonexistent/haarcascade_frontalface_default.xml"));
    for (int round = 0; round < 2; ++round) {
        const auto record = analyzer.analyze(textImage(QStringLiteral("HELLO 2024")));
        ASSERT_TRUE(record) << "round " << round;
        EXPECT_TRUE(record->ocrText.contains(QStringLiteral("HELLO"))) << record->ocrText.toStdString();
        EXPECT_TRUE(record->featurePrint);
        EXPECT_EQ(record->faceCount, 0);
    }
}

TEST(OnDeviceImageAnalyzerTest, APrintIsNearerToItsBlurredCopyThanToAnotherPicture)
{
    OnDeviceImageAnalyzer analyzer;
    const QImage a = pattern(/*vertical=*/true, QColor(200, 40, 40));
    const QImage b = pattern(/*vertical=*/false, QColor(40, 60, 200));
    const QByteArray printA = *analyzer.analyze(a)->featurePrint;
    const QByteArray printSoft = *analyzer.analyze(blurred(a))->featurePrint;
    const QByteArray printB = *analyzer.analyze(b)->featurePrint;
    const float near = *analyzer.printDistance(printA, printSoft);
    const float far = *analyzer.printDistance(printA, printB);
    EXPECT_LT(near, far);
    EXPECT_FLOAT_EQ(*analyzer.printDistance(printA, printA), 0.f);
    EXPECT_EQ(printA.left(4), QByteArray("TWFP"));
    EXPECT_EQ(printA.size(), 12 + qsizetype(featureprint::kDimension) * 4);

    // Blobs of another format, version or length are refused.
    QByteArray otherVersion = printA;
    qToLittleEndian<quint32>(2, otherVersion.data() + 4);
    for (const QByteArray &foreign : { QByteArray("bplist00\x01\x02"), otherVersion, printA.left(printA.size() - 4), QByteArray() }) {
        EXPECT_FALSE(analyzer.printDistance(printA, foreign));
        EXPECT_FALSE(analyzer.printDistance(foreign, printA));
    }
}

// The text engine reads the languages the user added (once their data is installed), and
// starts again, still one engine, when they change.
TEST(OnDeviceImageAnalyzerTest, TheTextEngineReadsTheSearchLanguages)
{
    OnDeviceImageAnalyzer analyzer;
    ASSERT_TRUE(analyzer.analyze(textImage(QStringLiteral("WARM UP"))));
    const int engines = OnDeviceImageAnalyzer::textEnginesMade();
    EXPECT_EQ(OnDeviceImageAnalyzer::textEngineReads(), QStringLiteral("ita+eng"));
    Defaults::shared().setValue(QStringLiteral("TWSearchLanguages"), QStringList { QStringLiteral("de") });
    const auto german = analyzer.analyze(textImage(QStringLiteral("Große Straße")));
    ASSERT_TRUE(german);
    EXPECT_EQ(OnDeviceImageAnalyzer::textEngineReads(), QStringLiteral("ita+eng+deu"));
    EXPECT_TRUE(german->ocrText.contains(QStringLiteral("Straße"))) << german->ocrText.toStdString();
    Defaults::shared().remove(QStringLiteral("TWSearchLanguages"));
    ASSERT_TRUE(analyzer.analyze(textImage(QStringLiteral("HELLO"))));
    EXPECT_EQ(OnDeviceImageAnalyzer::textEngineReads(), QStringLiteral("ita+eng"));
    EXPECT_EQ(OnDeviceImageAnalyzer::textEnginesMade(), engines);
}

// Signs in photos: upright, sideways, turned by their EXIF orientation and tilted, in several
// fonts and colours, none taken for a face; photos of the same scenes without a sign read nothing.
TEST(SignReadingTest, MostSignsAreReadOnEveryTurnAndPlainPhotosHoldNoText)
{
    OnDeviceImageAnalyzer analyzer;
    QMap<QString, std::pair<int, int>> byKind;
    int read = 0;
    QStringList misses;
    for (const test::SignPhoto &sign : test::signPhotos()) {
        const QImage shown = test::shownImage(sign.jpeg);
        ASSERT_EQ(std::max(shown.width(), shown.height()), 1024) << sign.kind.toStdString();
        const std::optional<SearchVisionRecord> record = analyzer.analyze(shown);
        ASSERT_TRUE(record);
        const bool ok = test::readsEveryWord(record->ocrText, sign.text);
        read += ok;
        byKind[sign.kind].first += ok;
        byKind[sign.kind].second += 1;
        if (!ok)
            misses.append(sign.kind + u' ' + sign.text + QStringLiteral(": «") + record->ocrText + u'»');
        // A sign read on the wrong turn gives letters, not its words.
        EXPECT_FALSE(record->ocrText.contains(QStringLiteral("OSNIH"), Qt::CaseInsensitive)) << record->ocrText.toStdString();
        // Letters are not faces.
        EXPECT_EQ(record->faceCount, 0) << sign.kind.toStdString() << ' ' << sign.text.toStdString();
    }
    // The figures the closing notes of reading changes quote.
    std::cout << "[ recall ] " << read << " of " << test::signPhotos().size();
    for (auto it = byKind.cbegin(); it != byKind.cend(); ++it)
        std::cout << " · " << it.key().toStdString() << ' ' << it->first << '/' << it->second;
    std::cout << '\n';
    EXPECT_GE(read, 24) << misses.join(u'\n').toStdString();
    for (auto it = byKind.cbegin(); it != byKind.cend(); ++it)
        EXPECT_GE(it->first * 4, it->second * 3) << it.key().toStdString() << ": " << it->first << " of " << it->second;
    for (const QByteArray &jpeg : test::photosWithoutText()) {
        const std::optional<SearchVisionRecord> record = analyzer.analyze(test::shownImage(jpeg));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->ocrText, QString());
    }
}

// Street text harder than the signs above: seen at an angle, on brick and wood, faded, small in a
// wide scene, bent, neon, a printed page. Most words are read, the bare surfaces read nothing,
// and no sign is taken for a face.
TEST(SignReadingTest, StreetTextIsReadWithoutTextOrFacesMadeUp)
{
    OnDeviceImageAnalyzer analyzer;
    QMap<QString, std::pair<int, int>> byKind;
    int found = 0, placed = 0, withFaces = 0;
    QStringList misses;
    for (const test::StreetTextPhoto &photo : test::streetTextPhotos()) {
        const std::optional<SearchVisionRecord> record = analyzer.analyze(test::shownImage(photo.jpeg));
        ASSERT_TRUE(record);
        const int words = test::wordsFound(record->ocrText, photo.words);
        found += words;
        placed += int(photo.words.size());
        byKind[photo.kind].first += words;
        byKind[photo.kind].second += int(photo.words.size());
        if (words < photo.words.size())
            misses.append(photo.kind + u' ' + photo.words.join(u' ') + QStringLiteral(": «") + record->ocrText + u'»');
        withFaces += record->faceCount > 0;
    }
    std::cout << "[ recall ] " << found << " of " << placed << " words";
    for (auto it = byKind.cbegin(); it != byKind.cend(); ++it)
        std::cout << " · " << it.key().toStdString() << ' ' << it->first << '/' << it->second;
    std::cout << '\n' << misses.join(u'\n').toStdString() << '\n';
    EXPECT_GE(found * 10, placed * 6) << misses.join(u'\n').toStdString();
    EXPECT_GE(byKind[QStringLiteral("faded")].first, 4);
    EXPECT_EQ(withFaces, 0);
    for (const QByteArray &jpeg : test::streetPhotosWithoutText()) {
        const std::optional<SearchVisionRecord> record = analyzer.analyze(test::shownImage(jpeg));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->ocrText, QString());
        EXPECT_EQ(record->faceCount, 0);
    }
}

// A faint sign on a street of many windows: the rows and columns of windows, alike and evenly
// spaced, are no lines of text, and the sign's line is among the regions kept.
TEST(TextRegionsTest, RowsOfWindowsLeaveRoomForAFaintSign)
{
    QImage street(1024, 768, QImage::Format_RGB32);
    street.fill(QColor(190, 170, 140));
    QPainter painter(&street);
    for (int y = 40; y < 700; y += 55) {
        for (int x = 14; x + 20 < 1024; x += 36)
            painter.fillRect(x, y, 20, 32, QColor(60, 70, 95));
    }
    const QRect plate(300, 330, 420, 90);
    painter.fillRect(plate, QColor(150, 146, 138));
    painter.setPen(QColor(124, 120, 112));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(60);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(plate, Qt::AlignCenter, QStringLiteral("GALLERY"));
    painter.end();
    const QImage grey = street.convertToFormat(QImage::Format_Grayscale8);
    const cv::Mat mat(grey.height(), grey.width(), CV_8UC1, const_cast<uchar *>(grey.constBits()), size_t(grey.bytesPerLine()));
    const std::vector<textregions::Region> regions = textregions::findTextRegions(mat);
    const cv::Point2f middle(float(plate.center().x()), float(plate.center().y()));
    const bool found = std::any_of(regions.cbegin(), regions.cend(), [&](const textregions::Region &region) {
        return cv::pointPolygonTest(std::vector<cv::Point2f>(region.outline.begin(), region.outline.end()), middle, false) >= 0;
    });
    EXPECT_TRUE(found) << regions.size() << " regions, none on the sign";
}

// A page of text holds more lines than the regions read one by one.
TEST(SignReadingTest, APageOfTextIsReadWhole)
{
    QImage page(1024, 768, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.setPen(Qt::black);
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(22);
    painter.setFont(font);
    QStringList lines;
    for (int i = 0; i < 20; ++i) {
        lines.append(QStringLiteral("Line %1 of the printed menu").arg(i + 1));
        painter.drawText(60, 40 + i * 34, lines.back());
    }
    painter.end();
    OnDeviceImageAnalyzer analyzer;
    const std::optional<SearchVisionRecord> record = analyzer.analyze(page);
    ASSERT_TRUE(record);
    int found = 0;
    for (const QString &line : lines)
        found += record->ocrText.contains(line);
    EXPECT_GE(found, 16) << record->ocrText.toStdString();
}

} // namespace
} // namespace fq
