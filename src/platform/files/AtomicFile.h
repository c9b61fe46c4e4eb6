// Whole-file replacement that readers never see half done: files other parts of the program (or
// other applications) read are always written through here.
#pragma once

#include "platform/Expected.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace fq {

struct AtomicWriteError {
    int errorNumber = 0; // errno of the failing call
    QString message; // names the path and the system's text for errorNumber
};

// Writes the bytes to a hidden temporary file beside the target (".<name>.XXXXXX"), flushes it to
// disk, renames it over the target and flushes the directory. Readers see either the old file or
// the new one, never a mixture. On any failure the old file is untouched and no temporary is left.
//
// Permissions: an explicit mode (e.g. 0600 for secrets) is applied as given; otherwise a replaced
// file keeps its permission bits and a new file gets 0644. The process umask is not applied.
// A symbolic link at the path is replaced by the new file, not written through.
// Thread-safe: concurrent writers of the same path each replace it whole; the last rename wins.
class AtomicFile
{
public:
    [[nodiscard]] static Expected<void, AtomicWriteError> write(
        const QString &path, const QByteArray &data, std::optional<unsigned> mode = std::nullopt);
};

} // namespace fq
