/*
 * Applies, copies and undoes develop settings on real sidecar files in a temporary folder, and
 * checks both what the sidecars then hold and what was reported on the way. The fixture puts
 * recorders in the process-wide hooks for the log, the undo transactions, the operations log and
 * the cache, and takes them out again after each test. A batch applied outside a transaction
 * completes through the main queue, so those tests pump it before they look; writes made directly
 * or inside a transaction are checked at once. Where a sidecar is read back through the manager
 * after a write, its memo is dropped first, so the values come from the file.
 */
#include "develop/DevelopClipboard.h"
#include "commands/BrowserUndo.h"
#include "develop/DevelopHooks.h"
#include "develop/DevelopLog.h"
#include "develop/DevelopSettingsXMP.h"
#include "develop/EditHistoryStore.h"
#include "platform/paths/AppPaths.h"
#include "xmp/SidecarUndoHook.h"
#include "xmp/XMPOperationsLog.h"
#include "xmp/XMPRatingService.h"
#include "xmp/XMPSidecarManager.h"
#include "xmp/XMPWriteGuard.h"

#include "support/MainQueuePump.h"
#include "support/SidecarLockRace.h"
#include "support/TestEnvironment.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

using namespace fq;
using RawDevelopClipboard::Payload;

namespace {

// Stands in for a real undo transaction and only notes what it is told. Both calls take the mutex,
// so they may come from a thread other than the test's.
class RecordingTransaction : public SidecarUndoTransaction
{
public:
    explicit RecordingTransaction(QString name)
        : actionName(std::move(name))
    { }
    // Paths are kept in call order and repeats are not merged, so a test can compare the whole
    // list.
    void recordBefore(const QString &imagePath) override
    {
        const std::lock_guard lock(mutex);
        images.append(imagePath);
    }
    void finish() override
    {
        const std::lock_guard lock(mutex);
        ++finished;
    }
    std::mutex mutex;
    QString actionName;
    QStringList images;
    // A count, not a flag, so that a transaction finished twice would show.
    int finished = 0;
};

struct LoggedOperation {
    QString operation, fileName, details;
};

// The callbacks installed here capture the fixture, so none of them may stay in its hook once the
// fixture is gone.
class DevelopClipboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        setDevelopLogSinkForTesting([this](const QString &line) {
            const std::lock_guard lock(m_mutex);
            m_lines.append(line);
        });
        // The fixture keeps a share of every transaction it hands out, so a test can still inspect
        // one after the code under test has let go of it.
        SidecarUndoHook::setTransactionFactory([this](const QString &name) {
            auto transaction = std::make_shared<RecordingTransaction>(name);
            const std::lock_guard lock(m_mutex);
            m_transactions.push_back(transaction);
            return transaction;
        });
        XMPOperationsLog::sink.set(
            [this](const QString &op, const QString &file, const QString &details) {
                const std::lock_guard lock(m_mutex);
                m_operations.push_back({ op, file, details });
            });
        // Takes no lock, unlike the other recorders: this list is touched on the main thread
        // alone.
        DevelopCacheHooks::invalidateCache.set(
            [this](const QString &image, const QString &) { m_invalidated.append(image); });
    }
    // Besides the hooks, the read-only roots are process-wide too; left set, they would carry over
    // into later tests.
    void TearDown() override
    {
        setDevelopLogSinkForTesting({});
        SidecarUndoHook::setTransactionFactory({});
        XMPOperationsLog::sink.resetForTesting();
        DevelopCacheHooks::invalidateCache.resetForTesting();
        XMPWriteGuard::setReadOnlyRoots({});
    }

    // Creates the missing parent folders and a file that no decoder would accept, since only its
    // path and the sidecar beside it matter. It returns a value, which rules out the ASSERT
    // macros, hence the EXPECT on opening.
    QString image(const QString &relative)
    {
        const QString path = m_dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not really an image");
        return path;
    }

    // A failed ASSERT in here marks the test as failed but returns only from this helper; the
    // calling test runs on.
    static void writeText(const QString &path, const QByteArray &text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QTemporaryDir m_dir;
    // Guards the lines, transactions and operations below, which the hooks append to.
    std::mutex m_mutex;
    QStringList m_lines;
    std::vector<std::shared_ptr<RecordingTransaction>> m_transactions;
    std::vector<LoggedOperation> m_operations;
    QStringList m_invalidated; // main thread
};

// A neutral record with two values and a LUT changed. The LUT's name is left empty on purpose:
// reading the record back must yield "Film Look", taken from the file name in the path.
Payload warmPayload()
{
    Payload p = Payload::neutral();
    p.values[RawDevelopClipboard::Temperature] = 25;
    p.values[RawDevelopClipboard::Exposure] = 0.5;
    p.lutPath = QStringLiteral("/luts/Film Look.cube");
    p.lutName = QString();
    return p;
}

} // namespace

// The selection is mentioned only from two images up, and the dash only when there is a name to
// put before it.
TEST_F(DevelopClipboardTest, DetailsAndActionNames)
{
    using namespace RawDevelopClipboard;
    EXPECT_EQ(operationDetails(QStringLiteral("Warm"), 1), QStringLiteral("Warm"));
    EXPECT_EQ(operationDetails(QStringLiteral("Warm"), 4), QStringLiteral("Warm — selection of 4"));
    EXPECT_EQ(operationDetails(QString(), 4), QStringLiteral("selection of 4"));
    EXPECT_EQ(operationDetails(QString(), 1), QString());
    // A preset's name is the user's text: a "%2" in it is not a placeholder.
    EXPECT_EQ(operationDetails(QStringLiteral("50%2 off"), 4),
        QStringLiteral("50%2 off — selection of 4"));
    EXPECT_EQ(undoActionName(QStringLiteral("APPLY_PRESET")), QStringLiteral("Apply Preset"));
    EXPECT_EQ(
        undoActionName(QStringLiteral("PASTE_DEVELOP")), QStringLiteral("Paste RAW Settings"));
    // An unknown operation gets the general name instead of an empty one.
    EXPECT_EQ(undoActionName(QStringLiteral("whatever")), QStringLiteral("Apply Develop Settings"));
}

// With no images there is nothing to undo or report, so neither a transaction is opened nor a
// closing log line written.
TEST_F(DevelopClipboardTest, EmptyListDoesNothing)
{
    RawDevelopClipboard::applyPayload(warmPayload(), {}, QStringLiteral("PASTE_DEVELOP"));
    EXPECT_TRUE(m_transactions.empty());
    EXPECT_TRUE(m_lines.isEmpty());
}

// Three images go in and the middle one cannot be written: the batch must carry on past it and
// still end as a single undo step.
TEST_F(DevelopClipboardTest, PasteIsOneUndoStepAndSkipsAReadOnlyImage)
{
    const QString first = image(QStringLiteral("a/one.jpg"));
    const QString second = image(QStringLiteral("shared/two.jpg"));
    const QString third = image(QStringLiteral("a/three.jpg"));
    XMPWriteGuard::setReadOnlyRoots({ m_dir.filePath(QStringLiteral("shared")) });

    RawDevelopClipboard::applyPayload(
        warmPayload(), { first, second, third }, QStringLiteral("PASTE_DEVELOP"));
    // Waits for the finished transaction and for both cache invalidations, as either may come
    // last. Two is the full number here, because the refused image causes none.
    ASSERT_TRUE(test::pumpMainQueueUntil([&] {
        const std::lock_guard lock(m_mutex);
        return !m_transactions.empty() && m_transactions[0]->finished == 1
            && m_invalidated.size() == 2;
    }));
    ASSERT_EQ(m_transactions.size(), 1u);
    EXPECT_EQ(m_transactions[0]->actionName, QStringLiteral("Paste RAW Settings"));
    // The refused image is listed too: its earlier state is recorded whether or not the write then
    // succeeds.
    EXPECT_EQ(m_transactions[0]->images, (QStringList { first, second, third }));
    EXPECT_EQ(m_invalidated, (QStringList { first, third }));

    const std::lock_guard lock(m_mutex);
    // Only successful writes are logged as operations, yet their details give the size of the
    // whole selection, 3.
    ASSERT_EQ(m_operations.size(), 2u);
    EXPECT_EQ(m_operations[0].operation, QStringLiteral("PASTE_DEVELOP"));
    EXPECT_EQ(m_operations[0].fileName, QStringLiteral("one.jpg"));
    EXPECT_EQ(m_operations[0].details, QStringLiteral("selection of 3"));
    EXPECT_EQ(
        m_lines.filter(QStringLiteral("⚠️ RAW settings apply failed for two.jpg: ")).size(), 1);
    // The closing line also counts the images asked for, not those written.
    EXPECT_EQ(m_lines.last(), QStringLiteral("📋 RAW settings applied to 3 file(s)"));

    // Without this the read could be answered from memory and would say nothing about the file.
    XMPSidecarManager::invalidateMemo(first);
    const Payload stored = RawEditHistory::currentPayload(first);
    EXPECT_EQ(stored.values[RawDevelopClipboard::Temperature], 25.0);
    EXPECT_EQ(stored.values[RawDevelopClipboard::Exposure], 0.5);
    EXPECT_EQ(stored.lutName, QStringLiteral("Film Look"));
    // The refusal must not leave a new sidecar in the read-only folder.
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("shared/two.xmp"))));
}

// With a transaction already current, the apply does its work before it returns, so everything
// here is checked without pumping the main queue.
TEST_F(DevelopClipboardTest, InsideATransactionTheApplyJoinsItAtOnce)
{
    const QString one = image(QStringLiteral("x.jpg"));
    auto outer = std::make_shared<RecordingTransaction>(QStringLiteral("Outer"));
    SidecarUndoHook::withTransaction(outer, [&] {
        RawDevelopClipboard::applyPayload(
            warmPayload(), { one }, QStringLiteral("APPLY_PRESET"), QStringLiteral("Warm"));
        // Joining must not replace or clear the caller's transaction; only leaving withTransaction
        // does that, as the check after it shows.
        EXPECT_EQ(SidecarUndoHook::currentTransaction(), outer);
    });
    EXPECT_FALSE(SidecarUndoHook::currentTransaction());
    EXPECT_TRUE(m_transactions.empty()); // no transaction of its own
    EXPECT_EQ(outer->images, QStringList { one });
    EXPECT_EQ(outer->finished, 0); // the caller's transaction decides
    ASSERT_EQ(m_operations.size(), 1u);
    EXPECT_EQ(m_operations[0].details, QStringLiteral("Warm"));
}

// The sidecar mixes fields the record covers (crop, color wheels) with ones it does not (split
// toning, sharpness, rating). A neutral record must clear the first kind and leave the second as
// it was.
TEST_F(DevelopClipboardTest, NeutralApplyClearsRecordFieldsAndKeepsTheRest)
{
    const QString one = image(QStringLiteral("crop.jpg"));
    writeText(m_dir.filePath(QStringLiteral("crop.xmp")),
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" xmlns:xmp="http://ns.adobe.com/xap/1.0/"
 xmp:Rating="4" crs:HasSettings="True" crs:HasCrop="True" crs:CropLeft="0.100000" crs:CropTop="0.100000"
 crs:CropRight="0.900000" crs:CropBottom="0.900000" crs:FQColorWheels="0.1,0,0,0,0,0,0,0,0,0,0,0,1,1,1,1"
 crs:SplitToningShadowHue="200" crs:Sharpness="40"/>
</rdf:RDF></x:xmpmeta>)");
    RawDevelopClipboard::writePayload(
        { one }, Payload::neutral(), QStringLiteral("APPLY_DEVELOP"), QString());
    XMPSidecarManager::invalidateMemo(one);
    XMPSidecarManager manager;
    const auto metadata = manager.readMetadata(one);
    ASSERT_TRUE(metadata && metadata->cameraRawSettings);
    const CameraRawSettings &s = *metadata->cameraRawSettings;
    EXPECT_FALSE(s.hasCrop);
    // Unset, not 0: a cleared crop edge has no value at all.
    EXPECT_FALSE(s.cropLeft);
    EXPECT_FALSE(s.fqColorWheels);
    QFile sidecar(m_dir.filePath(QStringLiteral("crop.xmp")));
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    const QByteArray text = sidecar.readAll();
    // Looks at the raw text, to see that these attributes keep their exact spelling and that the
    // cleared ones are gone, not written with neutral values.
    EXPECT_TRUE(text.contains(R"(crs:SplitToningShadowHue="200")"));
    EXPECT_TRUE(text.contains(R"(crs:Sharpness="40")"));
    EXPECT_FALSE(text.contains("CropLeft"));
    EXPECT_FALSE(text.contains("FQColorWheels"));
    ASSERT_TRUE(metadata->basic);
    EXPECT_EQ(metadata->basic->rating, 4);
    // The sidecar had no modification date before, so this one was added by the write.
    EXPECT_TRUE(metadata->basic->modifyDate);
}

// The image has no sidecar, so what is copied is the neutral record. The two are compared by their
// JSON, which covers the encoded fields in one check.
TEST_F(DevelopClipboardTest, CopyTakesTheSidecarSettings)
{
    const QString one = image(QStringLiteral("c.jpg"));
    RawDevelopClipboard::copy(one);
    ASSERT_TRUE(RawDevelopClipboard::current());
    EXPECT_EQ(*RawDevelopClipboard::current()->encodedJSON(), *Payload::neutral().encodedJSON());
    EXPECT_EQ(m_lines.last(), QStringLiteral("📋 RAW settings copied from c.jpg"));
    // The clipboard is shared by the whole process; emptied here, it cannot leak into the next
    // test.
    RawDevelopClipboard::current().reset();
}

// Sets fields of many kinds away from neutral, writes them once and reads them back, so a field
// lost or altered in the sidecar text shows up as a difference.
TEST_F(DevelopClipboardTest, FullRecordSurvivesTheSidecarText)
{
    const QString one = image(QStringLiteral("full.jpg"));
    Payload p = Payload::neutral();
    // Contrast and shadows are stored as whole numbers in the sidecar text.
    p.values = { 1.25, 10, -5, 20, -30, -40, 15, 5, -20, 12, -8, 30 };
    p.profileName = QStringLiteral("Display P3");
    p.preserveHighlights = false;
    p.printSimulation = true;
    p.denoise = true;
    p.lutPath = QStringLiteral("/luts/Teal.cube");
    p.lutDomain = 3;
    p.lutEnabled = false;
    p.ofxPlugin = QStringLiteral("com.example.glow");
    // Contains =, ; and %, characters that an encoding or placeholder step could change.
    p.ofxParams = QStringLiteral("amount=1.5;mode=%312");
    p.ofxEnabled = false;
    p.toneCurve = { 0, 0.1f, 0.5f, 0.6f, 1, 0.9f };
    p.straighten = -1.5f;
    // These fractions are exact in binary, so a difference after the round trip would not come
    // from the literals themselves.
    p.crop = { 0.125f, 0.25f, 0.75f, 0.875f };
    p.colorWheels = { 0.1, 0, 0, -0.2, 0, 0.3, 0, 0, 0, 0, 0.5, 0, 1, 1, 1.5, 1, 0.12, 0.22, 0.3 };
    p.hslCurves = { 0, 0, 2, 0, 0.5, 1, 0.625, 0, 0, 0 };
    p.hslEnabled = false;
    RawDevelopClipboard::writePayload({ one }, p, QStringLiteral("APPLY_DEVELOP"), QString());
    XMPSidecarManager::invalidateMemo(one);
    // The expected side goes through sidecarNormalized because the text cannot hold every value as
    // given. Comparing the JSON as std::string makes a failure print both records in full.
    const Payload back = RawEditHistory::currentPayload(one);
    EXPECT_EQ(
        back.encodedJSON()->toStdString(), p.sidecarNormalized().encodedJSON()->toStdString());
    EXPECT_EQ(back.lutName, QStringLiteral("Teal"));
}

// Settings copied from another application's sidecar reach the target as that sidecar holds
// them: its tone values beyond the record's, presence and a custom white balance, and nothing the
// source did not set (no brightness of 50, no texture of 0).
TEST_F(DevelopClipboardTest, APasteCarriesTheCopiedSidecarsBasicControlsExactly)
{
    const QString source = image(QStringLiteral("other/DSC_1.jpg"));
    writeText(m_dir.filePath(QStringLiteral("other/DSC_1.xmp")),
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"
 crs:Version="15.0" crs:ProcessVersion="11.0" crs:WhiteBalance="Custom" crs:Temperature="5200" crs:Tint="+8"
 crs:Exposure2012="+0.50" crs:Contrast2012="+12" crs:Highlights2012="-40" crs:Shadows2012="+25"
 crs:Whites2012="+5" crs:Blacks2012="-7" crs:Texture="+15" crs:Clarity2012="+10" crs:Dehaze="+5"
 crs:Vibrance="+20" crs:Saturation="-3" crs:HasSettings="True"/>
</rdf:RDF></x:xmpmeta>)");
    // One target has no sidecar and the other has conflicting values (texture -30, highlights +60,
    // white balance As Shot). Both must end up with the source's.
    const QString bare = image(QStringLiteral("target/bare.jpg"));
    const QString edited = image(QStringLiteral("target/edited.jpg"));
    writeText(m_dir.filePath(QStringLiteral("target/edited.xmp")),
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" xmlns:xmp="http://ns.adobe.com/xap/1.0/"
 xmp:Rating="2" crs:WhiteBalance="As Shot" crs:Texture="-30" crs:Highlights2012="+60" crs:HasSettings="True"/>
</rdf:RDF></x:xmpmeta>)");

    // A copy holds two things: the record, and the source's camera raw settings as its sidecar had
    // them. The second is passed along separately below; it carries controls such as texture and
    // whites to the targets.
    RawDevelopClipboard::copy(source);
    const std::optional<CameraRawSettings> copied = RawDevelopClipboard::copiedSettings();
    ASSERT_TRUE(copied);
    RawDevelopClipboard::writePayload(
        { bare, edited }, *RawDevelopClipboard::current(), QStringLiteral("PASTE_DEVELOP"), QString(), copied);

    for (const QString &target : { bare, edited }) {
        SCOPED_TRACE(target.toStdString());
        XMPSidecarManager::invalidateMemo(target);
        const auto metadata = XMPSidecarManager().readMetadata(target);
        ASSERT_TRUE(metadata && metadata->cameraRawSettings);
        const CameraRawSettings &s = *metadata->cameraRawSettings;
        EXPECT_EQ(s.whiteBalance, QStringLiteral("Custom"));
        EXPECT_EQ(s.temperature, 5200);
        EXPECT_EQ(s.tint, 8);
        EXPECT_EQ(s.exposure2012, 0.5);
        EXPECT_EQ(s.highlights2012, -40);
        EXPECT_EQ(s.whites2012, 5);
        EXPECT_EQ(s.blacks2012, -7);
        EXPECT_EQ(s.texture, 15);
        EXPECT_EQ(s.clarity2012, 10);
        EXPECT_EQ(s.dehaze, 5);
        EXPECT_EQ(s.vibrance, 20);
        EXPECT_EQ(s.saturation, -3);
        // completeBaseName drops only the last suffix, which gives the name of the sidecar beside
        // the image.
        QFile sidecar(QFileInfo(target).dir().filePath(QFileInfo(target).completeBaseName() + QStringLiteral(".xmp")));
        ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
        // The source sets no brightness, so none may appear, not even for the target without a
        // sidecar, where a plain record would bring in 50.
        EXPECT_FALSE(sidecar.readAll().contains("Brightness"));
    }
    // The target's own values outside the basic controls stay.
    XMPSidecarManager::invalidateMemo(edited);
    const auto kept = XMPSidecarManager().readMetadata(edited);
    ASSERT_TRUE(kept && kept->basic);
    EXPECT_EQ(kept->basic->rating, 2);

    // Another record on the clipboard: the copied sidecar no longer goes with it.
    RawDevelopClipboard::current() = Payload::neutral();
    EXPECT_FALSE(RawDevelopClipboard::copiedSettings());
    RawDevelopClipboard::current().reset();
}

// A record applied to an image without develop settings starts from a new settings record: its
// initial values, the record's own, and no other tone value.
TEST_F(DevelopClipboardTest, AnImageWithoutSettingsGetsTheInitialValues)
{
    const QString bare = image(QStringLiteral("plain.jpg"));
    // No copied settings are passed, so the initial values come into play, unlike in the paste
    // above.
    RawDevelopClipboard::writePayload({ bare }, warmPayload(), QStringLiteral("APPLY_PRESET"), QString());
    QFile sidecar(m_dir.filePath(QStringLiteral("plain.xmp")));
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly));
    const QByteArray text = sidecar.readAll();
    // Searches the text because the question is whether an attribute is present: a written 0 and a
    // missing one differ here.
    for (const char *initial : { "crs:Brightness=\"50\"", "crs:Texture=\"0\"", "crs:Clarity2012=\"0\"", "crs:Dehaze=\"0\"" })
        EXPECT_TRUE(text.contains(initial)) << initial;
    // crs:Temperature is absent although the record's own Temperature is 25: that value does not
    // go into this attribute.
    for (const char *absent : { "Highlights2012", "Whites2012", "crs:Temperature" })
        EXPECT_FALSE(text.contains(absent)) << absent;
    EXPECT_TRUE(text.contains("Exposure2012"));
}

// The paste reads each sidecar under its lock: a label set while it waits is kept.
TEST_F(DevelopClipboardTest, ALabelSetWhileThePasteWaitsIsKept)
{
    const QString target = image(QStringLiteral("race/IMG_1.jpg"));
    const QString sidecar = m_dir.filePath(QStringLiteral("race/IMG_1.xmp"));
    // This first write makes sure that a sidecar exists for both writers to contend over.
    RawDevelopClipboard::writePayload({ target }, Payload::neutral(), QStringLiteral("PASTE_DEVELOP"), QString());
    ASSERT_TRUE(QFile::exists(sidecar));
    // The first callable is the paste that has to wait, the second the label change made
    // meanwhile. Had the paste read the sidecar before waiting, it would write back a state
    // without the label.
    test::editWhileWriterWaits(
        sidecar, [&] { RawDevelopClipboard::writePayload({ target }, warmPayload(), QStringLiteral("PASTE_DEVELOP"), QString()); },
        [&] { ASSERT_TRUE(XMPRatingService().setColorLabel(QStringLiteral("Green"), target)); });
    XMPSidecarManager::invalidateMemo(target);
    const auto metadata = XMPSidecarManager().readMetadata(target);
    ASSERT_TRUE(metadata && metadata->basic && metadata->cameraRawSettings);
    EXPECT_EQ(metadata->basic->label, QStringLiteral("Green")) << "the paste wrote its stale label back";
    // The paste must take effect as well; keeping the label by dropping the paste would not do.
    EXPECT_EQ(metadata->cameraRawSettings->exposure2012, 0.5);
    // The condition never holds, so this just runs the main queue for 20 ms, giving work posted by
    // the writes a chance to finish while the fixture still exists.
    test::pumpMainQueueUntil([] { return false; }, std::chrono::milliseconds(20));
}

// Uses the real undo stack in place of the recorders. One image has a sidecar and the other none,
// so a single undo has to restore one file and delete the other.
TEST_F(DevelopClipboardTest, BrowserUndoTakesTheBatchBackInOneStep)
{
    QTemporaryDir appRoot;
    AppPaths::setRootForTesting(appRoot.path());
    // Takes out the fixture's recording factory before install, so that the batch reaches the real
    // undo stack.
    SidecarUndoHook::setTransactionFactory({});
    BrowserUndo &undo = BrowserUndo::shared();
    undo.install();
    // The stack is shared by the process and may already hold steps, so the test counts from here.
    const qsizetype stepsBefore = undo.undoSteps().size();

    const QString first = image(QStringLiteral("u/one.jpg"));
    const QString second = image(QStringLiteral("u/two.jpg"));
    const QByteArray original =
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="2"/>
</rdf:RDF></x:xmpmeta>)";
    writeText(m_dir.filePath(QStringLiteral("u/one.xmp")), original);

    RawDevelopClipboard::applyPayload(
        warmPayload(), { first, second }, QStringLiteral("PASTE_DEVELOP"));
    // The step appears only once the batch has finished, which needs the main queue to run.
    ASSERT_TRUE(
        test::pumpMainQueueUntil([&] { return undo.undoSteps().size() == stepsBefore + 1; }));
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Paste RAW Settings"));
    QSet<QString> images;
    for (const auto &record : undo.undoSteps().last().files)
        images.insert(record.imagePath);
    EXPECT_EQ(images, (QSet<QString> { first, second }));
    // Shows that the paste did create this sidecar; without it, its absence after the undo would
    // prove nothing.
    EXPECT_TRUE(QFileInfo::exists(m_dir.filePath(QStringLiteral("u/two.xmp"))));

    ASSERT_TRUE(undo.undo());
    QFile restored(m_dir.filePath(QStringLiteral("u/one.xmp")));
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    // Compared byte for byte: undo brings back the file itself, not a rewritten equivalent.
    EXPECT_EQ(restored.readAll(), original);
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("u/two.xmp"))));

    SidecarUndoHook::setTransactionFactory({});
    // TearDown does not clear this hook, so it has to be done here.
    SidecarUndoHook::setFallbackRecorder({});
    // Must come before the function ends, when appRoot deletes the folder that the root still
    // points to.
    AppPaths::setRootForTesting(test::testHomePath());
}
