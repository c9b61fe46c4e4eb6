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

#include <memory>

namespace fq {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("KeywordExportFlow", text);
}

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

void run(const SearchKeywordExport::Plan &plan, std::shared_ptr<FolderCommandScope> scope)
{
    BufferedLogger::shared().log(QStringLiteral("🏷️ Export keyword: %1 foto, %2 etichette candidate")
                                     .arg(plan.candidates.size())
                                     .arg(plan.newKeywords));
    DispatchQueue::global(QoS::UserInitiated).async([plan, scope] {
        const bool current = DispatchQueue::main().sync([&] { return scope->isCurrent(); });
        if (!current)
            return;
        const SearchKeywordExport::Result result = SearchKeywordExport::writeKeywords(plan, SearchIndex::shared(), {});
        DispatchQueue::main().async([result, plan] { report(result, plan); });
    });
}

void confirm(const QStringList &paths, const QHash<QString, QList<SearchIndex::VisionTag>> &tags,
    std::shared_ptr<FolderCommandScope> scope)
{
    const double threshold = SearchKeywordExport::currentThreshold();
    const SearchKeywordExport::Plan plan = SearchKeywordExport::plan(paths, tags, threshold);
    AlertRequest alert;
    alert.style = AlertRequest::Style::Informational;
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
                               "application.")
        + QStringLiteral("\n\n") + SearchKeywordExport::thresholdTitle(threshold) + u'\n'
        + SearchKeywordExport::summaryLine(plan);
    alert.buttons = { tr("Add Keywords"), tr("Cancel") };
    UiServices::shared().showAlert(alert, nullptr, [plan, threshold, scope](AlertAnswer answer) {
        if (answer.button != 0)
            return;
        SearchKeywordExport::storeThreshold(threshold);
        if (scope->isCurrent())
            run(plan, scope);
    });
}

} // namespace

void exportRecognizedTags(const QStringList &imagePaths)
{
    if (imagePaths.isEmpty()) {
        UiServices::shared().beep();
        return;
    }
    auto scope = std::make_shared<FolderCommandScope>(QStringLiteral("Export Recognized Tags to XMP"), imagePaths);
    if (!scope->isCurrent())
        return;
    QStringList paths;
    for (const QString &url : imagePaths)
        paths.append(path::standardized(url));
    DispatchQueue::global(QoS::UserInitiated).async([imagePaths, paths, scope] {
        const auto tags = SearchIndex::shared().visionTagsByPath(paths);
        DispatchQueue::main().async([imagePaths, tags, scope] { confirm(imagePaths, tags, scope); });
    });
}

} // namespace fq
