// One export of a raw file's developed image through the save job, as a process of its own: what
// the export benchmark times and measures against other raw developers.
// Usage: fq_export FILE MODE (0 TIFF, 2 HDR HEIC); prints the status; exit status 0 when saved.
#include "editor/DevelopedExport.h"

#include "develop/core/DevelopInputs.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    fq::FQDevelopSnapshot snapshot;
    snapshot.path = QString::fromLocal8Bit(argv[1]);
    snapshot.effect = fq::FQSharedDevelopEffect();
    for (std::size_t i = 0; i < fq::FQDevelopSliders.size(); ++i)
        snapshot.adjust.adjust[i] = fq::FQDevelopSliders[i].defaultValue;
    snapshot.preserveHighlights = true;
    const auto mode = fq::FQExportMode(std::atoi(argv[2]));
    const QString status = fq::FQRunSaveJob(snapshot, /*denoise=*/false, /*orientation=*/1, mode,
        fq::FQExportDestination(snapshot.path, mode), {});
    std::puts(status.toLocal8Bit().constData());
    return status.startsWith(QStringLiteral("Saved")) ? 0 : 1;
}
