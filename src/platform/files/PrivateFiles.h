// The program's own data, caches and library are the user's alone: folders 0700, files 0600,
// whatever the umask, and whatever mode an older version left them with.
#pragma once

#include <QtCore/QString>

namespace fq::privatefiles {

// Makes the folder with the parents it lacks (each new one 0700) and leaves the folder itself
// 0700; false when it cannot be made.
bool makeFolder(const QString &path);

// Leaves the file 0600 (created empty when missing, its folder as makeFolder leaves it), and so
// the -wal and -shm files of a SQLite database there, which SQLite makes with the database's own
// mode; false when it cannot be made. Call it before opening the file.
bool prepareFile(const QString &path);

} // namespace fq::privatefiles
