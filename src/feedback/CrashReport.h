// The next launch's side of crash capture: the pending crash file becomes an "error" report in the
// outbox, its frames of the program named with their functions and lines.
#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

namespace fq {

class ZUNOFeedbackQueue;

namespace crashReport {

// The crash file's text: opened without following links, read whole and decoded as UTF-8; nothing
// when it is missing, empty or not valid UTF-8 (such a file is left where it is).
std::optional<QString> readPendingCrashFile(const QString &path);
// Adds " — function (file:line)" to each backtrace line of the program, found through the image
// path and load address the crash recorded. Lines it cannot resolve stay as they are.
QString symbolicate(const QString &crashText);
// Turns the crash file into a report in the outbox; the file is removed once the report is kept
// there or delivered. While no usable feedback address is set, `saved` then learns the report's
// file (main thread), once per crash.
void sendPendingCrashReport(const QString &crashFilePath, ZUNOFeedbackQueue &outbox,
    std::function<void(const QString &reportPath)> saved = {});

} // namespace crashReport
} // namespace fq
