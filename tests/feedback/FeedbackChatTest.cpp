// The feedback palette: its chat model, the attachment intake, the composer and the palette's frame.
#include "LocalFeedbackService.h"

#include "feedback/FeedbackAttachments.h"
#include "feedback/FeedbackReport.h"
#include "feedback/ZUNOFeedbackChatVM.h"
#include "feedback/ZUNOFeedbackQueue.h"
#include "feedbackwindows/FeedbackImageDownload.h"
#include "feedbackwindows/ZUNOFeedbackChatButton.h"
#include "feedbackwindows/ZUNOFeedbackPaletteController.h"
#include "feedbackwindows/ZUNOFeedbackPaletteRoot.h"
#include "feedbackwindows/ZUNOFeedbackTextView.h"
#include "platform/defaults/Defaults.h"
#include "support/MainQueuePump.h"

#include <QtCore/QBuffer>
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QMimeData>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtGui/QKeyEvent>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>

namespace fq {
namespace {

// Follows a feedback message from the composer to the outbox, then checks the widgets around that
// path. Text and pictures form a draft, an intake step prepares the attachments, send turns the
// draft into a history entry, and the outbox's answer changes that entry on the main queue. The
// fixture ties together the defaults that store the history, the outbox folder and a clock moved
// by hand; models made from one fixture share them. Tests must wait with settleIntake after adding
// attachments and with answered after sending, before they look at the results.
struct ChatFixture {
    // Declared first and so destroyed last: the defaults file and the outbox folder both lie
    // inside it.
    QTemporaryDir home;
    Defaults defaults { home.filePath(QStringLiteral("defaults.ini")) };
    ZUNOFeedbackQueue outbox { home.filePath(QStringLiteral("feedback-outbox")) };
    // In milliseconds. Entry ids are taken from this clock, so a test decides by moving it, or
    // leaving it still, how ids follow one another.
    double clock = 1'700'000'000'000.0;

    std::unique_ptr<ZUNOFeedbackChatVM> model()
    {
        // The lambda reads the fixture's clock at each call, so a later change reaches a model
        // already made. It also means that the model must not outlive the fixture.
        return std::make_unique<ZUNOFeedbackChatVM>(defaults, outbox, [this] { return clock; });
    }
    // This body runs before the members are destroyed, so work queued in the outbox finishes while
    // its folder still exists.
    ~ChatFixture() { outbox.io().sync([] {}); }
};

// Whether the outbox has answered for the entry: delivered, failed, or kept for later.
bool answered(const ZUNOFeedbackEntry &entry)
{
    return entry.ok.has_value() || entry.queued == true;
}

// Waits for the pictures and files handed to the model to join the composer.
void settleIntake(const ZUNOFeedbackChatVM &vm)
{
    // A fatal failure returns from this helper alone, not from the test that called it; the caller
    // goes on and its own checks then fail.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !vm.isTakingIn(); }));
}

QImage chatPicture(int width = 40, int height = 30)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

// The fixed seed gives the same picture on every run. Random pixels hardly compress, so the PNG
// stays near three bytes a pixel: 1800 by 1500 makes about 8.1 MB.
QImage noisePicture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < height; ++y) {
        // A row of Format_RGB32 holds one 32-bit value per pixel, whose top byte has to be 0xff.
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return image;
}

// Returns the full path; the file is flushed and closed when the local QFile goes out of scope, so
// it can be read at once.
QString writeChatFile(const QTemporaryDir &dir, const QString &name, const QByteArray &data)
{
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    return file.fileName();
}

// Encoding in memory lets a test pad or measure the bytes before it writes them to a file.
QByteArray encodedPicture(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

TEST(FeedbackChatModelTest, AMessageWaitsWithoutAnAddressAndIsSentOnceThereIsOne)
{
    ChatFixture fixture;
    auto vm = fixture.model();
    vm->setDraft(QStringLiteral(" \n  "));
    vm->send();
    EXPECT_TRUE(vm->history().isEmpty()) << "an empty draft without attachments sends nothing";
    // A refused send leaves the draft exactly as typed, white space included.
    EXPECT_EQ(vm->draft(), QStringLiteral(" \n  "));

    vm->setDraft(QStringLiteral("  The loupe jumps\n"));
    vm->addImages({ chatPicture() });
    settleIntake(*vm);
    vm->send();
    ASSERT_EQ(vm->history().size(), 1);
    // The entry's time stamp is also its id: the calls that retry, restore or report on a message
    // take it.
    const double id = vm->history().first().ts;
    EXPECT_EQ(vm->history().first().text, QStringLiteral("The loupe jumps"));
    EXPECT_EQ(vm->history().first().imageCount, 1);
    EXPECT_TRUE(vm->draft().isEmpty());
    EXPECT_TRUE(vm->pending().isEmpty());
    // The outbox's answer needs the main queue, which hasn't run since send, so the entry still
    // shows as being on its way.
    EXPECT_TRUE(feedbackEntryStatusLine(vm->history().first()).endsWith(QStringLiteral("  …")));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return answered(vm->history().first()); }));
    {
        // The reference is kept to this block because a later send appends to the history, which
        // may move its entries.
        const ZUNOFeedbackEntry &entry = vm->history().first();
        EXPECT_FALSE(entry.ok.has_value());
        // Without an address the message is neither delivered nor failed: ok stays unset, queued
        // is true and err gives the reason.
        EXPECT_EQ(entry.queued, true);
        EXPECT_EQ(entry.err, feedbackDelivery::noEndpointReason());
        EXPECT_TRUE(feedbackEntryStatusLine(entry).endsWith(QStringLiteral("  ⏳ queued")));
        EXPECT_TRUE(vm->isInFlight(id)) << "the outbox holds it: no retry meanwhile";
    }
    const QStringList files = ZUNOFeedbackQueue::listOutbox(fixture.outbox.folder());
    ASSERT_EQ(files.size(), 1);
    const auto stored = ZUNOFeedbackQueue::readOutboxFile(files.first());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->id, id);
    EXPECT_EQ(stored->payload.value("message").toString(), QStringLiteral("The loupe jumps"));
    EXPECT_EQ(stored->payload.value("images").toArray().size(), 1);

    // With an address, the next message's pass takes the waiting one along.
    test::LocalFeedbackService service;
    // One second later, so that the second message gets an id of its own well past the first.
    fixture.clock += 1000;
    vm->setDraft(QStringLiteral("Second thought"));
    vm->send();
    // Both entries must turn to delivered, though just the second was sent here. The history runs
    // from oldest to newest, so first() is the message that had been waiting.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return vm->history().last().ok == true && vm->history().first().ok == true; }));
    const ZUNOFeedbackEntry &entry = vm->history().first();
    EXPECT_EQ(entry.queued, false);
    EXPECT_FALSE(entry.err.has_value());
    EXPECT_FALSE(vm->isKept(id)) << "a delivered message is no longer kept for retry";
    const QString caption = feedbackEntryStatusLine(entry);
    // The paperclip has no glyph in the fonts here: the palette draws it as a symbol instead.
    EXPECT_FALSE(caption.contains(QStringLiteral("📎"))) << caption.toStdString();
    EXPECT_TRUE(caption.endsWith(QStringLiteral("  ✓ sent"))) << caption.toStdString();
    // Two requests and no more, the older message first: the waiting one is neither skipped nor
    // sent twice.
    ASSERT_EQ(service.requests().size(), 2);
    EXPECT_EQ(QJsonDocument::fromJson(service.requests()[0].body).object().value("message").toString(),
        QStringLiteral("The loupe jumps"));
    // The outbox file may go a little after the entry is marked as delivered, so its removal is
    // waited for separately.
    EXPECT_TRUE(test::pumpMainQueueUntil([&] { return ZUNOFeedbackQueue::listOutbox(fixture.outbox.folder()).isEmpty(); }));
}

// The report's pictures are assembled on a worker; what it says of the program is read before, on
// the main thread, where the browser lives.
TEST(FeedbackChatModelTest, TheReportReadsTheProgramOnTheMainThread)
{
    ChatFixture fixture;
    std::vector<Qt::HANDLE> contextThreads;
    // The provider notes the thread it is called on and returns a value that can be recognised in
    // the stored report.
    feedbackReport::browserContextProvider.set([&contextThreads] {
        contextThreads.push_back(QThread::currentThreadId());
        return QJsonObject { { QStringLiteral("items"), 7 } };
    });
    auto vm = fixture.model();
    vm->setDraft(QStringLiteral("with context"));
    vm->addImages({ chatPicture(), chatPicture() });
    settleIntake(*vm);
    vm->send();
    const double id = vm->history().first().ts;
    EXPECT_TRUE(vm->isInFlight(id));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return answered(vm->history().first()); }));
    EXPECT_EQ(vm->history().first().queued, true);
    // Comparing the whole list checks two things at once: the context was read a single time,
    // despite two pictures, and on this thread.
    EXPECT_EQ(contextThreads, std::vector<Qt::HANDLE> { QThread::currentThreadId() });
    const QStringList files = ZUNOFeedbackQueue::listOutbox(fixture.outbox.folder());
    ASSERT_EQ(files.size(), 1);
    const auto stored = ZUNOFeedbackQueue::readOutboxFile(files.first());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->payload.value("images").toArray().size(), 2);
    EXPECT_EQ(stored->payload.value("context").toObject().value("browser").toObject().value("items").toInt(), 7);
    // The provider is global and its lambda refers to a local vector, so it has to be reset before
    // the test returns.
    feedbackReport::browserContextProvider.resetForTesting();
}

// Pictures are prepared on a worker (seconds for a large photo): Save waits for them, and says so,
// so that a message never goes without its picture while the picture lands in the next draft.
TEST(FeedbackChatModelTest, SaveWaitsForAnAttachmentStillBeingPrepared)
{
    ChatFixture fixture;
    auto vm = fixture.model();
    ZUNOFeedbackPaletteSettings settings(fixture.defaults);
    ZUNOFeedbackPaletteRoot root(*vm, settings);
    root.resize(330, 460);
    root.show();
    vm->setDraft(QStringLiteral("The crop is off"));
    vm->addFiles({ writeChatFile(fixture.home, QStringLiteral("IMG_0001.png"), encodedPicture(chatPicture(), "PNG")) });
    // The main queue hasn't been pumped since addFiles, so the intake is sure to be unfinished
    // here and the checks below don't depend on timing.
    ASSERT_TRUE(vm->isTakingIn()) << "the file joins on a later turn of the main queue";
    EXPECT_EQ(vm->intakeText(), QStringLiteral("Preparing “IMG_0001.png”…"));
    EXPECT_TRUE(root.intakeRow()->isVisible());
    EXPECT_FALSE(root.sendButton()->isEnabled());
    EXPECT_TRUE(root.sendButton()->toolTip().contains(QStringLiteral("IMG_0001.png")));

    vm->send(); // Return in the composer
    // The refused send must change nothing but the notice. Had the draft been cleared, the picture
    // would have arrived in the next message without its words.
    EXPECT_TRUE(vm->history().isEmpty());
    EXPECT_EQ(vm->draft(), QStringLiteral("The crop is off"));
    EXPECT_EQ(vm->attachNotice(), QStringLiteral("Preparing “IMG_0001.png”… — save when it is ready."));

    settleIntake(*vm);
    EXPECT_FALSE(root.intakeRow()->isVisible());
    EXPECT_TRUE(root.sendButton()->isEnabled());
    // The button is the second way to send; this time the entry counts the picture and the
    // composer is emptied.
    root.sendButton()->click();
    ASSERT_EQ(vm->history().size(), 1);
    EXPECT_EQ(vm->history().first().imageCount, 1);
    EXPECT_TRUE(vm->pending().isEmpty());
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return answered(vm->history().first()); }));
}

TEST(FeedbackChatModelTest, AFailedSaveKeepsTheMessageForRetryTextOnlyAndPutBack)
{
    ChatFixture fixture;
    // A plain file at the path of the outbox folder makes every save in this test fail, the second
    // attempt included.
    QFile blocker(fixture.outbox.folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto vm = fixture.model();
    vm->setDraft(QStringLiteral("keep me"));
    vm->addImages({ chatPicture(), chatPicture() });
    settleIntake(*vm);
    vm->send();
    const double id = vm->history().first().ts;
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return vm->history().first().ok.has_value(); }));
    // A failed save differs from a waiting message: ok is false here, whereas a message kept for
    // later leaves it unset.
    EXPECT_EQ(vm->history().first().ok, false);
    ASSERT_TRUE(vm->history().first().err);
    EXPECT_FALSE(vm->history().first().err->isEmpty());
    EXPECT_TRUE(feedbackEntryStatusLine(vm->history().first()).endsWith(QStringLiteral("✗ failed")));
    EXPECT_TRUE(vm->isKept(id));
    EXPECT_TRUE(vm->hasKeptAttachments(id));

    vm->setDraft(QStringLiteral("new words"));
    // The message is put back after what the user has typed meanwhile, on a new line: "new words"
    // and "keep me" become "new words\nkeep me". Its two pictures return to the composer as well.
    vm->restoreToComposer(id);
    EXPECT_EQ(vm->draft(), QStringLiteral("new words\nkeep me"));
    EXPECT_EQ(vm->pending().size(), 2);

    // The same entry is sent again under its old id, so the history doesn't grow. Its picture
    // count drops to 0 and its old failure is cleared until the outbox answers.
    vm->sendTextOnly(id);
    EXPECT_EQ(vm->history().first().imageCount, 0);
    EXPECT_FALSE(vm->history().first().ok.has_value());
    EXPECT_TRUE(vm->isInFlight(id));
    // Both calls come while the entry is in flight and must be ignored, or one message could be
    // stored twice.
    vm->retry(id);
    vm->sendTextOnly(id);
    EXPECT_TRUE(vm->isInFlight(id)) << "nothing starts again while the outbox works";
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return vm->history().first().ok.has_value(); }));
    // The second save fails too, but the message kept for retry is now the one without pictures.
    EXPECT_FALSE(vm->hasKeptAttachments(id));
}

TEST(FeedbackChatModelTest, IdsGrowWithinAMillisecondAndTheStoredHistoryKeepsFifty)
{
    ChatFixture fixture;
    {
        auto vm = fixture.model();
        for (int index = 0; index < 60; ++index) {
            // From message 30 on, the clock is five seconds behind the ids already given. New ids
            // must still grow, so they can't be taken from the clock alone.
            if (index == 30)
                fixture.clock -= 5000; // the clock set back
            vm->setDraft(QStringLiteral("message %1").arg(index));
            vm->send();
        }
        // The limit of fifty applies to the stored history; the model in memory still holds all
        // sixty messages.
        ASSERT_EQ(vm->history().size(), 60);
        for (qsizetype index = 1; index < vm->history().size(); ++index)
            EXPECT_GT(vm->history().at(index).ts, vm->history().at(index - 1).ts);
        // With the clock standing still, each id is 0.001 above the last. Near 1.7e12 a double
        // moves in steps of about 0.00024, so the difference is really about 0.00098; the
        // tolerance allows for that.
        EXPECT_NEAR(vm->history().at(1).ts - vm->history().at(0).ts, 0.001, 0.0005);
        ASSERT_TRUE(test::pumpMainQueueUntil([&] { return answered(vm->history().last()); }));
    }
    // The first model is gone by now, so this one has nothing but the defaults to read from.
    auto reopened = fixture.model();
    ASSERT_EQ(reopened->history().size(), 50);
    // Sixty messages less the ten oldest leaves "message 10" to "message 59".
    EXPECT_EQ(reopened->history().first().text, QStringLiteral("message 10"));
    EXPECT_EQ(reopened->history().last().queued, true);
    // The second entry's id has a fraction. Storing ids as whole milliseconds would make
    // neighbours equal, and an answer from the outbox could no longer find its message.
    EXPECT_NE(reopened->history().at(1).ts, std::floor(reopened->history().at(1).ts)) << "fractional ids round-trip";

    // The text is a number where a string belongs. Such an entry must not stop the model from
    // starting.
    fixture.defaults.setValue(ZUNOFeedbackChatVM::historyKey, QByteArray("[{\"text\": 3}]"));
    EXPECT_TRUE(fixture.model()->history().isEmpty()) << "an unreadable history starts empty";
}

TEST(FeedbackChatModelTest, AttachmentOnlyMessagesAndTheSixAttachmentLimit)
{
    ChatFixture fixture;
    auto vm = fixture.model();
    vm->addImages({ chatPicture(), chatPicture(), chatPicture(), chatPicture(), chatPicture() });
    settleIntake(*vm);
    EXPECT_EQ(vm->pending().size(), 5);
    // Pictures without a name are numbered by their place in the message, so the fifth one is
    // screenshot-5.
    EXPECT_EQ(vm->pending().at(4).name, QStringLiteral("screenshot-5.png"));
    vm->addImages({ chatPicture(), chatPicture(), chatPicture() });
    settleIntake(*vm);
    // Five are pending and three more are offered: one takes the last slot, two are left out, and
    // the notice says so.
    EXPECT_EQ(vm->pending().size(), 6);
    EXPECT_EQ(vm->attachNotice(), QStringLiteral("Only 6 attachments per message — extra images were not added."));
    // Nothing answers to 17, so that call is ignored; the second removes one attachment and six
    // become five.
    vm->removeAttachment(17);
    vm->removeAttachment(1);
    EXPECT_EQ(vm->pending().size(), 5);
    // One byte more than 5 x 1024 x 1024 = 5,242,880. The refusal shows both in the return value
    // and in the notice.
    EXPECT_FALSE(vm->addArtwork(QByteArray(5'242'881, 'x'), QStringLiteral("big.svg")));
    EXPECT_EQ(vm->attachNotice(), QStringLiteral("That piece of artwork is too large to attach (over 5 MB)."));

    vm->setDraft(QStringLiteral("   "));
    vm->send();
    ASSERT_EQ(vm->history().size(), 1);
    // A blank draft can be sent when it has attachments; the history then shows this substitute
    // text.
    EXPECT_EQ(vm->history().first().text, QStringLiteral("(attachment only)"));
    EXPECT_EQ(vm->history().first().imageCount, 5);
    vm->restoreToComposer(vm->history().first().ts);
    // The substitute text belongs to the history and must not come back as if the user had typed
    // it. The five attachments do come back.
    EXPECT_TRUE(vm->draft().isEmpty());
    EXPECT_EQ(vm->pending().size(), 5);
}

TEST(FeedbackChatModelTest, OutcomesForUnknownIdsAndOtherStatesChangeNothing)
{
    ChatFixture fixture;
    auto vm = fixture.model();
    vm->setDraft(QStringLiteral("hello"));
    vm->send();
    // A copy, not a reference, so that it keeps the entry's state from before the two calls.
    const ZUNOFeedbackEntry before = vm->history().first();
    // The first call has a known state but an id no entry has; the second has the right id but a
    // state the model doesn't know. The comparison comes before any pumping, so the outbox's own
    // answer can't blur it.
    vm->applyOutcome(before.ts + 1, QStringLiteral("saved"), std::nullopt);
    vm->applyOutcome(before.ts, QStringLiteral("delivered?"), QStringLiteral("odd"));
    EXPECT_EQ(vm->history().first(), before);
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return answered(vm->history().first()); }));
}

TEST(FeedbackAttachmentsTest, FilesAreSentAsTheyAreReEncodedConvertedOrZipped)
{
    QTemporaryDir dir;
    using namespace feedbackAttachments;
    // The decimal separator follows the locale, so the expected text is built with QLocale instead
    // of being written out.
    EXPECT_EQ(byteCountText(maxBytes), QLocale().toString(5.2, 'f', 1) + QStringLiteral(" MB"));

    // A 3 MB PNG travels unchanged under its own name.
    const QByteArray threeMB = encodedPicture(chatPicture(), "PNG") + QByteArray(3'000'000, '\0');
    // Zeros after the end of the PNG bring it to 3 MB and leave the picture readable. Equal bytes
    // further down show that a file within the limit isn't encoded again, and the missing note
    // that there was nothing to tell the user.
    auto small = makeFileAttachments(writeChatFile(dir, QStringLiteral("shot.png"), threeMB));
    ASSERT_TRUE(std::holds_alternative<QList<ZUNOFeedbackAttachment>>(small));
    const auto &smallList = std::get<QList<ZUNOFeedbackAttachment>>(small);
    ASSERT_EQ(smallList.size(), 1);
    EXPECT_EQ(smallList.first().name, QStringLiteral("shot.png"));
    EXPECT_EQ(smallList.first().data, threeMB);
    EXPECT_FALSE(smallList.first().note);

    // 8 MB of noise as PNG goes down the JPEG ladder.
    const QByteArray noisy = encodedPicture(noisePicture(1800, 1500), "PNG");
    // Guards the case itself: were the noise to compress below the limit, the file would pass
    // unchanged and the JPEG steps would not be tested.
    ASSERT_GT(noisy.size(), maxBytes);
    auto large = makeFileAttachments(writeChatFile(dir, QStringLiteral("noise.png"), noisy));
    ASSERT_TRUE(std::holds_alternative<QList<ZUNOFeedbackAttachment>>(large));
    const ZUNOFeedbackAttachment &ladder = std::get<QList<ZUNOFeedbackAttachment>>(large).first();
    // Name and MIME type have to change together with the encoding, and the note tells the user
    // that the picture was altered.
    EXPECT_EQ(ladder.name, QStringLiteral("noise.jpg"));
    EXPECT_EQ(ladder.mime, QStringLiteral("image/jpeg"));
    EXPECT_LE(ladder.data.size(), maxBytes);
    ASSERT_TRUE(ladder.note);
    EXPECT_TRUE(ladder.note->contains(QStringLiteral("JPEG to fit "))) << ladder.note->toStdString();

    // A BMP becomes a PNG (TIFF and HEIC take the same road through the program's decoder).
    auto tiff = makeFileAttachments(writeChatFile(dir, QStringLiteral("scan.BMP"), encodedPicture(chatPicture(), "BMP")));
    ASSERT_TRUE(std::holds_alternative<QList<ZUNOFeedbackAttachment>>(tiff));
    const ZUNOFeedbackAttachment &converted = std::get<QList<ZUNOFeedbackAttachment>>(tiff).first();
    // The ending is matched without regard to case: "scan.BMP" is recognised, and the note gives
    // it in lower case.
    EXPECT_EQ(converted.name, QStringLiteral("scan.png"));
    EXPECT_EQ(converted.note, QStringLiteral("converted from .bmp to PNG"));

    // A PDF: its first page as a preview, and the original zipped.
    setDocumentDecoder([](const QString &path, const QByteArray &) {
        // Stands in for the program's decoder and draws a page for the PDF alone; an empty image
        // means that it can't read the file.
        return path.endsWith(QLatin1String(".pdf")) ? chatPicture(60, 80) : QImage();
    });
    auto pdf = makeFileAttachments(writeChatFile(dir, QStringLiteral("layout.pdf"), QByteArray("%PDF-1.4 fake")));
    // The decoder is set for the whole process, so it is taken out again before the cases that
    // must do without it.
    setDocumentDecoder({});
    ASSERT_TRUE(std::holds_alternative<QList<ZUNOFeedbackAttachment>>(pdf));
    const auto &pdfList = std::get<QList<ZUNOFeedbackAttachment>>(pdf);
    // One file becomes two attachments here, which matters for the limit of six: a document takes
    // two slots.
    ASSERT_EQ(pdfList.size(), 2);
    EXPECT_EQ(pdfList.at(0).name, QStringLiteral("layout.png"));
    EXPECT_EQ(pdfList.at(0).note, QStringLiteral("preview rasterized to PNG"));
    EXPECT_EQ(pdfList.at(1).name, QStringLiteral("layout.pdf.zip"));
    // The archive carries an image type as well, so the type doesn't tell it from a picture;
    // isArchive does, and its data begins with the signature of a zip file.
    EXPECT_EQ(pdfList.at(1).mime, QStringLiteral("image/png"));
    EXPECT_TRUE(pdfList.at(1).isArchive);
    EXPECT_TRUE(pdfList.at(1).data.startsWith("PK\x03\x04"));

    // PostScript is zipped, never drawn.
    auto eps = makeFileAttachments(writeChatFile(dir, QStringLiteral("logo.eps"), QByteArray("%!PS-Adobe-3.0 EPSF")));
    ASSERT_TRUE(std::holds_alternative<QList<ZUNOFeedbackAttachment>>(eps));
    // One attachment where the PDF gave two: the archive without a preview.
    EXPECT_EQ(std::get<QList<ZUNOFeedbackAttachment>>(eps).size(), 1);

    // Refusals.
    const struct {
        QString name;
        QByteArray data;
        QString startsWith;
    } refusals[] = {
        { QStringLiteral("huge.svg"), QByteArray(6'000'000, ' '), QStringLiteral("SVG is ") },
        { QStringLiteral("empty.png"), QByteArray(), QStringLiteral("could not be read") },
        { QStringLiteral("broken.heic"), QByteArray("not a picture"), QStringLiteral("“.heic” is not an image format") },
    };
    for (const auto &refusal : refusals) {
        auto made = makeFileAttachments(writeChatFile(dir, refusal.name, refusal.data));
        // makeFileAttachments returns either a list or an error, so the kind is checked before
        // std::get, which would throw on the wrong one.
        ASSERT_TRUE(std::holds_alternative<ZUNOAttachError>(made)) << refusal.name.toStdString();
        EXPECT_TRUE(std::get<ZUNOAttachError>(made).description.startsWith(refusal.startsWith))
            << std::get<ZUNOAttachError>(made).description.toStdString();
    }

    // A document over the size worth zipping is refused by its size, unread: this one, all zeros,
    // would zip to a few kilobytes after being read and compressed whole.
    QFile sparse(dir.filePath(QStringLiteral("poster.psd")));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    // Resizing sets the length without writing the data, which keeps the test quick however large
    // the limit is. The size is one byte over it.
    ASSERT_TRUE(sparse.resize(maxZippedOriginalBytes + 1));
    sparse.close();
    auto tooLarge = makeFileAttachments(sparse.fileName());
    ASSERT_TRUE(std::holds_alternative<ZUNOAttachError>(tooLarge));
    EXPECT_EQ(std::get<ZUNOAttachError>(tooLarge).description,
        QStringLiteral("is %1, over the %2 per-attachment limit — zip it yourself and share it another way")
            .arg(byteCountText(maxZippedOriginalBytes + 1), byteCountText(maxBytes)));

    // So is a picture no message needs: it is never read, let alone decoded.
    QFile hugePicture(dir.filePath(QStringLiteral("scan.png")));
    ASSERT_TRUE(hugePicture.open(QIODevice::WriteOnly));
    ASSERT_TRUE(hugePicture.resize(maxPictureFileBytes + 1));
    hugePicture.close();
    auto picture = makeFileAttachments(hugePicture.fileName());
    ASSERT_TRUE(std::holds_alternative<ZUNOAttachError>(picture));
    EXPECT_EQ(std::get<ZUNOAttachError>(picture).description,
        QStringLiteral("is %1, too large to make an attachment of — attach a smaller copy")
            .arg(byteCountText(maxPictureFileBytes + 1)));
}

// Dropped files past the six attachments are counted out before any of them is read.
TEST(FeedbackAttachmentsTest, FilesPastTheLimitAreNotPrepared)
{
    ChatFixture fixture;
    auto vm = fixture.model();
    vm->addImages({ chatPicture(), chatPicture(), chatPicture(), chatPicture() });
    settleIntake(*vm);
    // Atomic because the decoder is called on the worker that prepares the files, while the test
    // reads the count on the main thread.
    std::atomic<int> decoded { 0 };
    // The files are no pictures Qt reads: each one prepared reaches this decoder.
    feedbackAttachments::setDocumentDecoder([&decoded](const QString &, const QByteArray &) {
        ++decoded;
        return chatPicture();
    });
    QStringList files;
    for (const char *name : { "a.tiff", "b.tiff", "c.tiff", "d.tiff", "e.tiff" })
        files.append(writeChatFile(fixture.home, QString::fromLatin1(name), QByteArray("II*\0 not really")));
    // Four pictures are pending, so two of the five files fit. The count of decoder calls shows
    // that the other three weren't even opened for decoding.
    vm->addFiles(files);
    settleIntake(*vm);
    // The decoder refers to a local counter and has to be removed before the test ends.
    feedbackAttachments::setDocumentDecoder({});
    EXPECT_EQ(vm->pending().size(), 6);
    EXPECT_EQ(decoded.load(), 2) << "two free slots: two files read";
    const QStringList notices = vm->attachNotice().value_or(QString()).split(u'\n');
    // The notice names the first file that found no place; the ones after it aren't listed.
    EXPECT_EQ(notices.last(), QStringLiteral("Only 6 attachments per message — “c.tiff” was not added."));
    EXPECT_EQ(notices.size(), 3) << "a note for each file taken, then the limit";
}

TEST(FeedbackAttachmentsTest, AFileThatNeedsTwoSlotsWaitsForThem)
{
    ChatFixture fixture;
    auto vm = fixture.model();
    vm->addImages({ chatPicture(), chatPicture(), chatPicture(), chatPicture(), chatPicture() });
    settleIntake(*vm);
    feedbackAttachments::setDocumentDecoder([](const QString &, const QByteArray &) { return chatPicture(); });
    vm->addFiles({ writeChatFile(fixture.home, QStringLiteral("poster.psd"), QByteArray("8BPS layers")) });
    settleIntake(*vm);
    feedbackAttachments::setDocumentDecoder({});
    // The preview and the original belong together: with one slot free neither is added, rather
    // than a preview without its document.
    EXPECT_EQ(vm->pending().size(), 5);
    EXPECT_EQ(vm->attachNotice(),
        QStringLiteral("“poster.psd” needs 2 attachment slots and only 1 are left — put it in a separate message."));
}

TEST(FeedbackAttachmentsTest, AWebPictureIsKeptUnderOneSafeNameInAPrivateFolder)
{
    ChatFixture fixture;
    auto vm = fixture.model();
    QList<QUrl> asked;
    // Replaces the real download with a record of the addresses, so nothing goes out to the
    // network.
    vm->setWebImageDownloader([&](const QUrl &url) { asked.append(url); });
    QMimeData drop;
    drop.setUrls({ QUrl(QStringLiteral("https://example.org/pics/a")), QUrl(QStringLiteral("ftp://example.org/b.png")) });
    // One address that can be fetched is enough for the drop to be taken; the ftp one is passed
    // over without a word.
    EXPECT_TRUE(vm->acceptDrop(drop));
    EXPECT_EQ(asked, QList<QUrl> { QUrl(QStringLiteral("https://example.org/pics/a")) });

    const QByteArray webp = encodedPicture(chatPicture(), "PNG");
    // The name tries to climb out of the folder and to become a hidden file. What remains is
    // "bashrc", and the ending comes from the declared type: the bytes are really a PNG, yet the
    // file is called bashrc.webp.
    vm->attachDownloaded(QStringLiteral("../../.bashrc"), QStringLiteral("image/webp"), webp);
    // With no name at all, a fixed one is used, again with the ending of the declared type.
    vm->attachDownloaded(QString(), QStringLiteral("image/png"), webp);
    settleIntake(*vm);
    const QString folder = vm->downloadFolder();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // Compares all nine permission bits: the owner may do everything, group and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(vm->pending().size(), 2);
    EXPECT_EQ(vm->pending().at(0).name, QStringLiteral("bashrc.webp"));
    EXPECT_EQ(vm->pending().at(1).name, QStringLiteral("dropped-file.png"));
    // Every download gets a subfolder of its own, so two files of the same name can't overwrite
    // each other.
    EXPECT_EQ(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
    // One byte over the limit. The count of subfolders staying at two shows that nothing was
    // written for it.
    vm->attachDownloaded(QStringLiteral("big.png"), std::nullopt, QByteArray(ZUNOFeedbackChatVM::maxDownloadBytes + 1, 'x'));
    EXPECT_EQ(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2) << "over 64 MB is not taken";
    vm->removeDownloadFolder();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// A loopback server that answers every request with one canned response.
class CannedHttpServer
{
public:
    // The response is captured by value because the lambdas run long after the argument is gone.
    // The lambda also holds this, so a server must stay where it was made.
    explicit CannedHttpServer(QByteArray response)
    {
        // No port is given, so the system picks a free one and url() asks for it. The server lives
        // on the test's thread and answers only while events are being processed.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this, response] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, response] {
                // The request is read and thrown away; the answer doesn't depend on the path or
                // the method.
                socket->readAll();
                socket->write(response);
                // Closes the connection only after the pending bytes have been written, so the
                // response isn't cut short.
                socket->disconnectFromHost();
            });
        });
    }
    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }

private:
    QTcpServer m_server;
};

// The length is computed from the body, and "Connection: close" matches the way the server hangs
// up after one answer.
QByteArray cannedResponse(const QByteArray &status, const QByteArray &type, const QByteArray &body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(FeedbackAttachmentsTest, AnErrorPageIsNoPictureAndAnUnnamedPictureIsNamedByItsType)
{
    ChatFixture fixture;
    auto vm = fixture.model();
    // Here the real downloader is installed, in contrast to the test above, and it talks to the
    // local servers.
    installFeedbackImageDownload(*vm);
    CannedHttpServer missing(cannedResponse("404 Not Found", "text/html", "<html>gone</html>"));
    vm->downloadAndAttach(missing.url(QStringLiteral("/photo.png")));
    CannedHttpServer picture(cannedResponse("200 OK", "image/webp; charset=binary", "RIFF....WEBPVP8 fake"));
    vm->downloadAndAttach(picture.url(QStringLiteral("/pics/a")));
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return !vm->pending().isEmpty(); }));
    // The picture may arrive before the 404 answer. These further turns, up to 10 ms each, give an
    // error page the time to turn up as a second attachment if it were going to.
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(vm->pending().size(), 1) << "the 404 page is not attached";
    // The address ends in "a", without an ending. The type gives it, once its "; charset=binary"
    // part is cut off; the body is no real picture, so the name can't come from its content.
    EXPECT_EQ(vm->pending().first().name, QStringLiteral("dropped-image.webp"));
    EXPECT_EQ(vm->pending().first().mime, QStringLiteral("image/webp"));
}

TEST(FeedbackComposerTest, ReturnSavesShiftReturnBreaksAndADroppedTextStaysText)
{
    ZUNOComposerTextView composer;
    int sends = 0;
    int pictureAsks = 0;
    QStringList files;
    composer.onSend = [&] { ++sends; };
    // Returning false says that no picture was taken, so the composer goes on with the text.
    composer.onPasteImages = [&](const QMimeData &) {
        ++pictureAsks;
        return false;
    };
    composer.onFiles = [&](const QStringList &paths) { files += paths; };
    composer.insertPlainText(QStringLiteral("line"));
    QKeyEvent shiftReturn(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier);
    QCoreApplication::sendEvent(&composer, &shiftReturn);
    EXPECT_EQ(composer.toPlainText(), QStringLiteral("line\n"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&composer, &enter);
    EXPECT_EQ(sends, 1);
    // Return sends and must not add a line break of its own: the text still has the single one
    // from Shift+Return.
    EXPECT_EQ(composer.toPlainText(), QStringLiteral("line\n"));

    QMimeData text;
    text.setText(QStringLiteral("dropped"));
    QDragEnterEvent enterText(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Drag events go to the viewport, which is where a scroll area such as a text edit receives
    // them; the enter event comes first, as in a real drag.
    QCoreApplication::sendEvent(composer.viewport(), &enterText);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(composer.viewport(), &drop);
    EXPECT_EQ(pictureAsks, 0) << "a dropped text never pastes the clipboard's picture";
    EXPECT_TRUE(composer.toPlainText().contains(QStringLiteral("dropped")));

    QMimeData copied;
    copied.setUrls({ QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")), QUrl::fromLocalFile(QStringLiteral("/tmp/b.txt")),
        QUrl::fromLocalFile(QStringLiteral("/tmp/SHOT.PNG")) });
    // The text file is left out, the upper-case ending is accepted and the order is kept. The test
    // creates none of these files, so the choice is made by name.
    EXPECT_EQ(ZUNOFeedbackChatVM::readAttachmentFileURLs(copied),
        (QStringList { QStringLiteral("/tmp/a.png"), QStringLiteral("/tmp/SHOT.PNG") }));
    composer.setDraft(QStringLiteral("same"));
    composer.moveCursor(QTextCursor::Start);
    composer.setDraft(QStringLiteral("same"));
    EXPECT_EQ(composer.textCursor().position(), 0) << "an equal draft leaves the cursor";
}

TEST(FeedbackPaletteTest, FramesLandInTheLowerRightAndStayOnScreen)
{
    using Controller = ZUNOFeedbackPaletteController;
    // The margin is 14 on both sides: 1200 - 330 - 14 = 856 across and 800 - 460 - 14 = 326 down.
    EXPECT_EQ(Controller::defaultFrame(QRect(0, 0, 1200, 800), Controller::contentSize), QRect(856, 326, 330, 460));
    // A frame that fits is moved and keeps its size: only x changes, from -500 to 0.
    EXPECT_EQ(Controller::clampedToScreen(QRect(-500, 100, 400, 300), QRect(0, 0, 1920, 1080)), QRect(0, 100, 400, 300));
    // A frame wider than the screen is cut to 1920 and starts at 0; its bottom is brought up to
    // the edge, 1080 - 300 = 780.
    EXPECT_EQ(Controller::clampedToScreen(QRect(1800, 900, 3000, 300), QRect(0, 0, 1920, 1080)), QRect(0, 780, 1920, 300));
    const QRect frame(12, -40, 330, 460);
    // The saved text has to give back the same frame, negative coordinates included.
    EXPECT_EQ(Controller::parseRect(Controller::rectText(frame)), frame);
    // A missing number or one that isn't finite gives an empty rectangle, so damaged settings
    // never become a frame.
    EXPECT_EQ(Controller::parseRect(QStringLiteral("{{1, 2}, {3}}")), QRect());
    EXPECT_EQ(Controller::parseRect(QStringLiteral("{{nan, 2}, {3, 4}}")), QRect());
}

TEST(FeedbackPaletteTest, TheRootShowsOutcomesActionsAndTheCounter)
{
    ChatFixture fixture;
    // As in the failed save above, a file blocks the outbox folder; this brings up the actions
    // that a failed message offers.
    QFile blocker(fixture.outbox.folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto vm = fixture.model();
    ZUNOFeedbackPaletteSettings settings(fixture.defaults);
    ZUNOFeedbackPaletteRoot root(*vm, settings);
    root.resize(330, 460);
    root.show();
    EXPECT_FALSE(root.sendButton()->isEnabled());
    EXPECT_FALSE(root.attachmentStrip()->isVisible());
    vm->addImages({ chatPicture(), chatPicture(), chatPicture(), chatPicture(), chatPicture(), chatPicture() });
    settleIntake(*vm);
    EXPECT_TRUE(root.sendButton()->isEnabled()) << "attachments alone can be saved";
    EXPECT_TRUE(root.placeholder()->isVisible());
    EXPECT_EQ(root.attachmentCounter()->text(), QStringLiteral("6/6"));
    EXPECT_EQ(root.attachmentCounter()->toolTip(), QStringLiteral("6 of 6 attachments used"));
    // The markup is there to be shown as typed. Setting the text in the composer must also reach
    // the model's draft without a further call.
    root.composer()->setPlainText(QStringLiteral("<b>plain</b>"));
    EXPECT_EQ(vm->draft(), QStringLiteral("<b>plain</b>"));
    root.sendButton()->click();
    ASSERT_TRUE(test::pumpMainQueueUntil([&] { return vm->history().first().ok.has_value(); }));
    EXPECT_TRUE(root.composer()->toPlainText().isEmpty());
    // The widgets are found by object name, so renaming one in the palette breaks these lookups.
    const auto bubbles = root.historyColumn()->findChildren<QLabel *>(QStringLiteral("FeedbackBubbleText"));
    ASSERT_EQ(bubbles.size(), 1);
    // Plain text format keeps a label from guessing that the message is rich text and showing it
    // in bold without its tags.
    EXPECT_EQ(bubbles.first()->textFormat(), Qt::PlainText);
    EXPECT_EQ(bubbles.first()->text(), QStringLiteral("<b>plain</b>"));
    // The message failed and has attachments, so it offers both a retry and sending the text
    // alone.
    EXPECT_EQ(root.historyColumn()->findChildren<QPushButton *>(QStringLiteral("FeedbackRetry")).size(), 1);
    EXPECT_EQ(root.historyColumn()->findChildren<QPushButton *>(QStringLiteral("FeedbackTextOnly")).size(), 1);
    // The six attachments: a drawn paperclip (no font here has its glyph) and their count.
    const auto clips = root.historyColumn()->findChildren<QLabel *>(QStringLiteral("FeedbackAttachmentSymbol"));
    ASSERT_EQ(clips.size(), 1);
    EXPECT_FALSE(clips.first()->pixmap().isNull());
    for (const QLabel *label : root.historyColumn()->findChildren<QLabel *>())
        EXPECT_FALSE(label->text().contains(QStringLiteral("📎"))) << qPrintable(label->text());

    settings.setIntroHidden(true);
    EXPECT_FALSE(root.introCard()->isVisible());
    // A second settings object reads the value back, which shows that the choice went to the
    // defaults and not just to this object.
    EXPECT_TRUE(ZUNOFeedbackPaletteSettings(fixture.defaults).introHidden());
}

TEST(FeedbackChatButtonTest, ADropOpensThePaletteOnlyWhenSomethingWasTaken)
{
    ZUNOFeedbackChatButton button(false);
    int opened = 0;
    bool takes = false;
    // The handler reads the flag at the time of each drop, so one button can be tested refusing
    // first and taking afterwards.
    button.setDropHandler([&](const QMimeData &) {
        if (takes)
            ++opened;
        return takes;
    });
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(QStringLiteral("/tmp/x.png")) });
    QDragEnterEvent enter(QPoint(30, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.isDropTargeted());
    QDropEvent refused(QPointF(30, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&button, &refused);
    // The handler's false has to reach the event, so that the source of the drag learns that
    // nothing was taken.
    EXPECT_FALSE(refused.isAccepted());
    takes = true;
    // The second drop gets an enter event of its own, as a new drag would.
    QCoreApplication::sendEvent(&button, &enter);
    QDropEvent taken(QPointF(30, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&button, &taken);
    EXPECT_TRUE(taken.isAccepted());
    // Two drops, one opening: the refused one must not have counted.
    EXPECT_EQ(opened, 1);
}

} // namespace
} // namespace fq
