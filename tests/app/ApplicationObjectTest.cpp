// What the application object sets up besides its windows: the folder chooser of renewed access
// requests, plain-text messages, and the inspector's log of XMP operations.
#include "RecordingServices.h"
#include "app/AccessPromptDialog.h"
#include "app/FenquillApp.h"
#include "app/PlainMessage.h"
#include "cache/VectorDocumentRenderer.h"
#include "inspector/XMPOperationsLogger.h"
#include "support/MainQueuePump.h"
#include "xmp/XMPOperationsLog.h"

#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <gtest/gtest.h>

namespace {

using fq::TWSecurityScope;

// Builds the dialog directly and never shows it, so no event loop or application object is
// involved; its options and child labels are read straight from the widget tree.
TEST(AccessPrompt, ChoosesOneFolderAndShowsTheMessageAsPlainText)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    TWSecurityScope::AccessPrompt prompt;
    prompt.directory = folder.path();
    // The name carries markup on purpose: a label left on Qt's automatic format detection would
    // take this text for rich text and hide the tags.
    prompt.message = QStringLiteral("Fenquill needs your permission to open “<b>x</b>” again. ");
    prompt.prompt = QStringLiteral("Grant Access");

    const auto dialog = fq::makeAccessPromptDialog(nullptr, prompt);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
    // Read-only: the chooser offers no new folder.
    EXPECT_TRUE(dialog->testOption(QFileDialog::ReadOnly));
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Grant Access");
    EXPECT_EQ(dialog->directory().absolutePath(), folder.path());

    const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
    // The dialog has labels of its own, so the message is found by its exact text; an escaped or
    // shortened message would not match.
    const auto message = std::find_if(labels.begin(), labels.end(),
        [&](QLabel *label) { return label->text() == prompt.message; });
    // Fatal, because the next line dereferences the iterator.
    ASSERT_NE(message, labels.end());
    EXPECT_EQ((*message)->textFormat(), Qt::PlainText);
}

TEST(AccessPrompt, TheApplicationRegistersTheChooserForRequestAccess)
{
    auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    TWSecurityScope::shared().resetForTesting();
    {
        // The inner block destroys the application object before the shared scope is reset again
        // below.
        fq::FenquillApp app(*application, std::make_unique<fq::test::RecordingServices>());

        // The chooser comes up modally; the test picks the folder and confirms.
        bool shown = false;
        // Queued before requestAccess, which blocks in the dialog's own event loop; that loop then
        // runs this callback. It fires once: if no file dialog is the active modal widget by then,
        // it returns and shown stays false.
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            shown = true;
            dialog->selectFile(folder.path());
            // QFileDialog declares accept() protected, while QDialog has it public; the call is
            // virtual, so the file dialog's version still runs.
            static_cast<QDialog *>(dialog)->accept();
        });
        const auto chosen = TWSecurityScope::requestAccess(folder.path());
        EXPECT_TRUE(shown);
        ASSERT_TRUE(chosen.has_value());
        // Both sides are resolved to canonical paths, since a temporary folder may be reached
        // through a symbolic link and the two spellings could differ.
        EXPECT_EQ(QDir(*chosen).canonicalPath(), QDir(folder.path()).canonicalPath());
        TWSecurityScope::shared().stopAccessing(*chosen);
    }
    TWSecurityScope::shared().resetForTesting();
}

} // namespace

namespace {

TEST(PlainMessage, EveryTextOfTheMessageIsPlain)
{
    // A folder name or a server's answer that looks like markup stays as written.
    const auto box = fq::makePlainMessageBox(
        nullptr, QStringLiteral("<i>Sharing</i>"), QStringLiteral("<b>Trip</b> & <a href=x>y</a>"));
    // Counts the labels really checked. Without it the test would pass when the box had no text
    // labels at all; the expected 2 are the two strings passed in, and labels without text are
    // skipped.
    int plain = 0;
    for (QLabel *label : box->findChildren<QLabel *>()) {
        if (label->text().isEmpty())
            continue;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        ++plain;
    }
    EXPECT_EQ(plain, 2);
}

} // namespace

namespace {

TEST(ApplicationObject, RoutesTheXMPOperationsLogToTheInspector)
{
    auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    fq::XMPOperationsLog::sink.resetForTesting();
    // Emptied first, because the wait below ends as soon as the log has any entry: one left by an
    // earlier test would satisfy it at once.
    fq::XMPOperationsLogger::shared().clear();
    {
        fq::FenquillApp app(*application, std::make_unique<fq::test::RecordingServices>());
        fq::XMPOperationsLog::log(
            QStringLiteral("SET_RATING"), QStringLiteral("IMG_1.jpg"), QStringLiteral("5"));
        // The entry may arrive on a later turn of the main queue, so the test pumps it. Fatal on
        // timeout, as last() needs a list that is not empty.
        ASSERT_TRUE(fq::test::pumpMainQueueUntil(
            [] { return !fq::XMPOperationsLogger::shared().operations().isEmpty(); }));
        const fq::XMPOperation &entry = fq::XMPOperationsLogger::shared().operations().last();
        EXPECT_EQ(entry.operation, "SET_RATING");
        EXPECT_EQ(entry.fileName, "IMG_1.jpg");
        EXPECT_EQ(entry.details, "5");
    }
    // The logger is shared by the whole process and outlives the application object, so the entry
    // is removed for later tests.
    fq::XMPOperationsLogger::shared().clear();
}

TEST(ApplicationObject, AVectorDocumentAlertIsShownAsAPlainMessage)
{
    auto *application = qobject_cast<QApplication *>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    fq::VectorDocumentAlert::present.resetForTesting();
    {
        fq::FenquillApp app(*application, std::make_unique<fq::test::RecordingServices>());
        QString shown;
        Qt::TextFormat format = Qt::AutoText;
        // Repeats every 10 ms, so it finds the box whether it opens inside the call below or on a
        // later turn. Declared after shown and format, it is destroyed before the variables its
        // callback writes to.
        QTimer closer;
        closer.setInterval(10);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                shown = box->text();
                format = box->textFormat();
                // Comes last, after the text and format were copied: closing the box ends its
                // modal loop, and the box may not outlive that.
                box->done(QMessageBox::Ok);
            }
        });
        closer.start();
        EXPECT_TRUE(fq::alertIfVectorDocument(QStringLiteral("/x/<b>Drawing.svg")));
        EXPECT_TRUE(fq::test::pumpMainQueueUntil([&] { return !shown.isEmpty(); }));
        // From "/x/<b>Drawing.svg" the folder "/x/" is dropped and the unclosed "<b>" stays as
        // written.
        EXPECT_EQ(shown, QStringLiteral("<b>Drawing.svg is a vector document"));
        EXPECT_EQ(format, Qt::PlainText);
    }
    fq::VectorDocumentAlert::present.resetForTesting();
}

} // namespace
