// Signs beyond the suite's own: a short bold word on a dark band beside a lighter one, read with
// its neighbour; and the suite's signs in other scenes, whose blobs are no faces.
#include "search/OnDeviceImageAnalyzer.h"

#include "support/SignPhotos.h"

#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <iostream>
#include <random>

namespace fq::signwords {
namespace {

using test::below;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

// A wall, a sky or a street behind the sign.
QImage background(int kind, std::mt19937 &random)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&image);
    switch (kind % 3) {
    case 0:
        image.fill(QColor(190 + below(random, 50), 180 + below(random, 50), 160 + below(random, 40)));
        break;
    case 1: {
        QLinearGradient sky(0, 0, 0, kHeight);
        sky.setColorAt(0, QColor(90, 140, 210));
        sky.setColorAt(1, QColor(235, 215, 170));
        p.fillRect(image.rect(), sky);
        break;
    }
    default:
        image.fill(QColor(110, 105, 100));
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 40; ++i) {
            p.setBrush(QColor(below(random, 256), below(random, 256), below(random, 256)));
            p.drawRect(below(random, kWidth), below(random, kHeight), 20 + below(random, 120), 20 + below(random, 120));
        }
        break;
    }
    return image;
}

// "BEACH" in dark letters on a light plate, "BAR" in bold light letters on a dark band beside it.
QImage beachBar(int variant)
{
    std::mt19937 random(unsigned(900 + variant));
    QImage photo = background(variant, random);
    QPainter p(&photo);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QStringList fonts { "DejaVu Sans", "Nimbus Sans", "DejaVu Serif", "URW Gothic" };
    const QColor bands[] = { QColor(20, 40, 90), QColor(25, 25, 25), QColor(120, 20, 20), QColor(20, 80, 40) };
    QFont light(fonts[variant % fonts.size()]);
    light.setPixelSize(60 + 10 * (variant % 4));
    QFont bold = light;
    bold.setWeight(QFont::Black);
    const int height = light.pixelSize() * 3 / 2;
    const int beachWidth = QFontMetrics(light).horizontalAdvance(QStringLiteral("BEACH")) + light.pixelSize();
    const int barWidth = QFontMetrics(bold).horizontalAdvance(QStringLiteral("BAR")) + bold.pixelSize() / 2;
    p.translate((kWidth - beachWidth - barWidth) / 2 + below(random, 80) - 40, kHeight / 2 - height / 2 + below(random, 120) - 60);
    p.rotate((below(random, 5) - 2) * 0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(245, 240, 225));
    p.drawRect(0, 0, beachWidth, height);
    p.setBrush(bands[variant % std::size(bands)]);
    p.drawRect(beachWidth, 0, barWidth, height);
    p.setPen(QColor(30, 30, 30));
    p.setFont(light);
    p.drawText(QRect(0, 0, beachWidth, height), Qt::AlignCenter, QStringLiteral("BEACH"));
    p.setPen(QColor(250, 250, 245));
    p.setFont(bold);
    p.drawText(QRect(beachWidth, 0, barWidth, height), Qt::AlignCenter, QStringLiteral("BAR"));
    p.end();
    return test::shownImage(test::jpegOf(photo));
}

TEST(SignWordsTest, ABoldWordOnADarkBandIsReadBesideItsNeighbour)
{
    OnDeviceImageAnalyzer analyzer;
    int read = 0;
    QStringList misses;
    for (int variant = 0; variant < 8; ++variant) {
        const std::optional<SearchVisionRecord> record = analyzer.analyze(beachBar(variant));
        ASSERT_TRUE(record);
        const bool ok = test::readsEveryWord(record->ocrText, QStringLiteral("BEACH BAR"));
        read += ok;
        if (!ok)
            misses.append(QString::number(variant) + QStringLiteral(": «") + record->ocrText + u'»');
        EXPECT_EQ(record->faceCount, 0) << variant;
    }
    std::cout << "[ recall ] " << read << " of 8\n" << misses.join(u'\n').toStdString() << '\n';
    // One "BEACH" (thin letters on a pale plate against a pale sky) is not found as a line at all.
    EXPECT_GE(read, 7) << misses.join(u'\n').toStdString();
}

// The suite's signs in other scenes: blobs of foliage and paint that the face and eye cascades
// both take for a face are no face, while a portrait is one in colour and in black and white.
TEST(SignWordsTest, SceneBlobsAroundSignsAreNoFaces)
{
    OnDeviceImageAnalyzer analyzer;
    QStringList faces;
    for (const unsigned seed : { 1u, 3u }) {
        int index = 0;
        for (const test::SignPhoto &sign : test::signPhotos(seed)) {
            const std::optional<SearchVisionRecord> record = analyzer.analyze(test::shownImage(sign.jpeg));
            ASSERT_TRUE(record);
            if (record->faceCount > 0)
                faces.append(QStringLiteral("seed %1, photo %2: %3").arg(seed).arg(index).arg(sign.text));
            ++index;
        }
    }
    EXPECT_TRUE(faces.isEmpty()) << faces.join(QStringLiteral("; ")).toStdString();

    const QImage portrait(QStringLiteral(FQ_SEARCH_TEST_DATA "/portrait.jpg"));
    ASSERT_FALSE(portrait.isNull());
    for (const QImage &shown : { portrait, portrait.convertToFormat(QImage::Format_Grayscale8) }) {
        const std::optional<SearchVisionRecord> record = analyzer.analyze(shown);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->faceCount, 1) << (shown.isGrayscale() ? "black and white" : "colour");
    }
}

} // namespace
} // namespace fq::signwords
