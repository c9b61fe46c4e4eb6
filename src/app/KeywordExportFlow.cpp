// The keyword export's alerts around the search module's plan and write loop; see
// KeywordExportFlow.h.
#include "app/KeywordExportFlow.h"

#include "browser/FolderManager.h"
#include "commands/FolderCommandScope.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FilePath.h"
#include "platform/ui/UiServices.h"
#include "search/SearchIndex.h"
#include "search/SearchKeywordExport.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

#include <algorithm>
#include <memory>

namespace fq {

namespace {

// Takes one export from the chosen photos to their sidecars, moving between the main thread and a
// background queue. exportRecognizedTags() reads the labels in the background, confirm() asks on
// the main thread, run() writes in the background behind a progress sheet, and report() shows the
// outcome. The scope made at the start is asked again after the confirmation and once more before
// writing, so an export that is no longer current writes nothing. The index travels by reference
// through the queued steps and must outlive them all.
QString tr(const char *text)
{
    return QCoreApplication::translate("KeywordExportFlow", text);
}

// Main thread, after the sheet is dismissed. The read-only and not-analyzed counts come from the
// plan, the outcome of the writing from the result; a single failure is enough to turn the alert
// into a warning.
void report(const SearchKeywordExport::Result &result, const SearchKeywordExport::Plan &plan)
{
    FolderManager::shared().refreshCurrentDirectory();
    const auto [message, details] = SearchKeywordExport::summary(result, plan.readOnly, plan.notAnalyzed);
    AlertRequest alert;
    alert.style = result.failures.isEmpty() ? AlertRequest::Style::Informational : AlertRequest::Style::Warning;
    alert.messageText = message;
    alert.informativeText = details;
    UiServices::shared().showAlert(alert, nullptr, [](AlertAnswer) { });
}

// The sheet is the main thread's: whichever thread lets go of it last, it is deleted there.
std::shared_ptr<ProgressSheet> mainThreadSheet(std::unique_ptr<ProgressSheet> sheet)
{
    // The queued blocks in run() hold copies of this pointer, so the last one may be released on
    // the background queue; the custom deleter then posts the deletion to the main thread.
    return std::shared_ptr<ProgressSheet>(sheet.release(), [](ProgressSheet *held) {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            delete held;
        else
            DispatchQueue::main().async([held] { delete held; });
    });
}

void run(const SearchKeywordExport::Plan &plan, std::shared_ptr<FolderCommandScope> scope, SearchIndex &index)
{
    const int total = int(plan.candidates.size());
    const std::shared_ptr<ProgressSheet> sheet
        = mainThreadSheet(UiServices::shared().presentProgress(tr("Writing keywords into the sidecars…"), total, nullptr));
    BufferedLogger::shared().log(QStringLiteral("🏷️ Export keyword: %1 foto, %2 etichette candidate")
                                     .arg(plan.candidates.size())
                                     .arg(plan.newKeywords));
    // The plan is captured by value: the caller's copy belongs to the confirmation's Choice, which
    // may be gone before this block runs.
    DispatchQueue::global(QoS::UserInitiated).async([plan, scope, sheet, &index] {
        // The browser may have moved on while the sheet came up: nothing is written then.
        const bool current = DispatchQueue::main().sync([&] { return scope->isCurrent(); });
        if (!current) {
            DispatchQueue::main().async([sheet] { sheet->dismiss(); });
            return;
        }
        const SearchKeywordExport::Result result
            = SearchKeywordExport::writeKeywords(plan, index, [sheet](int done, int all) {
                  // Progress is posted rather than waited for, so the write loop does not pause
                  // for the sheet.
                  DispatchQueue::main().async([sheet, done, all] { sheet->setProgress(done, all); });
              });
        DispatchQueue::main().async([result, plan, sheet] {
            sheet->dismiss();
            report(result, plan);
        });
    });
}

// The threshold and the plan it gives, while the confirmation is open.
struct Choice {
    double threshold = 0;
    SearchKeywordExport::Plan plan;
};

void confirm(const QStringList &paths, const QHash<QString, QList<SearchIndex::VisionTag>> &tags,
    std::shared_ptr<FolderCommandScope> scope, SearchIndex &index)
{
    // Shared by the pop-up handler, which changes it, and the answer handler, which reads it; both
    // run after this function may have returned.
    auto choice = std::make_shared<Choice>();
    choice->threshold = SearchKeywordExport::currentThreshold();
    choice->plan = SearchKeywordExport::plan(paths, tags, choice->threshold);
    const SearchKeywordExport::Plan &plan = choice->plan;
    AlertRequest alert;
    alert.style = AlertRequest::Style::Informational;
    // Nothing to write at the stored threshold. The first two messages need every photo to share
    // the one cause: of three photos, two not analyzed and one read-only match neither count, and
    // the general "0 new keywords" is shown. The list is not empty here, as exportRecognizedTags()
    // turns an empty one away.
    if (plan.candidates.isEmpty()) {
        if (plan.notAnalyzed == paths.size()) {
            alert.messageText = tr("These photos have not been analyzed yet");
            alert.informativeText = tr("The on-device analysis runs in the background, after the thumbnails have been "
                                       "made, and it stops while you are working. It can be turned off in Settings ▸ "
                                       "Search.");
        } else if (plan.readOnly == paths.size()) {
            alert.messageText = tr("These photos are in a read-only shared folder");
            alert.informativeText = tr("Ask the owner of the share for editing access.");
        } else {
            alert.messageText = tr("0 new keywords");
            alert.informativeText = tr("Every recognized tag above the chosen confidence is already in these sidecars. "
                                       "To remove a keyword, delete it in another photo application — Fenquill never "
                                       "takes one out.");
        }
        UiServices::shared().showAlert(alert, nullptr, [](AlertAnswer) { });
        return;
    }
    alert.messageText = tr("Add recognized tags as keywords?");
    alert.informativeText = tr("The tags go into the photo's XMP sidecar as keywords (dc:subject), where other photo "
                               "applications and the other copies of the app read them. Keywords that are already "
                               "there are left alone and nothing else in the sidecar changes.\n\nThis cannot be "
                               "undone from Fenquill: to remove a keyword afterwards, delete it in another photo "
                               "application.");
    alert.buttons = { tr("Add Keywords"), tr("Cancel") };
    const QList<double> &thresholds = SearchKeywordExport::thresholds();
    // The items follow the order of the thresholds list, because the handler below uses the
    // selected position as an index into it.
    for (const double value : thresholds)
        alert.popUpItems.append(SearchKeywordExport::thresholdTitle(value));
    alert.popUpIndex = SearchKeywordExport::thresholdIndex(choice->threshold);
    alert.popUpNote = SearchKeywordExport::summaryLine(plan);
    // The thresholds list is captured by reference and has to stay alive as long as the alert is
    // open.
    alert.popUpChanged = [choice, paths, tags, &thresholds](int selected) {
        // Clamping keeps the index in the list: a selection of -1, for instance, becomes the first
        // threshold.
        choice->threshold = thresholds[std::clamp(selected, 0, int(thresholds.size()) - 1)];
        // Threshold and plan change together, so what gets written is what the summary line last
        // showed.
        choice->plan = SearchKeywordExport::plan(paths, tags, choice->threshold);
        return SearchKeywordExport::summaryLine(choice->plan);
    };
    UiServices::shared().showAlert(alert, nullptr, [choice, scope, &index](AlertAnswer answer) {
        // Button 0 is "Add Keywords", the first in the list above. Any other answer leaves before
        // the threshold is stored, so a cancelled choice is not remembered.
        if (answer.button != 0)
            return;
        SearchKeywordExport::storeThreshold(choice->threshold);
        // A threshold that leaves nothing to write is kept, and nothing more happens.
        if (scope->isCurrent() && !choice->plan.candidates.isEmpty())
            run(choice->plan, scope, index);
    });
}

} // namespace

void exportRecognizedTags(const QStringList &imagePaths)
{
    exportRecognizedTags(imagePaths, SearchIndex::shared());
}

void exportRecognizedTags(const QStringList &imagePaths, SearchIndex &index)
{
    if (imagePaths.isEmpty()) {
        UiServices::shared().beep();
        return;
    }
    // Made before any background work, and the same object is passed along to the later checks, so
    // they refer to the moment the command was given.
    auto scope = std::make_shared<FolderCommandScope>(QStringLiteral("Export Recognized Tags to XMP"), imagePaths);
    if (!scope->isCurrent())
        return;
    QStringList paths;
    for (const QString &url : imagePaths)
        paths.append(path::standardized(url));
    // Only the label lookup runs in the background; confirm() shows an alert and so is posted back
    // to the main thread.
    DispatchQueue::global(QoS::UserInitiated).async([imagePaths, paths, scope, &index] {
        const auto tags = index.visionTagsByPath(paths);
        DispatchQueue::main().async([imagePaths, tags, scope, &index] { confirm(imagePaths, tags, scope, index); });
    });
}

} // namespace fq
