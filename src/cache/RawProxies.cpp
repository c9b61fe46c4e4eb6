// The raw develop gate, proxies and quarantine; see RawProxies.h.
#include "cache/RawProxies.h"

#include "cache/CacheLog.h"
#include "cache/MultiResolutionCache.h"
#include "develop/proxy/FQProxyExporter.h"
#include "platform/build/BuildIdentity.h"
#include "platform/defaults/Defaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/files/FilePath.h"
#include "platform/paths/AppPaths.h"
#include "platform/text/CLocaleText.h"
#include "utils/BufferedLogger.h"
#include "xmp/RawExtensions.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <mutex>

#ifndef FQ_CACHE_BUILD_VERSION
#define FQ_CACHE_BUILD_VERSION "?"
#endif

namespace fq {

using cache_detail::log;

namespace {

// These keys name persisted values, so changing one orphans what earlier runs stored. The list and
// the failure counts are only valid for the build stored under buildKey.
const QString quarantinedKey = QStringLiteral("TWProxyQuarantinedPaths");
const QString buildKey = QStringLiteral("TWProxyQuarantineBuild");
const QString failuresKey = QStringLiteral("TWProxyRenderFailures");

// Recursive because the functions below nest: recordProxyRenderFailure calls quarantineProxyPath,
// which calls quarantinedProxyPaths, and each takes this lock. A plain mutex would deadlock there.
std::recursive_mutex &quarantineLock()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// Taken inside quarantineLock when checkedDefaults asks for the build, so code holding this one
// must not go on to take quarantineLock.
std::mutex &versionLock()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<QString> &versionOverride()
{
    static std::optional<QString> version;
    return version;
}

// The gate mutex is held for a whole develop, countLock only for a moment. The foreground count
// covers callers still waiting for the gate, not the one that holds it.
struct Gate {
    std::mutex gate;
    std::mutex countLock;
    int foreground = 0;
};

Gate &gate()
{
    static Gate instance;
    return instance;
}

std::mutex &recoveredLock()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<QString> &recovered()
{
    static std::optional<QString> path;
    return path;
}

// Under quarantineLock: a new build starts with an empty quarantine and no failure counts.
Defaults &checkedDefaults()
{
    Defaults &defaults = Defaults::shared();
    const QString build = currentBuildVersion();
    // The reset is lazy: it happens on the first quarantine access after the build string changes,
    // which includes a change made through setBuildVersionForTesting.
    if (defaults.string(buildKey) != build) {
        defaults.remove(quarantinedKey);
        defaults.remove(failuresKey);
        defaults.setValue(buildKey, build);
    }
    return defaults;
}

} // namespace

QString currentBuildVersion()
{
    const std::lock_guard lock(versionLock());
    if (versionOverride())
        return *versionOverride();
    // The version alone stays the same across the builds made while it is current, so a fixed
    // build would never try its quarantined files again: the executable's build id tells them apart.
    const QString id = build::executableBuildID();
    // With version "2.1" and id "ab12" the result is "2.1+ab12"; with an empty id it is just
    // "2.1".
    const QString version = QStringLiteral(FQ_CACHE_BUILD_VERSION);
    return id.isEmpty() ? version : version + QLatin1Char('+') + id;
}

void setBuildVersionForTesting(const std::optional<QString> &version)
{
    const std::lock_guard lock(versionLock());
    versionOverride() = version;
}

void cacheSleep(std::chrono::milliseconds duration)
{
    // Nothing ever signals it: the wait is a sleep measured on the Clock.
    static const DispatchSemaphore never(0);
    (void)never.wait(std::chrono::duration_cast<Clock::Duration>(duration));
}

void RawRenderGate::enterForeground()
{
    Gate &g = gate();
    {
        // Announced before blocking, so that background pollers hold back while this caller waits.
        // Counting only after the lock would let them compete for the gate.
        const std::lock_guard lock(g.countLock);
        ++g.foreground;
    }
    g.gate.lock();
    const std::lock_guard lock(g.countLock);
    // From here the held mutex itself keeps others out, so the announcement can be withdrawn.
    g.foreground = std::max(0, g.foreground - 1);
}

void RawRenderGate::enterBackground()
{
    Gate &g = gate();
    for (;;) {
        bool clear = false;
        {
            const std::lock_guard lock(g.countLock);
            clear = g.foreground == 0;
        }
        // The count and the mutex are not checked as one step: a foreground caller may announce
        // itself in between, and then waits for this one background develop. When the count is not
        // zero, try_lock is not even attempted.
        if (clear && g.gate.try_lock())
            return;
        cacheSleep(std::chrono::milliseconds(20));
    }
}

// Must run on the thread that entered, since a std::mutex may only be unlocked by its owner.
void RawRenderGate::leave()
{
    gate().gate.unlock();
}

int RawRenderGate::foregroundCountForTesting()
{
    const std::lock_guard lock(gate().countLock);
    return gate().foreground;
}

// Probes by taking the gate for an instant. Ask from a thread that does not hold it, because
// try_lock on a std::mutex the caller already owns is undefined.
bool RawRenderGate::isHeldForTesting()
{
    if (!gate().gate.try_lock())
        return true;
    gate().gate.unlock();
    return false;
}

QStringList quarantinedProxyPaths()
{
    const std::lock_guard lock(quarantineLock());
    return checkedDefaults().stringList(quarantinedKey);
}

// exportRawProxy looks up the standardized path, so a path stored here in another spelling would
// not match. A path already listed changes nothing.
void quarantineProxyPath(const QString &path)
{
    const std::lock_guard lock(quarantineLock());
    QStringList paths = quarantinedProxyPaths();
    if (paths.contains(path))
        return;
    paths.append(path);
    Defaults::shared().setValue(quarantinedKey, paths);
    Defaults::shared().setValue(buildKey, currentBuildVersion());
}

bool recordProxyRenderFailure(const QString &path, const QString &reason)
{
    const std::lock_guard lock(quarantineLock());
    Defaults &defaults = checkedDefaults();
    QVariantMap failures = defaults.dictionary(failuresKey);
    // A path with no entry reads as 0, so its first failure gives 1, which is stored and returns
    // false; the second gives 2 and goes on to the quarantine.
    const int count = failures.value(path).toInt() + 1;
    const QString name = path::lastComponent(path);
    if (count < 2) {
        failures.insert(path, count);
        defaults.setValue(failuresKey, failures);
        log(QStringLiteral("🎞 RAW PROXY: %1 — base neutra fallita (%2), tentativo %3/2: si riprova")
                .arg(name, reason, QString::number(count)));
        return false;
    }
    // The count is dropped once the path is quarantined, so the map keeps only paths still due
    // another try.
    failures.remove(path);
    defaults.setValue(failuresKey, failures);
    quarantineProxyPath(path);
    log(QStringLiteral("🎞 RAW PROXY: %1 — base neutra fallita %2 volte (%3): in QUARANTENA per "
                       "questa build, non si riprova piu' (la prossima build ci riprova da sola)")
            .arg(name, QString::number(count), reason));
    return true;
}

void clearProxyRenderFailures(const QString &path)
{
    const std::lock_guard lock(quarantineLock());
    Defaults &defaults = checkedDefaults();
    QVariantMap failures = defaults.dictionary(failuresKey);
    if (!failures.contains(path))
        return;
    failures.remove(path);
    defaults.setValue(failuresKey, failures);
}

QString proxyCrashFencePath()
{
    return path::appending(AppPaths::applicationSupport(), QStringLiteral("proxy-crash-fence.txt"));
}

void writeProxyCrashFence(const QString &rawPath)
{
    // On a first launch the folder may not exist yet; without the fence a crash would go unseen.
    QDir().mkpath(AppPaths::applicationSupport());
    QFile file(proxyCrashFencePath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(rawPath.toUtf8());
}

void removeProxyCrashFence()
{
    QFile::remove(proxyCrashFencePath());
}

std::optional<QString> recoverProxyCrashFence()
{
    QFile file(proxyCrashFencePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A fence names one path; anything longer is not ours.
    const QByteArray bytes = file.read(64 * 1024);
    file.close();
    const QString text = QString::fromUtf8(bytes);
    // Invalid UTF-8 decodes to replacement characters and encodes back to different bytes, so
    // damaged text is refused. A refused fence stays on disk and quarantines nothing.
    if (text.isEmpty() || text.toUtf8() != bytes)
        return std::nullopt;
    removeProxyCrashFence();
    quarantineProxyPath(text);
    log(QStringLiteral("🎞 RAW PROXY: %1 ha ucciso la sessione precedente — in QUARANTENA")
            .arg(path::lastComponent(text)));
    const std::lock_guard lock(recoveredLock());
    recovered() = text;
    return text;
}

std::optional<QString> lastRecoveredFencePath()
{
    const std::lock_guard lock(recoveredLock());
    return recovered();
}

std::optional<qint64> exportRawProxy(
    const QString &sourcePath, const QString &destinationPath, qint64 longEdge, bool hdrPQ)
{
    if (!isRawFile(sourcePath))
        return std::nullopt;
    // The quarantine check and the fence share this standardized form, so a path recovered from a
    // fence matches here at the next export.
    const QString path = path::standardized(sourcePath);
    const QString name = path::lastComponent(sourcePath);
    // Checked before the gate, so a quarantined file never waits for a develop.
    if (quarantinedProxyPaths().contains(path)) {
        log(QStringLiteral("🎞 RAW PROXY: %1 in QUARANTENA (ha ucciso una sessione) — salto").arg(name));
        return std::nullopt;
    }
    RawRenderGate::enterBackground();
    log(QStringLiteral("🎞 RAW PROXY: rendo %1…").arg(name));
    // There is a single fence file, so it is written only once the gate is held; otherwise two
    // renders would overwrite each other's path.
    writeProxyCrashFence(path);
    // Started after the gate is entered, so the elapsed time leaves out the wait.
    const auto start = Clock::now();
    int64_t written = 0;
    FQProxyExportError error;
    const bool ok = FQProxyExporter::exportNeutralProxy(
        sourcePath, destinationPath, longEdge, hdrPQ, &written, &error);
    if (ok) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        log(QStringLiteral("🎞 RAW PROXY: %1 → %2px (neutral, %3) in %4s")
                .arg(name, QString::number(written),
                    hdrPQ ? QStringLiteral("HEIC 10-bit Rec.2100 PQ") : QStringLiteral("HEIC 8-bit sRGB"),
                    text::formatFixed(elapsed, 2)));
        ThumbnailSchedulerGate::extendInteraction(elapsed);
    } else {
        // A failure is only logged here; it counts towards the quarantine only through
        // recordProxyRenderFailure, which this function does not call.
        log(QStringLiteral("🎞 RAW PROXY: %1 %2 fallito — %3")
                .arg(name, hdrPQ ? QStringLiteral("HDR PQ") : QStringLiteral("SDR"), error.message));
    }
    // Removed before the gate opens. In the other order the next render could write its fence and
    // have it deleted here, leaving a crash in that render unnamed.
    removeProxyCrashFence();
    RawRenderGate::leave();
    if (ok && written >= 1)
        return written;
    return std::nullopt;
}

} // namespace fq
