// The last step of an image turn that changes more than one thing: the photo's new bytes put in
// place together with its sidecar's orientation, or written into a photo that other names share.
// A journal beside the photo makes that one step: a turn killed halfway is finished by the next
// turn or listing of the folder, or undone when it had not yet changed anything.
#pragma once

#include "commands/ImageRotationService.h"
#include "platform/Expected.h"
#include "platform/files/FileSignature.h"

#include <QtCore/QByteArray>
#include <QtCore/QLatin1StringView>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace fq {

// The points of a journaled turn a test can stop at (and kill its process there).
enum class TurnStep { journalWritten, sidecarTurned, photoReplaced };

struct TurnPlan {
    QString photo; // the file turned (a link's target), its new bytes at `staged`
    QString image; // the path the turn was asked for: its sidecar holds the orientation
    QString staged; // complete and flushed, in the photo's folder
    QByteArray bytes; // what `staged` holds
    // The photo has further hard links, which must stay one file with it: its bytes are written
    // into it rather than renamed over it. `original` is what it held before.
    bool inPlace = false;
    QByteArray original;
    // The photo as it was read: one another program wrote into or renamed over meanwhile is not
    // replaced.
    FileSignature read;
    struct SidecarTurn {
        int before = 1; // the sidecar's orientation code now
        std::optional<int> after; // none: removed, the file's own orientation being the same
    };
    std::optional<SidecarTurn> sidecar;
    std::function<void(TurnStep)> reachedForTesting;
};

struct TurnCommitFailure {
    ImageRotationService::RotationError error;
    QString logLine; // after "❌ [tag"
};

namespace turnjournal {

// The stem prefix of the journals beside the photos.
inline constexpr QLatin1StringView stemPrefix { "__turn_journal__" };

// Puts the plan in place; the caller holds the photo's lock, and the sidecar's when it turns. The
// photo is looked at once more right before it is replaced: one that is no longer the file read
// (another program wrote into it, or renamed another file over it) is refused. On failure
// everything is as it was, the staged copy removed (save a written-into photo that could not be
// put back: its journal stays for the next look at the folder to finish).
Expected<void, TurnCommitFailure> commit(const TurnPlan &plan);

// Finishes the turns in the folder whose process died with its journal written, or undoes those
// that had changed nothing yet, or whose photo was renamed or replaced since; a journal whose turn
// is still under way is left. Answers how many were handled. Any thread; takes each photo's lock
// and its sidecar's. Before the sweep of staging copies, which a turn to finish still needs.
// With `lockedPhoto`, whose FileLock the caller holds, only the turns of that photo.
int finishInterrupted(const QString &folder, const QString &lockedPhoto = {});

} // namespace turnjournal

} // namespace fq
