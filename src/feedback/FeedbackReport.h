// Feedback and crash reports: one JSON object each, with the program's context. The builders only
// assemble; the outbox keeps what they make.
#pragma once

#include "platform/hooks/LaunchHook.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace fq::feedbackReport {

inline constexpr qint64 maxAttachmentBytes = 5'242'880;
inline constexpr int maxAttachments = 6;

// The bundle identifier reports name the program by.
QString bundleIdentifier();
// The program's version, "unknown" when it has none.
QString appVersion();
// The browsing state the program describes ("items", "subfolders", "thumbnail_size", "folder",
// "selected"); main thread. The program sets it at launch; without one the object is empty.
inline LaunchHook<QJsonObject()> browserContextProvider;
// "version", "appName", "bundle", "locale", "screen" when there is one, "browser", "log_tail"
// (the last 2,000 characters of this run's log, read from the file's end). Main thread.
QJsonObject appContext();

// The last `count` user-perceived characters of the text (never half a character).
QString lastCharacters(const QString &text, qsizetype count);
QString firstCharacters(const QString &text, qsizetype count);

// One picture of a report.
struct Image {
    QString name;
    QString mime;
    QByteArray data;
};

// The palette's report of type "feedback", or nothing when an image is over 5,242,880 bytes or not
// of a report image type: a report never carries fewer images than it was given.
std::optional<QJsonObject> makeFeedbackReport(const QString &source, const QString &message, const QList<Image> &images);
// The feedback window's report: its screenshots as PNG, whatever their size.
QJsonObject makeWindowReport(const QString &message, const QList<Image> &pngScreenshots);

// What a feedback report takes from the running program, read on the main thread, so that the
// rest of it, the pictures' Base64 and the log's tail, can be assembled on any thread.
struct ReportFrame {
    QString version;
    QJsonObject context;
    bool logTailPending = false; // the builder adds "log_tail"
};
ReportFrame reportFrame(const QString &source);
// The palette's check: report image types of at most 5,242,880 bytes each.
bool acceptsReportImages(const QList<Image> &images);
// The two reports above over a frame taken beforehand; any thread.
std::optional<QJsonObject> makeFeedbackReport(const QString &message, const QList<Image> &images, const ReportFrame &frame);
QJsonObject makeWindowReport(const QString &message, const QList<Image> &pngScreenshots, const ReportFrame &frame);

// A report of type "error" from a crash text: "CRASH: " and its first line cut to 180 characters,
// the whole text cut to 60,000 as "stack"; the context's "log_tail" is the previous run's log.
QJsonObject makeCrashReport(const QString &crashText, const std::optional<QString> &previousLogTail);

} // namespace fq::feedbackReport
