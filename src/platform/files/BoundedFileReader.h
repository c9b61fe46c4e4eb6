// Reading files whose paths come from outside (sidecars from other devices and people): only a
// regular file of bounded size is read, through the descriptor that was checked, and a FIFO or
// device can never block the reader.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace fq {

struct FileSignature;

inline constexpr qint64 maxOutsideFileBytes = 64LL * 1024 * 1024;

// The file's bytes, or nothing (with the reason in error) when it cannot be opened, is not a
// regular file, is larger than maxBytes or fails to read. `signature` receives the file's as read:
// a file that changes while it is read fails.
std::optional<QByteArray> readBoundedRegularFile(const QString &path, qint64 maxBytes = maxOutsideFileBytes,
    QString *error = nullptr, FileSignature *signature = nullptr);

} // namespace fq
