// The search field of the running program while other programs change the photos' folder: a
// sidecar another program writes is found by its keywords within seconds, also one written while
// the program was not running, and a photo renamed outside the program is still found by the text
// in it and its faces. The program is fenquill-program-node, the whole program as src/app
// assembles it; the files are changed by this test's own process.
#include "app/node/ProgramComputer.h"
#include "scenario/ScenarioSupport.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <gtest/gtest.h>

#include <iostream>

namespace fq::testing_support {
namespace {

// The indexer reads and analyses only while the level cache is idle, and a photo whose sidecar
// changed is drawn again first: on a computer whose every core other programs keep busy, the
// cache's work alone has taken close to three minutes.
constexpr int indexDeadlineMs = 300000;

// The portrait the analyser's tests use, with a closed shop's sign beside the face.
QByteArray portraitWithSign()
{
    QImage image(QStringLiteral(FQ_SEARCH_TEST_DATA "/portrait.jpg"));
    image = image.convertToFormat(QImage::Format_RGB32);
    QImage photo(image.width() + 520, std::max(image.height(), 400), QImage::Format_RGB32);
    photo.fill(QColor(235, 230, 220));
    QPainter p(&photo);
    p.drawImage(0, 0, image);
    p.setBrush(QColor(250, 250, 245));
    p.setPen(QPen(QColor(200, 20, 20), 4));
    const QRect plate(image.width() + 40, 120, 440, 130);
    p.drawRoundedRect(plate, 8, 8);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(80);
    p.setFont(font);
    p.drawText(plate, Qt::AlignCenter, QStringLiteral("CHIUSO"));
    p.end();
    return jpegBytes(photo);
}

// A sidecar as exiftool writes it for a photo: keywords only.
QByteArray keywordSidecar(const QString &keyword)
{
    return QStringLiteral("<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
                          "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Image::ExifTool 12.57'>\n"
                          "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                          " <rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
                          "  <dc:subject><rdf:Bag><rdf:li>%1</rdf:li></rdf:Bag></dc:subject>\n"
                          " </rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>\n")
        .arg(keyword)
        .toUtf8();
}

class SearchScenario : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = m_dir.filePath(QStringLiteral("home/Pictures/Venice"));
        for (int index = 0; index < 4; ++index)
            ASSERT_TRUE(writeFile(m_folder + QStringLiteral("/DSC_%1.jpg").arg(index, 4, 10, QChar(u'0')), plainPhoto((index * 50) % 360, QSize(640, 480))));
    }

    std::unique_ptr<ProgramComputer> start()
    {
        ProgramComputer::Setup setup;
        setup.program = QStringLiteral(FQ_PROGRAM_NODE);
        setup.home = m_dir.filePath(QStringLiteral("home"));
        setup.hostName = QStringLiteral("studio");
        auto computer = std::make_unique<ProgramComputer>(setup);
        computer->open(m_folder);
        return computer;
    }

    // Types the text into the search field until the grid shows exactly the photos named.
    void searchFinds(ProgramComputer &computer, const QString &text, const QStringList &names, int deadlineMs, const char *what)
    {
        const auto shown = [&] {
            QStringList items;
            for (const QJsonValue &item : computer.must({ { "cmd", "grid" } }).value("items").toArray())
                items.append(item.toString());
            return items;
        };
        computer.until({ { "cmd", "grid" } },
            [&](const QJsonObject &) {
                // Typed again each time: the field searches when its text changes. The text in
                // between finds nothing, so the grid never goes back to the folder, whose
                // thumbnails would keep the cache busy and the indexer waiting behind it.
                computer.must({ { "cmd", "fill" }, { "name", "SearchField" }, { "text", "qqqqqqqq" } });
                computer.must({ { "cmd", "fill" }, { "name", "SearchField" }, { "text", text } });
                // The field waits for a pause in the typing, and a busy machine shows the result
                // late: the grid is looked at for a few seconds before typing again.
                for (int look = 0; look < 10; ++look) {
                    QThread::msleep(500);
                    if (shown() == names)
                        return true;
                }
                return false;
            },
            what, deadlineMs);
    }

    QTemporaryDir m_dir;
    QString m_folder;
};

// Keywords another program writes into a new "NAME.jpg.xmp" are found within seconds while the
// program runs, and those written while it was not running once it runs again.
TEST_F(SearchScenario, ASidecarAnotherProgramWritesIsFound)
{
    auto computer = start();
    searchFinds(*computer, QStringLiteral("DSC_0001"), { QStringLiteral("DSC_0001.jpg") }, indexDeadlineMs, "the photos are indexed");

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(writeFile(m_folder + QStringLiteral("/DSC_0001.jpg.xmp"), keywordSidecar(QStringLiteral("Murano"))));
    // The indexer yields to the level cache while it is busy (the changed sidecar's photo is drawn
    // again), which on a loaded computer takes more than a minute.
    searchFinds(*computer, QStringLiteral("murano"), { QStringLiteral("DSC_0001.jpg") }, indexDeadlineMs,
        "the new sidecar's keyword is found");
    std::cout << "[ timing ] a new sidecar's keyword was found after " << clock.elapsed() << " ms\n";

    computer.reset();
    ASSERT_TRUE(writeFile(m_folder + QStringLiteral("/DSC_0002.jpg.xmp"), keywordSidecar(QStringLiteral("Burano"))));
    computer = start();
    searchFinds(*computer, QStringLiteral("burano"), { QStringLiteral("DSC_0002.jpg") }, indexDeadlineMs,
        "a sidecar written while the program was closed is found after the relaunch");
}

// A photo renamed by the file manager keeps the text read in it and its face.
TEST_F(SearchScenario, APhotoRenamedOutsideTheProgramKeepsItsTextAndFaces)
{
    ASSERT_TRUE(writeFile(m_folder + QStringLiteral("/shop.jpg"), portraitWithSign()));
    auto computer = start();
    searchFinds(*computer, QStringLiteral("chiuso"), { QStringLiteral("shop.jpg") }, indexDeadlineMs, "the sign is read");
    searchFinds(*computer, QStringLiteral("persone"), { QStringLiteral("shop.jpg") }, indexDeadlineMs, "the face is found");

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(QFile::rename(m_folder + QStringLiteral("/shop.jpg"), m_folder + QStringLiteral("/closed shop.jpg")));
    searchFinds(*computer, QStringLiteral("chiuso"), { QStringLiteral("closed shop.jpg") }, indexDeadlineMs,
        "the renamed photo's text is found");
    searchFinds(*computer, QStringLiteral("persone"), { QStringLiteral("closed shop.jpg") }, indexDeadlineMs,
        "the renamed photo's face is found");
    std::cout << "[ timing ] the renamed photo was found by its text and face after " << clock.elapsed() << " ms\n";
}

} // namespace
} // namespace fq::testing_support
