// The message suite: a plug-in's messages go to the system log; questions get no reply.
#include "ofx/FQOFXSuites.h"
#include "ofx/OFXLog.h"

#include <cstdarg>
#include <cstdio>

namespace {

// The plug-in's own printf-style text, cut to 1023 bytes. The result only ever travels as an
// argument, never as a format.
QString formatted(const char *format, va_list args)
{
    if (!format)
        return QString();
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    return QString::fromUtf8(buffer);
}

OfxStatus logMessage(const char *messageType, const char *kind, const char *format, va_list args)
{
    const QString text = formatted(format, args);
    fq::ofxSystemLog(QStringLiteral("[OFX %1%2] %3")
                         .arg(QString::fromUtf8(messageType ? messageType : "?"),
                             QString::fromLatin1(kind), text));
    return kOfxStatOK;
}

} // namespace

extern "C" {

static OfxStatus message(void *, const char *messageType, const char *, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const OfxStatus status = logMessage(messageType, "", format, args);
    va_end(args);
    return status;
}

static OfxStatus setPersistentMessage(void *, const char *messageType, const char *, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const OfxStatus status = logMessage(messageType, " persistent", format, args);
    va_end(args);
    return status;
}

static OfxStatus clearPersistentMessage(void *handle)
{
    return handle ? kOfxStatOK : kOfxStatErrBadHandle;
}

} // extern "C"

namespace fq {

const OfxMessageSuiteV1 &FQOFXMessageSuiteV1()
{
    static const OfxMessageSuiteV1 suite { message };
    return suite;
}

const OfxMessageSuiteV2 &FQOFXMessageSuiteV2()
{
    static const OfxMessageSuiteV2 suite { message, setPersistentMessage, clearPersistentMessage };
    return suite;
}

} // namespace fq
