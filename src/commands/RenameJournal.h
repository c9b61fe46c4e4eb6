// A rename's record of its moves, so that a photo and its sidecars change names in one step: the
// journal is written before the first move and removed after the last, and a rename killed in
// between is finished (its photo had moved) or undone (it had not) by the next look at the folder.
#pragma once

#include "commands/FileMoves.h"
#include "commands/FolderJournal.h"

#include <QtCore/QLatin1StringView>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace fq::renamejournal {

inline constexpr QLatin1StringView stemPrefix { "__rename_journal__" };

// Names of one folder.
struct Move {
    QString from;
    QString to;
};

struct Record {
    QList<Move> moves; // the photo's first, then its sidecars'
    filemoves::FileIdentity photo; // the photo moved
    QStringList aliases; // the aliases to point at the new name

    QByteArray toJson() const;
    static std::optional<Record> fromJson(const QByteArray &json);
};

// Before the first move: the journal, held until it is discarded. None when it cannot be written.
std::optional<folderjournal::Journal> begin(const QString &folder, const Record &record);

// Finishes or undoes the renames of the folder whose process died midway; one still under way is
// left. Any thread; takes the photo's lock and its sidecars'. With `lockedPhoto`, whose FileLock the
// caller holds, only the renames that moved (or were to move) that photo.
int finishInterrupted(const QString &folder, const QString &lockedPhoto = {});

} // namespace fq::renamejournal
