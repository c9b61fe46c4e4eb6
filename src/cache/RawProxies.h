// One camera-raw develop at a time in the whole process (the raw develop gate), neutral raw proxies
// for library sync, and the per-build quarantine of raw files whose render failed twice or ended
// the process, with the crash fence that names the raw file being rendered.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <optional>

namespace fq {

// The build the quarantine was recorded under: the version with the executable's build id, so that
// every new build of the program tries its quarantined files again.
QString currentBuildVersion();
void setBuildVersionForTesting(const std::optional<QString> &version);

// Sleeps on the Clock (a manual clock in tests) and lets the worker pool grow meanwhile.
void cacheSleep(std::chrono::milliseconds duration);

// The gate. Foreground develops announce themselves and block; background ones poll every 0.02 s
// and enter only while no foreground develop is announced.
class RawRenderGate
{
public:
    RawRenderGate() = delete;
    static void enterForeground();
    static void enterBackground();
    static void leave();
    static int foregroundCountForTesting();
    static bool isHeldForTesting();
};

QStringList quarantinedProxyPaths();
void quarantineProxyPath(const QString &path);
// Counts one failed proxy render; true when this failure quarantined the path (the second).
bool recordProxyRenderFailure(const QString &path, const QString &reason);
void clearProxyRenderFailures(const QString &path);

// "Fenquill/proxy-crash-fence.txt" in the application support folder.
QString proxyCrashFencePath();
// Call only while holding the gate.
void writeProxyCrashFence(const QString &rawPath);
void removeProxyCrashFence();
// At launch: a fence left behind names the raw file whose render ended the previous run; its path
// is quarantined whatever the sync setting, the fence goes, and the path is kept for library
// sync's own recovery (lastRecoveredFencePath). The text is only compared with paths.
std::optional<QString> recoverProxyCrashFence();
std::optional<QString> lastRecoveredFencePath();

// A neutral HEIC proxy of a camera-raw file at most longEdge on its long edge; the long edge
// written, or none. Waits for the gate as a background user.
std::optional<qint64> exportRawProxy(
    const QString &sourcePath, const QString &destinationPath, qint64 longEdge, bool hdrPQ);

} // namespace fq
