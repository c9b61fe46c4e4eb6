// Paste Special: the merge per family, the remembered families and one undo step per paste.
#include "commands/BrowserUndo.h"
#include "commands/PasteSpecial.h"

#include "platform/defaults/Defaults.h"
#include "utils/LogCapture.h"
#include "xmp/SidecarUndoHook.h"
#include "xmp/XMPWriter.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtGui/QUndoStack>

namespace fq {
namespace {

using PasteFamily = PasteSpecialFamily;
using RawDevelopClipboard::Payload;

// Fills fields from several families at once, so a merge that carries too much or too little can
// be seen against a neutral target.
Payload copiedRecord()
{
    Payload p = Payload::neutral();
    p.values.assign(12, 0.5);
    p.profileName = QStringLiteral("Vivid");
    p.denoise = true;
    p.colorWheels = { 1, 2, 3 };
    p.hslCurves = { 4, 5 };
    p.toneCurve = { 0, 0.1f, 1, 0.9f };
    p.printSimulation = true;
    p.cmykSimulation = true;
    p.lutName = QStringLiteral("Teal");
    p.straighten = 3;
    p.crop.left = 0.1;
    p.crop.top = 0.2;
    return p;
}

TEST(PasteSpecialTest, EachFamilyCarriesExactlyItsFields)
{
    const Payload copied = copiedRecord();
    Payload current = Payload::neutral();
    // Differs from the copied 3, so the crop merge below shows whose angle is kept.
    current.straighten = -2;

    Payload merged = pastespecial::mergedPayload(copied, current, { PasteFamily::crop });
    EXPECT_EQ(merged.crop.left, 0.1f);
    EXPECT_EQ(merged.crop.top, 0.2f);
    EXPECT_EQ(merged.straighten, -2) << "straighten stays as the target had it";
    EXPECT_EQ(merged.values, current.values);

    // Family and field names cross here: the filmSimulation family carries the printSimulation
    // field, and the printSimulation family carries cmykSimulation. Matching them by name would
    // paste the wrong one.
    merged = pastespecial::mergedPayload(copied, current, { PasteFamily::filmSimulation });
    EXPECT_TRUE(merged.printSimulation);
    EXPECT_FALSE(merged.cmykSimulation);
    merged = pastespecial::mergedPayload(copied, current, { PasteFamily::printSimulation });
    EXPECT_FALSE(merged.printSimulation);
    EXPECT_TRUE(merged.cmykSimulation);

    // The basic family takes the denoise flag, colour wheels, HSL curves and profile name along,
    // and leaves the tone curve and the LUT to their own families.
    merged = pastespecial::mergedPayload(copied, current, { PasteFamily::basic });
    EXPECT_TRUE(merged.denoise);
    EXPECT_EQ(merged.colorWheels, copied.colorWheels);
    EXPECT_EQ(merged.hslCurves, copied.hslCurves);
    EXPECT_EQ(merged.profileName, copied.profileName);
    EXPECT_EQ(merged.toneCurve, current.toneCurve);
    EXPECT_FALSE(merged.lutName);

    const QSet<PasteFamily> all(pastespecial::allFamilies().begin(), pastespecial::allFamilies().end());
    // Comparing the encoded JSON checks the whole record at once, so an encoded field that belongs
    // to no family fails here if the two records differ in it.
    EXPECT_EQ(pastespecial::mergedPayload(copied, current, all).encodedJSON(), copied.encodedJSON())
        << "the eight families cover every field";
    EXPECT_EQ(pastespecial::mergedPayload(copied, current, {}).encodedJSON(), current.encodedJSON());
}

TEST(PasteSpecialTest, RemembersTheCheckedFamilies)
{
    Defaults::shared().remove(pastespecial::defaultsKey);
    EXPECT_EQ(pastespecial::rememberedFamilies().size(), 8);
    // "sepia" names no family and is dropped, while "lut" beside it is kept.
    Defaults::shared().setValue(pastespecial::defaultsKey, QStringList { "lut", "sepia" });
    EXPECT_EQ(pastespecial::rememberedFamilies(), QSet<PasteFamily> { PasteFamily::lut });
    // A stored empty choice stays empty; it must not be read as the missing key, which gives all
    // eight.
    pastespecial::rememberFamilies({});
    EXPECT_TRUE(pastespecial::rememberedFamilies().isEmpty());
    // A QSet has no order, so the stored list follows a fixed one: crop is named first here but
    // comes out after toneCurve.
    pastespecial::rememberFamilies({ PasteFamily::crop, PasteFamily::toneCurve });
    EXPECT_EQ(Defaults::shared().value(pastespecial::defaultsKey).toStringList(), (QStringList { "toneCurve", "crop" }));
    EXPECT_EQ(pastespecial::headerText(1), QStringLiteral("Paste the copied RAW settings onto 1 image:"));
    EXPECT_EQ(pastespecial::headerText(12), QStringLiteral("Paste the copied RAW settings onto 12 images:"));
    Defaults::shared().remove(pastespecial::defaultsKey);
}

// What the next launch reads back from the settings file, which writes a list of one as plain text
// and an empty list as no value.
TEST(PasteSpecialTest, RememberedFamiliesSurviveARestart)
{
    // Each restart moves the store to a copy in `dir`, which is deleted when the test ends, so
    // this path is put back on the last line.
    const QString store = Defaults::shared().fileName();
    QTemporaryDir dir;
    int launches = 0;
    // The process keeps what it parsed of a settings file: a copy is read afresh, as at a launch.
    const auto restart = [&] {
        // Pending changes have to be in the file before it is copied.
        Defaults::shared().sync();
        // A new name each time, because QFile::copy does not overwrite and an already parsed path
        // would not be read afresh.
        const QString copy = dir.filePath(QStringLiteral("launch%1.conf").arg(++launches));
        ASSERT_TRUE(QFile::copy(Defaults::shared().fileName(), copy));
        Defaults::setStoreForTesting(copy);
    };
    const QSet<PasteFamily> all(pastespecial::allFamilies().begin(), pastespecial::allFamilies().end());
    const struct {
        const char *name;
        QSet<PasteFamily> families;
    } cases[] = { { "none", {} }, { "one", { PasteFamily::lut } }, { "two", { PasteFamily::toneCurve, PasteFamily::crop } }, { "all", all } };
    for (const auto &each : cases) {
        pastespecial::rememberFamilies(each.families);
        restart();
        EXPECT_EQ(pastespecial::rememberedFamilies(), each.families) << each.name;
    }
    Defaults::shared().setValue(pastespecial::defaultsKey, 5);
    EXPECT_EQ(pastespecial::rememberedFamilies(), all) << "a value that is no list of texts";
    Defaults::shared().remove(pastespecial::defaultsKey);
    restart();
    EXPECT_EQ(pastespecial::rememberedFamilies(), all) << "nothing stored";
    Defaults::setStoreForTesting(store);
}

TEST(PasteSpecialTest, OnePasteIsOneUndoStepAndOneLogLine)
{
    QTemporaryDir dir;
    QUndoStack stack;
    // The provider holds a reference to the local stack, so it has to be reset before the test
    // returns.
    BrowserUndo::shared().undoManagerProvider.set([&] { return &stack; });
    BrowserUndo::shared().install();
    QStringList targets;
    for (const char *name : { "a.jpg", "b.jpg", "c.jpg" }) {
        targets << dir.filePath(QString::fromLatin1(name));
        QFile(targets.last()).open(QIODevice::WriteOnly); // undo leaves alone a sidecar beside no photo
    }
    QStringList written;
    test::LogCapture log;
    // The third argument gives a target's current record, and the last one writes a merged record
    // to the images it applies to. Images are collected in `written`, so the test accepts one call
    // or several.
    pastespecial::pasteFamilies(
        targets, copiedRecord(), [](const QString &) { return Payload::neutral(); }, { PasteFamily::crop, PasteFamily::toneCurve },
        [&](const Payload &payload, const QStringList &images) {
            for (const QString &image : images) {
                // Must come before the sidecar is opened, because undo goes back to the state
                // before the write. No sidecar exists yet, which is why undo has to remove the
                // files.
                SidecarUndoHook::willModify(image);
                QFile sidecar(XMPWriter::sidecarURL(image));
                ASSERT_TRUE(sidecar.open(QIODevice::WriteOnly));
                sidecar.write(*payload.encodedJSON());
                written << image;
            }
        });
    EXPECT_EQ(written, targets);
    ASSERT_EQ(stack.count(), 1);
    EXPECT_EQ(stack.undoText(), QStringLiteral("Paste Settings"));
    EXPECT_TRUE(log.contains(QStringLiteral("📋 Paste Special: [toneCurve, crop] → 3 file(s)")));
    stack.undo();
    for (const QString &image : targets)
        EXPECT_FALSE(QFile::exists(XMPWriter::sidecarURL(image)));
    // The hook and BrowserUndo outlive this test; once cleared, they cannot reach the destroyed
    // stack from a later one.
    SidecarUndoHook::setTransactionFactory({});
    SidecarUndoHook::setFallbackRecorder({});
    BrowserUndo::shared().undoManagerProvider.set({});
}

} // namespace
} // namespace fq
