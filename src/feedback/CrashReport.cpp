// The next launch's crash report; see CrashReport.h.
#include "feedback/CrashReport.h"

#include "feedback/CrashSignalWriter.h"
#include "feedback/FeedbackReport.h"
#include "feedback/ZUNOFeedbackQueue.h"
#include "platform/files/FilePath.h"
#include "platform/paths/AppPaths.h"
#include "utils/FileLogger.h"
#include "utils/Log.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>

#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

namespace fq {

namespace crashReport {

namespace {

constexpr qint64 maxCrashFileBytes = 4 * 1024 * 1024;

// The debug information of a module that keeps it apart, looked for on this computer only: by
// build id under /usr/lib/debug/.build-id, then by its debug link beside the image, in its
// ".debug" folder and under /usr/lib/debug. libdw's standard search would also ask a debug-info
// server named in the environment, and a crash report names nothing to anyone.
int findLocalDebugInfo(Dwfl_Module *module, void **, const char *, Dwarf_Addr, const char *fileName,
    const char *debugLink, GElf_Word debugLinkCRC, char **debugInfoFileName)
{
    QStringList candidates;
    const unsigned char *bits = nullptr;
    GElf_Addr vaddr = 0;
    const int length = dwfl_module_build_id(module, &bits, &vaddr);
    if (length > 1) {
        const QByteArray hex = QByteArray(reinterpret_cast<const char *>(bits), length).toHex();
        candidates.append(QStringLiteral("/usr/lib/debug/.build-id/%1/%2.debug")
                .arg(QString::fromLatin1(hex.left(2)), QString::fromLatin1(hex.mid(2))));
    }
    const bool linked = debugLink && *debugLink;
    if (linked && fileName) {
        const QString folder = path::deletingLastComponent(QFile::decodeName(fileName));
        const QString link = QFile::decodeName(debugLink);
        candidates += { path::appending(folder, link), path::appending(path::appending(folder, QStringLiteral(".debug")), link),
            QStringLiteral("/usr/lib/debug") + path::appending(folder, link) };
    }
    for (qsizetype index = 0; index < candidates.size(); ++index) {
        const QByteArray encoded = QFile::encodeName(candidates[index]);
        const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A file found by its link must be the one the link was made for.
        const bool byLink = length <= 1 || index > 0;
        if (byLink && linked) {
            uLong crc = ::crc32(0, nullptr, 0);
            char buffer[64 * 1024];
            ssize_t got = 0;
            while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
                crc = ::crc32(crc, reinterpret_cast<const Bytef *>(buffer), uInt(got));
            if (got < 0 || GElf_Word(crc) != debugLinkCRC || ::lseek(fd, 0, SEEK_SET) != 0) {
                ::close(fd);
                continue;
            }
        }
        *debugInfoFileName = ::strdup(encoded.constData());
        return fd;
    }
    return -1;
}

// The crashed image is opened by its path; no other file is looked for.
int findNoOtherImage(Dwfl_Module *, void **, const char *, Dwarf_Addr, char **, Elf **)
{
    return -1;
}

// One offline session over the crashed program's image, asked for each frame's name and line.
class ImageSymbols
{
public:
    explicit ImageSymbols(const QString &imagePath)
    {
        static char *debugInfoPath = nullptr;
        static const Dwfl_Callbacks callbacks = { findNoOtherImage, findLocalDebugInfo, dwfl_offline_section_address,
            &debugInfoPath };
        m_dwfl = dwfl_begin(&callbacks);
        if (!m_dwfl)
            return;
        const QByteArray path = QFile::encodeName(imagePath);
        m_module = dwfl_report_offline(m_dwfl, "", path.constData(), -1);
        dwfl_report_end(m_dwfl, nullptr, nullptr);
        // The session places the image where it likes; its bias turns an offset from where the
        // image was loaded (its link-time address, for a program linked at a fixed address) into
        // the session's address.
        if (m_module && !dwfl_module_getelf(m_module, &m_bias))
            m_module = nullptr;
    }
    ~ImageSymbols()
    {
        if (m_dwfl)
            dwfl_end(m_dwfl);
    }
    ImageSymbols(const ImageSymbols &) = delete;
    ImageSymbols &operator=(const ImageSymbols &) = delete;

    // " — function (file:line)" for an offset into the image, empty when unknown.
    QString describe(quint64 offset) const
    {
        if (!m_module)
            return {};
        const Dwarf_Addr address = m_bias + offset;
        QString text;
        if (const char *name = dwfl_module_addrname(m_module, address))
            text = QString::fromUtf8(name);
        if (Dwfl_Line *line = dwfl_module_getsrc(m_module, address)) {
            int lineNumber = 0;
            if (const char *file = dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr))
                text += QStringLiteral(" (%1:%2)").arg(QString::fromUtf8(file)).arg(lineNumber);
        }
        return text.isEmpty() ? QString() : QStringLiteral(" — ") + text;
    }

private:
    Dwfl *m_dwfl = nullptr;
    Dwfl_Module *m_module = nullptr;
    Dwarf_Addr m_bias = 0;
};

} // namespace

std::optional<QString> readPendingCrashFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    const QByteArray bytes = file.read(maxCrashFileBytes);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

QString symbolicate(const QString &crashText)
{
    static const QRegularExpression imageLine(QStringLiteral("^image: (.+)$"), QRegularExpression::MultilineOption);
    static const QRegularExpression loadLine(
        QStringLiteral("^load address: 0x([0-9a-f]+)"), QRegularExpression::MultilineOption);
    static const QRegularExpression frameAddress(QStringLiteral("\\[0x([0-9a-f]+)\\]$"));
    const QRegularExpressionMatch image = imageLine.match(crashText);
    const QRegularExpressionMatch load = loadLine.match(crashText);
    if (!image.hasMatch() || !load.hasMatch())
        return crashText;
    const QString imagePath = image.captured(1);
    bool ok = false;
    const quint64 loadAddress = load.captured(1).toULongLong(&ok, 16);
    if (!ok || !QFile::exists(imagePath))
        return crashText;
    const ImageSymbols symbols(imagePath);
    QStringList lines = crashText.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (!line.startsWith(imagePath))
            continue;
        const QRegularExpressionMatch frame = frameAddress.match(line);
        if (!frame.hasMatch())
            continue;
        const quint64 address = frame.captured(1).toULongLong(&ok, 16);
        // A return address points after its call: the line of the call is one byte before.
        if (ok && address > loadAddress)
            line += symbols.describe(address - loadAddress - 1);
    }
    return lines.join(QLatin1Char('\n'));
}

void sendPendingCrashReport(
    const QString &crashFilePath, ZUNOFeedbackQueue &outbox, std::function<void(const QString &reportPath)> saved)
{
    const std::optional<QString> text = readPendingCrashFile(crashFilePath);
    if (!text)
        return;
    const QString firstLine = text->split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0, QStringLiteral("crash"));
    const QJsonObject report
        = feedbackReport::makeCrashReport(symbolicate(*text), FileLogger::shared().previousLogTail(4000));
    const double id = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    outbox.enqueue(report,
        [crashFilePath, firstLine, saved = std::move(saved)](const ZUNOFeedbackDelivery &outcome) {
            const bool delivered = outcome.state == ZUNOFeedbackDelivery::State::Delivered;
            // Only now: a report the outbox could not keep stays in the crash file for the next launch.
            if (!delivered && outcome.path.isEmpty())
                return;
            QFile::remove(crashFilePath);
            if (delivered) {
                logMessage(QStringLiteral("💥 Crash della sessione precedente spedito al backend: ") + firstLine);
                return;
            }
            logMessage(QStringLiteral("💥 Crash della sessione precedente salvato in locale: ") + firstLine);
            // The user hears of it only while it stays on this computer.
            if (saved && outcome.state == ZUNOFeedbackDelivery::State::Queued
                && feedbackDelivery::resolveEndpoint(QStringLiteral("/report")).status != feedbackDelivery::Endpoint::Status::Usable)
                saved(outcome.path);
        },
        id);
}

} // namespace crashReport

QString pendingCrashFilePath()
{
    return path::appending(AppPaths::applicationSupport(), QStringLiteral("pending_crash.txt"));
}

void installCrashHandlers(std::function<void(const QString &reportPath)> previousCrashSaved)
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    const QString crashFile = pendingCrashFilePath();
    QDir().mkpath(path::deletingLastComponent(crashFile));
    const QByteArray encoded = QFile::encodeName(crashFile);
    if (encoded.size() >= 4096)
        return;
    crash::prepare(encoded.constData());
    crash::installHandlers();
    crashReport::sendPendingCrashReport(crashFile, ZUNOFeedbackQueue::shared(), std::move(previousCrashSaved));
}

} // namespace fq
