// The word the user gets once after a crash: the report of the previous run was saved, and where.
#pragma once

#include <QtCore/QString>

namespace fq {

// Main thread. An informational alert naming the report's folder, with "Show in File Manager".
void showSavedCrashReportNotice(const QString &reportPath);

} // namespace fq
