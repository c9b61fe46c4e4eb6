// Moving a file to the user's Trash (the freedesktop one in the data home, or the disk's own).
#pragma once

#include "platform/Expected.h"

#include <QtCore/QString>

namespace fq::trash {

// Moves the file or folder to the Trash and answers its absolute place there. Qt cannot make
// the home Trash when the data folder itself is missing (a new account) and then files the item
// under the working folder instead: the data folder is made first, and an item filed anywhere
// but an absolute Trash place is put back and reported as a failure.
Expected<QString, QString> moveToTrash(const QString &path);

} // namespace fq::trash
