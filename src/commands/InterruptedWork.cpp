/*
 * Sums what the recovery of rename journals and of turn journals returns, over a whole folder or
 * narrowed to one photo, whose folder is cut from its path.
 */
#include "commands/InterruptedWork.h"

#include "commands/RenameJournal.h"
#include "commands/TurnJournal.h"
#include "platform/files/FilePath.h"

namespace fq {

int finishInterruptedWork(const QString &folder)
{
    return renamejournal::finishInterrupted(folder) + turnjournal::finishInterrupted(folder);
}

int finishInterruptedWorkOf(const QString &lockedPhoto)
{
    const QString folder = path::deletingLastComponent(lockedPhoto);
    return renamejournal::finishInterrupted(folder, lockedPhoto) + turnjournal::finishInterrupted(folder, lockedPhoto);
}

} // namespace fq
