// Where the local copies of folders shared with the user and of the user's other devices' folder
// trees live: nothing below them is the user's own folder.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace fq {

// "Shared" and "From My Devices" in the application's folder `base`, and the older "SharedWithMe"
// and "FromMyDevices"; standardized, without a trailing slash. Any thread.
QStringList sharedCopyRoots(const QString &base);
QStringList sharedCopyRoots();

// The standardized path equals or lies under one of the roots. Any thread.
bool isInsideSharedRoots(const QString &base, const QString &url);
// The same test against roots and a path both already standardized.
bool isInsideRoots(const QStringList &roots, const QString &standardizedPath);
// The standardized path is the folder or lies below it.
bool isSameOrBelow(const QString &standardizedPath, const QString &standardizedFolder);
bool isInsideSharedRoots(const QString &url);

} // namespace fq
