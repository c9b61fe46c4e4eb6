// The rating and label service: what it writes, logs and posts, what it refuses, and that
// concurrent changes of one image both reach the file.
#include "SidecarTestSupport.h"

#include "platform/notifications/NotificationNames.h"
#include "xmp/SidecarUndoHook.h"
#include "xmp/XMPOperationsLog.h"
#include "xmp/XMPParser.h"
#include "xmp/XMPRatingService.h"
#include "xmp/XMPWriteGuard.h"

#include <QtCore/QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

namespace fq {
namespace {

using test::NotificationRecorder;
using test::SidecarFolder;

// Runs one XMPRatingService on photos in a scratch folder and compares what reaches the sidecar,
// the operations log, the undo hook and the notifications. SetUp points the process-wide log sink
// and undo recorder at the fixture's own lists, the tests act through the service, and TearDown
// unhooks both again. Success is judged by the file as well as by the returned result, and a
// refused or needless change is expected to leave no trace in the outlets the test looks at.
class XMPRatingServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each call becomes one string joined with bars, such as "SET_RATING|IMG_1.CR2|Rating: 1
        // star", so a test can compare the whole log, order included, with a single list. The lock
        // is needed because the concurrent test writes from two threads.
        XMPOperationsLog::sink.set(
            [this](const QString &operation, const QString &file, const QString &details) {
                std::lock_guard guard(m_lock);
                log.append(operation + u'|' + file + u'|' + details);
            });
        SidecarUndoHook::setFallbackRecorder([this](const QString &image) {
            std::lock_guard guard(m_lock);
            reported.append(image);
        });
    }
    // Both hooks captured this fixture, so leaving them installed would let a later write append
    // to destroyed lists. The read-only roots are static too and are cleared here, which also
    // covers a test that an ASSERT ended early.
    void TearDown() override
    {
        XMPOperationsLog::sink.resetForTesting();
        SidecarUndoHook::setFallbackRecorder({});
        XMPWriteGuard::setReadOnlyRoots({});
    }
    // Parses the bytes on disk without asking the service, so the result cannot come from anything
    // the service remembers.
    std::optional<XMPMetadata> parsedSidecar(const QString &name)
    {
        XMPParser parser;
        return parser.parse(SidecarFolder::readText(folder.file(name)));
    }

    // Guards log and reported while the callbacks append. The tests read both lists without it,
    // which holds only as long as no writing thread is running at that point.
    std::mutex m_lock;
    QStringList log;
    QStringList reported;
    SidecarFolder folder;
    XMPRatingService service;
};

TEST_F(XMPRatingServiceTest, SetRatingWritesLogsAndPosts)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    NotificationRecorder posted(notification::XMPRatingChanged);
    // A photo without a sidecar reads as 0, the same value as an explicit rating of 0.
    EXPECT_EQ(service.rating(image), 0);
    ASSERT_TRUE(service.setRating(1, image));
    ASSERT_TRUE(service.setRating(0, image));
    ASSERT_TRUE(service.setRating(0, image)); // written again even when equal

    EXPECT_EQ(service.rating(image), 0);
    const auto parsed = parsedSidecar(QStringLiteral("IMG_1.xmp"));
    ASSERT_TRUE(parsed && parsed->basic);
    EXPECT_EQ(parsed->basic->rating, 0) << "0 is written, not removed";
    EXPECT_TRUE(parsed->basic->modifyDate);
    EXPECT_EQ(log,
        (QStringList { QStringLiteral("SET_RATING|IMG_1.CR2|Rating: 1 star"),
            QStringLiteral("SET_RATING|IMG_1.CR2|Rating: 0 stars"),
            QStringLiteral("SET_RATING|IMG_1.CR2|Rating: 0 stars") }));
    ASSERT_EQ(posted.received().size(), 3);
    EXPECT_EQ(posted.received()[0].userInfo.value(userInfoKey::imageURL).toString(), image);
    EXPECT_EQ(posted.received()[0].userInfo.value(userInfoKey::rating).toLongLong(), 1);
    // With no sender, a subscriber has to tell photos apart by the image path in userInfo.
    EXPECT_EQ(posted.received()[0].sender, nullptr);
    EXPECT_EQ(reported, (QStringList { image, image, image }))
        << "each write was reported for undo";
}

TEST_F(XMPRatingServiceTest, InvalidRatingIsRefusedAndTheFileKept)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    ASSERT_TRUE(service.setRating(3, image));
    const QByteArray before = SidecarFolder::read(folder.file(QStringLiteral("IMG_1.xmp")));
    NotificationRecorder posted(notification::XMPRatingChanged);
    // The nearest values on either side of the valid range: other tests here have 0 and 5
    // accepted.
    for (qint64 bad : { qint64(6), qint64(-1) }) {
        const auto result = service.setRating(bad, image);
        ASSERT_FALSE(result);
        EXPECT_EQ(std::get<XMPRatingError>(result.error()), XMPRatingError::InvalidRating);
    }
    EXPECT_EQ(SidecarFolder::read(folder.file(QStringLiteral("IMG_1.xmp"))), before);
    EXPECT_TRUE(posted.received().isEmpty());
    // The one entry belongs to the valid rating of 3 above; the two refused calls added none.
    EXPECT_EQ(log.size(), 1);
}

// A rating writes the rating and its date into another application's sidecar, and no develop
// attribute: other raw developers would read those as edits (issue 8).
TEST_F(XMPRatingServiceTest, RatingAForeignSidecarWritesTheRatingOnly)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    const QString before = test::foreignSidecar(QStringLiteral("\n    other:Thing='x'"));
    folder.writeText(QStringLiteral("IMG_1.xmp"), before);
    ASSERT_TRUE(service.setRating(4, image));
    QString text = SidecarFolder::readText(folder.file(QStringLiteral("IMG_1.xmp")));
    // The date differs on every run, so it is first required to be there and then cut out, which
    // lets the rest be compared character for character.
    const QRegularExpression date(QStringLiteral("\n    xmp:ModifyDate=\"[^\"]*\""));
    EXPECT_TRUE(text.contains(date)) << qPrintable(text);
    text.remove(date);
    // The rating joins as a new last attribute in double quotes, while the single quotes and
    // layout already in the file stay untouched.
    EXPECT_EQ(text,
        QString(before).replace(QStringLiteral("other:Thing='x'"),
            QStringLiteral("other:Thing='x'\n    xmp:Rating=\"4\"")));
}

TEST_F(XMPRatingServiceTest, LabelsAreTrimmedAndWrittenOnlyWhenTheyChange)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    NotificationRecorder posted(notification::XMPLabelChanged);
    // Clearing a label that does not exist succeeds without creating a sidecar, and a label of
    // nothing but spaces counts as clearing.
    EXPECT_TRUE(service.setColorLabel(std::nullopt, image));
    EXPECT_TRUE(service.setColorLabel(QStringLiteral("  "), image));
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("IMG_1.xmp"))));

    ASSERT_TRUE(service.setColorLabel(QStringLiteral("  Red \n"), image));
    EXPECT_EQ(service.colorLabel(image), QStringLiteral("Red"));
    ASSERT_TRUE(service.setColorLabel(QStringLiteral("Red"), image)); // unchanged: nothing happens
    ASSERT_TRUE(service.setColorLabel(QStringLiteral("Orange"), image));
    EXPECT_EQ(service.colorLabel(image), QStringLiteral("Orange"));
    ASSERT_TRUE(service.setColorLabel(QString(), image));
    EXPECT_FALSE(service.colorLabel(image));
    EXPECT_FALSE(parsedSidecar(QStringLiteral("IMG_1.xmp"))->basic->label);

    // Six calls leave three entries: the two clearings at the start and the repeated "Red" changed
    // nothing. Ratings differ, as an equal one is written and logged again.
    EXPECT_EQ(log,
        (QStringList { QStringLiteral("SET_LABEL|IMG_1.CR2|Label: Red"),
            QStringLiteral("SET_LABEL|IMG_1.CR2|Label: Orange"),
            QStringLiteral("SET_LABEL|IMG_1.CR2|Label: none") }));
    ASSERT_EQ(posted.received().size(), 3);
    EXPECT_EQ(
        posted.received()[0].userInfo.value(userInfoKey::label).toString(), QStringLiteral("Red"));
    EXPECT_EQ(posted.received()[2].userInfo.value(userInfoKey::label).toString(), QString());
    // A missing key would also read as an empty string above, so this proves that a removal is
    // announced with the key present.
    EXPECT_TRUE(posted.received()[2].userInfo.contains(userInfoKey::label));
}

TEST_F(XMPRatingServiceTest, LabelOnlyInTheImageIsNotRemoved)
{
    const QString image = folder.writeJPEG(QStringLiteral("IMG_1.JPG"));
    XMPMetadata embedded;
    embedded.basic = BasicXMPMetadata();
    embedded.basic->label = QStringLiteral("Green");
    // The label goes into the JPEG itself, so the service finds it although there is no sidecar.
    ASSERT_TRUE(XMPWriter::embedInImage(embedded, image));
    EXPECT_EQ(service.colorLabel(image), QStringLiteral("Green"));
    ASSERT_TRUE(service.setColorLabel(std::nullopt, image));
    EXPECT_FALSE(QFileInfo::exists(folder.file(QStringLiteral("IMG_1.xmp"))));
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(XMPRatingServiceTest, ReadOnlyShareRefusesWithoutLogOrNotification)
{
    const QString image = folder.touch(QStringLiteral("share/IMG_1.CR2"));
    XMPWriteGuard::setReadOnlyRoots({ folder.file(QStringLiteral("share")) });
    NotificationRecorder rating(notification::XMPRatingChanged);
    NotificationRecorder label(notification::XMPLabelChanged);
    const auto refused = service.setRating(3, image);
    ASSERT_FALSE(refused);
    // A rating can fail for its value or for the write, so its error is a variant; a label's error
    // is the write error itself.
    EXPECT_EQ(std::get<XMPWriteError>(refused.error()).code, XMPWriteError::Code::ReadOnlyShare);
    EXPECT_EQ(service.setColorLabel(QStringLiteral("Red"), image).error().code,
        XMPWriteError::Code::ReadOnlyShare);
    EXPECT_TRUE(log.isEmpty());
    EXPECT_TRUE(reported.isEmpty());
    EXPECT_TRUE(rating.received().isEmpty() && label.received().isEmpty());
    EXPECT_EQ(folder.entries(), QStringList());
}

TEST_F(XMPRatingServiceTest, RatingsAndLabelReadings)
{
    const QString a = folder.touch(QStringLiteral("A.CR2"));
    const QString b = folder.touch(QStringLiteral("B.CR2"));
    ASSERT_TRUE(service.setRating(5, a));
    EXPECT_TRUE(service.ratings({}).isEmpty());
    const QHash<QString, qint64> ratings = service.ratings({ a, b, a });
    // The repeated path collapses into one key. The size also shows that the unrated photo has an
    // entry, since value() would return 0 for an absent one too.
    EXPECT_EQ(ratings.size(), 2);
    EXPECT_EQ(ratings.value(a), 5);
    EXPECT_EQ(ratings.value(b), 0);

    EXPECT_EQ(colorLabelFromRawValue(QStringLiteral("Red")), XMPColorLabel::Red);
    EXPECT_FALSE(colorLabelFromRawValue(QStringLiteral("red")));
    // Labels read from XMP are matched loosely, ignoring case and outer spaces and taking "violet"
    // for Purple, whereas the raw value above must match exactly.
    EXPECT_EQ(colorLabelFromXMPLabel(QStringLiteral(" violet ")), XMPColorLabel::Purple);
    EXPECT_EQ(colorLabelFromXMPLabel(QStringLiteral("PURPLE")), XMPColorLabel::Purple);
    // "Orange" can be stored as a label, as an earlier test does, yet it maps to none of the five
    // colours.
    EXPECT_FALSE(colorLabelFromXMPLabel(QStringLiteral("Orange")));
    EXPECT_FALSE(colorLabelFromXMPLabel(std::nullopt));
    EXPECT_EQ(allColorLabels().size(), 5);
}

// Mended: a rating and a label set at the same moment both reach the file.
TEST_F(XMPRatingServiceTest, ConcurrentRatingAndLabelBothSurvive)
{
    const QString image = folder.touch(QStringLiteral("IMG_1.CR2"));
    const QStringList labels { QStringLiteral("Red"), QStringLiteral("Blue") };
    for (int round = 0; round < 10; ++round) {
        // Two separate instances write here, so a lock kept inside one service object would not be
        // enough to protect the file.
        XMPRatingService other; // a second long-lived reader, like another subsystem's
        std::thread rater([&] { EXPECT_TRUE(service.setRating(round % 6, image)); });
        std::thread labeller([&] { EXPECT_TRUE(other.setColorLabel(labels[round % 2], image)); });
        rater.join();
        labeller.join();
        const auto parsed = parsedSidecar(QStringLiteral("IMG_1.xmp"));
        ASSERT_TRUE(parsed && parsed->basic);
        // Both values differ from the round before, so a lost update shows up as a stale one:
        // round 5 leaves 5 and Blue, round 6 must leave 0 and Red.
        EXPECT_EQ(parsed->basic->rating, round % 6) << "round " << round;
        EXPECT_EQ(parsed->basic->label, labels[round % 2]) << "round " << round;
    }
}

} // namespace
} // namespace fq
