// The report builders; see FeedbackReport.h.
#include "feedback/FeedbackReport.h"

#include "platform/hooks/HookRegistry.h"
#include "utils/FileLogger.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QLocale>
#include <QtCore/QSysInfo>
#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include <algorithm>

namespace fq::feedbackReport {

namespace {

// Builds the JSON object for a message, a window report or a crash: topLevel's common fields
// around a nested context, which baseContext fills and merges with appContext. Reports with
// pictures go through reportWithImages and take a ReportFrame. reportFrame collects version and
// context first and leaves the log out; reportWithImages adds the log when it encodes the
// pictures, so that slower work can run later and elsewhere. A crash report skips the frame and
// carries a stack instead of images.
const QString appName = QStringLiteral("Fenquill");
const QString repository = QStringLiteral("https://github.com/fenquill/fenquill");

const hookRegistry::Listed listedBrowserContext { "feedbackReport::browserContextProvider",
    browserContextProvider };

// The match is exact and case-sensitive, so "image/PNG" is not accepted.
bool isReportImageType(const QString &mime)
{
    static const QStringList types { QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
        QStringLiteral("image/gif"), QStringLiteral("image/webp"), QStringLiteral("image/svg+xml") };
    return types.contains(mime);
}

QJsonObject appContext(bool withLogTail);

// The last 2,000 characters of this run's log, read from the file's end; any thread.
void insertLogTail(QJsonObject &context)
{
    if (const std::optional<QString> tail = FileLogger::shared().currentLogTail(2000))
        context.insert(QStringLiteral("log_tail"), *tail);
}

QJsonObject baseContext(const QString &source, bool withHost, bool withLogTail = true)
{
    QJsonObject context { { QStringLiteral("source"), source }, { QStringLiteral("repo"), repository },
        { QStringLiteral("appName"), appName }, { QStringLiteral("bundle"), bundleIdentifier() } };
    if (withHost) {
        const QString host = QSysInfo::machineHostName();
        context.insert(QStringLiteral("host"), host.isEmpty() ? QStringLiteral("unknown") : host);
    }
    // Merged flat, not nested: a key present in both takes appContext's value. appName and bundle
    // are such keys, and both sides give them the same value.
    const QJsonObject app = appContext(withLogTail);
    for (auto it = app.begin(); it != app.end(); ++it)
        context.insert(it.key(), it.value());
    return context;
}

QJsonObject topLevel(const QString &type, const QString &version, const QString &message, const QJsonObject &context)
{
    return { { QStringLiteral("type"), type }, { QStringLiteral("app"), appName },
        { QStringLiteral("bundle"), bundleIdentifier() }, { QStringLiteral("version"), version },
        { QStringLiteral("os"), QSysInfo::prettyProductName() }, { QStringLiteral("message"), message },
        { QStringLiteral("ts"), QDateTime::currentMSecsSinceEpoch() },
        { QStringLiteral("build_type"), QStringLiteral(FQ_FEEDBACK_BUILD_TYPE) },
        { QStringLiteral("repo"), repository }, { QStringLiteral("context"), context } };
}

} // namespace

QString bundleIdentifier()
{
    return QStringLiteral("com.qenta.k2vq9p.vorlaine");
}

QString appVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("unknown") : version;
}

// Counts graphemes, so an emoji or a letter with combining marks is never cut in half. For "abcde"
// and 2, begin goes 5, 4, 3 and "de" is returned; a text with fewer characters than count comes
// back whole.
QString lastCharacters(const QString &text, qsizetype count)
{
    // Only the characters kept are walked, from the end.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype begin = text.size();
    for (qsizetype counted = 0; counted < count; ++counted) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous < 0)
            return text;
        begin = previous;
    }
    return text.mid(begin);
}

// The same count from the front: "abcde" and 2 give "ab". It stops at the cut, so a long crash
// text is not walked to its end.
QString firstCharacters(const QString &text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype counted = 0; counted < count; ++counted) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

QJsonObject appContext()
{
    return appContext(true);
}

namespace {

QJsonObject appContext(bool withLogTail)
{
    QJsonObject context { { QStringLiteral("version"), appVersion() }, { QStringLiteral("appName"), appName },
        { QStringLiteral("bundle"), bundleIdentifier() }, { QStringLiteral("locale"), QLocale().name() } };
    // Without a screen the key is left out. A frame of 1440 by 900 at ratio 2 reads "1440x900@2x";
    // the sizes are Qt's device-independent pixels.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect frame = screen->geometry();
        context.insert(QStringLiteral("screen"),
            QStringLiteral("%1x%2@%3x").arg(frame.width()).arg(frame.height()).arg(int(screen->devicePixelRatio())));
    }
    const auto *browser = browserContextProvider.get();
    // The key is present even when no provider is installed, then with an empty object.
    context.insert(QStringLiteral("browser"), browser ? (*browser)() : QJsonObject());
    if (withLogTail)
        insertLogTail(context);
    return context;
}

} // namespace

namespace {

QJsonObject reportWithImages(const QString &message, const QList<Image> &images, const ReportFrame &frame)
{
    QJsonObject context = frame.context;
    // The log is read here, where the pictures are assembled, not on the main thread.
    if (frame.logTailPending)
        insertLogTail(context);
    QJsonArray array;
    // Base64 makes 4 characters of each 3 bytes started, so a picture of 5,242,880 bytes adds
    // 6,990,508 characters to the report.
    for (const Image &image : images)
        array.append(QJsonObject { { QStringLiteral("name"), image.name }, { QStringLiteral("mime"), image.mime },
            { QStringLiteral("dataB64"), QString::fromLatin1(image.data.toBase64()) } });
    QJsonObject report = topLevel(QStringLiteral("feedback"), frame.version, message, context);
    report.insert(QStringLiteral("images"), array);
    return report;
}


} // namespace

// The last value marks the log tail as still to be read; reportWithImages acts on it.
ReportFrame reportFrame(const QString &source)
{
    return { appVersion(), baseContext(source, true, false), true };
}

// An empty list is accepted, so a message needs no picture. One unsuitable picture makes
// makeFeedbackReport refuse the whole report instead of dropping that picture.
bool acceptsReportImages(const QList<Image> &images)
{
    return std::all_of(images.begin(), images.end(), [](const Image &image) {
        return isReportImageType(image.mime) && image.data.size() <= maxAttachmentBytes;
    });
}

std::optional<QJsonObject> makeFeedbackReport(const QString &message, const QList<Image> &images, const ReportFrame &frame)
{
    if (!acceptsReportImages(images))
        return std::nullopt;
    return reportWithImages(message, images, frame);
}

std::optional<QJsonObject> makeFeedbackReport(const QString &source, const QString &message, const QList<Image> &images)
{
    // Checked before the frame is built, so a refused report costs no context.
    if (!acceptsReportImages(images))
        return std::nullopt;
    return reportWithImages(message, images, reportFrame(source));
}

// Has no failure result: acceptsReportImages is not asked here, and the pictures go in as handed
// over.
QJsonObject makeWindowReport(const QString &message, const QList<Image> &pngScreenshots, const ReportFrame &frame)
{
    return reportWithImages(message, pngScreenshots, frame);
}

QJsonObject makeWindowReport(const QString &message, const QList<Image> &pngScreenshots)
{
    return makeWindowReport(message, pngScreenshots, reportFrame(QStringLiteral("window")));
}

QJsonObject makeCrashReport(const QString &crashText, const std::optional<QString> &previousLogTail)
{
    // Leading blank lines are skipped, so a text starting with two line breaks and then "SIGSEGV"
    // gives the message "CRASH: SIGSEGV"; an empty text gives "CRASH: crash".
    const QStringList pieces = crashText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString firstLine = pieces.isEmpty() ? QStringLiteral("crash") : pieces.first();
    QJsonObject context = baseContext(QStringLiteral("crash"), false);
    // baseContext has already put in this run's log tail. The previous run's, when given, replaces
    // it under the same key, as that is the run that crashed.
    if (previousLogTail)
        context.insert(QStringLiteral("log_tail"), lastCharacters(*previousLogTail, 4000));
    const QString version = QCoreApplication::applicationVersion();
    QJsonObject report = topLevel(QStringLiteral("error"), version.isEmpty() ? QStringLiteral("?") : version,
        QStringLiteral("CRASH: ") + firstCharacters(firstLine, 180), context);
    report.insert(QStringLiteral("stack"), firstCharacters(crashText, 60000));
    return report;
}

} // namespace fq::feedbackReport
