// The report outbox: names, records, private modes, the saved outcome and a failed write.
#include "feedback/ZUNOFeedbackQueue.h"

#include "platform/notifications/NotificationCenter.h"
#include "support/MainQueuePump.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fq {
namespace {

int modeOf(const QString &path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return int(info.st_mode & 0777);
}

TEST(OutboxTest, FileNameHasTheTimeTheIdAndEightUUIDCharacters)
{
    EXPECT_EQ(ZUNOFeedbackQueue::outboxFileName(1700000000123, 1700000000123.0, QStringLiteral("abcdef12-3456")),
        QStringLiteral("001700000000123-1700000000123-ABCDEF12.json"));
    EXPECT_EQ(ZUNOFeedbackQueue::outboxFileName(5, 1700000000.75, QStringLiteral("00000000")),
        QStringLiteral("000000000000005-1700000001-00000000.json"))
        << "the id is rounded in the name";
}

TEST(OutboxTest, SavedReportsAreKeptPrivatelyAndReadBack)
{
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("data/feedback-outbox"));
    ZUNOFeedbackQueue queue(folder);
    QList<QVariantMap> posted;
    const auto token = NotificationCenter::defaultCenter().addObserver(QStringLiteral("ZUNOFeedbackQueueDidUpdate"),
        nullptr, std::nullopt, [&](const Notification &note) { posted.append(note.userInfo); });
    std::optional<ZUNOFeedbackDelivery> outcome;
    const double id = 1765000000.125; // a crash report's id: seconds with a fraction
    queue.enqueue(QJsonObject { { QStringLiteral("message"), QStringLiteral("hello") } },
        [&](const ZUNOFeedbackDelivery &delivery) { outcome = delivery; }, id);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return outcome.has_value(); }));
    NotificationCenter::defaultCenter().removeObserver(token);

    ASSERT_EQ(outcome->state, ZUNOFeedbackDelivery::State::Saved);
    EXPECT_TRUE(QFileInfo(outcome->path).fileName().contains(
        QRegularExpression(QStringLiteral("^\\d{15}-1765000000-[0-9A-F]{8}\\.json$"))))
        << outcome->path.toStdString();
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(outcome->path), 0600);
    const auto stored = ZUNOFeedbackQueue::readOutboxFile(outcome->path);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->id, id) << "a fractional id round-trips";
    EXPECT_EQ(stored->payload.value(QStringLiteral("message")).toString(), QStringLiteral("hello"));
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0].value(QStringLiteral("state")).toString(), QStringLiteral("saved"));
    EXPECT_EQ(posted[0].value(QStringLiteral("path")).toString(), outcome->path);
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return queue.pendingCount() == 1; }));
    EXPECT_TRUE(QDir(folder).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".tmp")).isEmpty());
    queue.io().sync([] {});
}

TEST(OutboxTest, AWriteThatFailsAnswersFailedWithItsReason)
{
    QTemporaryDir home;
    // A file where the folder should be: the folder cannot be made.
    QFile blocker(home.filePath(QStringLiteral("feedback-outbox")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ZUNOFeedbackQueue queue(blocker.fileName());
    QList<QVariantMap> posted;
    const auto token = NotificationCenter::defaultCenter().addObserver(QStringLiteral("ZUNOFeedbackQueueDidUpdate"),
        nullptr, std::nullopt, [&](const Notification &note) { posted.append(note.userInfo); });
    std::optional<ZUNOFeedbackDelivery> outcome;
    queue.enqueue(QJsonObject {}, [&](const ZUNOFeedbackDelivery &delivery) { outcome = delivery; }, 1);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return outcome.has_value(); }));
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(outcome->state, ZUNOFeedbackDelivery::State::Failed);
    EXPECT_FALSE(outcome->reason.isEmpty());
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0].value(QStringLiteral("state")).toString(), QStringLiteral("failed"));
    EXPECT_EQ(posted[0].value(QStringLiteral("reason")).toString(), outcome->reason);
    queue.io().sync([] {});
}

TEST(OutboxTest, OnlyJsonFilesAreListedInEnqueueOrderAndBadOnesDoNotRead)
{
    QTemporaryDir folder;
    for (const char *name : { "000000000000002-1-B.json", "000000000000001-9-A.json", "note.txt", "x.JSON" }) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not json");
    }
    const QStringList listed = ZUNOFeedbackQueue::listOutbox(folder.path());
    ASSERT_EQ(listed.size(), 2);
    EXPECT_TRUE(listed[0].endsWith(QStringLiteral("001-9-A.json")));
    EXPECT_FALSE(ZUNOFeedbackQueue::readOutboxFile(listed[0]));
}

} // namespace
} // namespace fq
