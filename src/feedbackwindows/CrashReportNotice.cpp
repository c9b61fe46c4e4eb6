// The notice of a saved crash report; see CrashReportNotice.h.
#include "feedbackwindows/CrashReportNotice.h"

#include "platform/files/FilePath.h"
#include "platform/ui/UiServices.h"
#include "platform/ui/Workspace.h"

namespace fq {

// Builds an informational alert naming the report's folder and passes it to the shared UI
// services, whose answer callback reveals the report in the file manager when the second button
// was chosen.
void showSavedCrashReportNotice(const QString &reportPath)
{
    AlertRequest request;
    request.style = AlertRequest::Style::Informational;
    request.messageText = QStringLiteral("Fenquill quit unexpectedly last time");
    request.informativeText = QStringLiteral("A crash report was saved on this computer in %1. No feedback address is set, so Fenquill "
                                                  "sends nothing.")
                                  .arg(path::deletingLastComponent(reportPath));
    request.buttons = { QStringLiteral("OK"), QStringLiteral("Show in File Manager") };
    // Position 0 in the list above is OK, and the callback reacts to position 1 alone, so
    // reordering the buttons means changing both numbers.
    request.cancelButton = 0;
    // The path is captured as a copy, so the callback does not depend on the caller's string still
    // existing.
    UiServices::shared().showAlert(request, nullptr, [reportPath](AlertAnswer answer) {
        if (answer.button == 1)
            Workspace::shared().revealInFileManager({ reportPath });
    });
}

} // namespace fq
