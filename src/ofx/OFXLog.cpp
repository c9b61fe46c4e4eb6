// The plug-in effects' logging; see OFXLog.h.
#include "ofx/OFXLog.h"

#include "utils/Log.h"

#include <QtCore/QLoggingCategory>

#include <mutex>

namespace fq {

namespace {

// Copies each plug-in log line to an optional sink and then passes it to the log that the called
// function stands for. The sink is a single process-wide slot behind a mutex, so it can be
// replaced while other threads are logging.
Q_LOGGING_CATEGORY(ofxCategory, "fenquill.ofx")

struct TestSink {
    std::mutex mutex;
    std::function<void(const QString &)> function;
};

TestSink &testSink()
{
    static TestSink instance;
    return instance;
}

void toTestSink(const QString &line)
{
    TestSink &sink = testSink();
    const std::lock_guard lock(sink.mutex);
    // Runs with the mutex held, so the sink must not log through these functions or replace
    // itself: std::mutex is not recursive. In return, an earlier sink is no longer running once
    // setOFXLogSinkForTesting has returned.
    if (sink.function)
        sink.function(line);
}

} // namespace

void ofxSystemLog(const QString &line)
{
    toTestSink(line);
    qCInfo(ofxCategory).noquote() << line;
}

void ofxBufferedLog(const QString &line)
{
    toTestSink(line);
    BufferedLogger::shared().log(line);
}

void ofxProgramLog(const QString &line, std::source_location where)
{
    toTestSink(line);
    logMessage(line, QString::fromUtf8(where.file_name()), int(where.line()));
}

void setOFXLogSinkForTesting(std::function<void(const QString &)> function)
{
    TestSink &sink = testSink();
    const std::lock_guard lock(sink.mutex);
    sink.function = std::move(function);
}

} // namespace fq
