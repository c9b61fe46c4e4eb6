// The report builders: keys, the attachment limits, version fallbacks and character-safe cuts.
#include "feedback/FeedbackReport.h"
#include "utils/FileLogger.h"
#include "utils/Log.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <gtest/gtest.h>

namespace fq {
namespace {

using namespace feedbackReport;

// The context is read on the main thread; the log's tail is read later, where the pictures are
// assembled, and only its end.
TEST(FeedbackReportTest, TheLogTailIsReadWhereThePicturesAreAssembled)
{
    // The frame is taken before the line below is logged, so a tail that ends with that line can
    // only have been read later, inside makeFeedbackReport.
    const ReportFrame frame = reportFrame(QStringLiteral("palette"));
    EXPECT_FALSE(frame.context.contains(QStringLiteral("log_tail")));
    EXPECT_TRUE(frame.logTailPending);
    logMessage(QStringLiteral("the last line before the report"));
    // The frame checks above need no log file and have already run. Only the tail checks are
    // skipped.
    if (!FileLogger::shared().isOpen())
        GTEST_SKIP() << "no log file in this environment";
    const auto report = makeFeedbackReport(QStringLiteral("m"), {}, frame);
    ASSERT_TRUE(report);
    const QString tail = report->value("context").toObject().value("log_tail").toString();
    EXPECT_TRUE(tail.endsWith(QStringLiteral("the last line before the report\n"))) << tail.right(200).toStdString();
    // QString::size counts UTF-16 units, and one code point can take two of them, so the bound is
    // twice the 2000 of the cut.
    EXPECT_LE(tail.size(), 2000 * 2);
}

TEST(FeedbackReportTest, FeedbackReportHasElevenKeysAndItsImages)
{
    const auto report = makeFeedbackReport(QStringLiteral("window"), QStringLiteral("hi"),
        { { QStringLiteral("screenshot-1.png"), QStringLiteral("image/png"), QByteArray("png") } });
    ASSERT_TRUE(report);
    EXPECT_EQ(report->keys().size(), 11);
    EXPECT_EQ(report->value("type").toString(), "feedback");
    EXPECT_EQ(report->value("message").toString(), "hi");
    // A crash report also has 11 keys and does carry "stack", so the equal counts do not mean
    // equal key sets.
    EXPECT_FALSE(report->contains("stack"));
    const QJsonObject context = report->value("context").toObject();
    EXPECT_EQ(context.value("source").toString(), "window");
    EXPECT_TRUE(context.contains("host"));
    EXPECT_TRUE(context.value("browser").isObject());
    const QJsonArray images = report->value("images").toArray();
    ASSERT_EQ(images.size(), 1);
    // JSON has no binary type, so the bytes travel as base64 text: "png" becomes "cG5n".
    EXPECT_EQ(images[0].toObject().value("dataB64").toString(), QString::fromLatin1(QByteArray("png").toBase64()));
    const auto empty = makeFeedbackReport(QStringLiteral("palette"), QString(), {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->value("images").isArray()) << "no images is an empty array, not a missing key";
}

TEST(FeedbackReportTest, AttachmentLimits)
{
    // The limit is inclusive: exactly maxAttachmentBytes passes, and one byte more is refused.
    const QByteArray exact(maxAttachmentBytes, 'x');
    EXPECT_TRUE(makeFeedbackReport("palette", "m", { { "a.png", "image/png", exact } }));
    // The first attachment is acceptable by itself. One bad attachment refuses the whole report
    // instead of being dropped from it.
    EXPECT_FALSE(makeFeedbackReport("palette", "m",
        { { "ok.png", "image/png", QByteArray("1") }, { "a.png", "image/png", exact + 'x' } }));
    // One byte is far below the size limit, so here it is the kind of file that is refused.
    EXPECT_FALSE(makeFeedbackReport("palette", "m", { { "a.heic", "image/heic", QByteArray("1") } }));
}

TEST(FeedbackReportTest, CrashReportCutsAndFallbacks)
{
    // The application version is shared by the whole process, so it is put back at the end for the
    // tests that follow.
    const QString saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QString());
    const QString longLine(200, QLatin1Char('a'));
    const QJsonObject report = makeCrashReport(longLine + QStringLiteral("\nrest"), QStringLiteral("previous log"));
    EXPECT_EQ(report.keys().size(), 11);
    EXPECT_EQ(report.value("type").toString(), "error");
    EXPECT_EQ(report.value("version").toString(), "?");
    // Only the first line goes into the message, cut to 180 of its 200 characters. The prefix is
    // not counted in the 180, and "rest" is left out.
    EXPECT_EQ(report.value("message").toString(), QStringLiteral("CRASH: ") + QString(180, QLatin1Char('a')));
    // The same empty version reads "?" at the top level and "unknown" inside the context.
    EXPECT_EQ(report.value("context").toObject().value("version").toString(), "unknown");
    EXPECT_FALSE(report.value("context").toObject().contains("host"));
    EXPECT_EQ(report.value("context").toObject().value("log_tail").toString(), "previous log");
    // With nothing but line breaks there is no first line to quote, so the word "crash" takes its
    // place.
    EXPECT_EQ(makeCrashReport(QStringLiteral("\n\n\n"), std::nullopt).value("message").toString(), "CRASH: crash");
    const QString huge(70000, QLatin1Char('s'));
    EXPECT_EQ(makeCrashReport(huge, std::nullopt).value("stack").toString().size(), 60000);
    QCoreApplication::setApplicationVersion(saved);
}

TEST(FeedbackReportTest, CutsNeverSplitACharacter)
{
    // Three emoji held together by joiners are several code points but one character to the
    // reader. The text therefore counts as four characters: a, b, the family and é.
    const QString family = QStringLiteral("👨‍👩‍👧");
    const QString text = QStringLiteral("ab") + family + QStringLiteral("é");
    EXPECT_EQ(lastCharacters(text, 2), family + QStringLiteral("é"));
    EXPECT_EQ(firstCharacters(text, 3), QStringLiteral("ab") + family);
    // A text shorter than the limit comes back whole.
    EXPECT_EQ(lastCharacters(QStringLiteral("short"), 2000), QStringLiteral("short"));
}

} // namespace
} // namespace fq
