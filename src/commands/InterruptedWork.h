// Work on a photo's files that a crash interrupted (a rename, a turn) is finished or undone before
// anything else looks at or moves the photo.
#pragma once

#include <QtCore/QString>

namespace fq {

// Every rename and turn of the folder whose process died midway, renames first. Any thread; takes
// each photo's lock. The next listing of a folder calls it (BrowserHooks::finishInterruptedTurns).
int finishInterruptedWork(const QString &folder);
// Those of one photo, whose FileLock the caller holds: every command that moves or removes a photo
// calls it first, so that a turn's journal never finishes under a name the photo no longer has.
int finishInterruptedWorkOf(const QString &lockedPhoto);

} // namespace fq
