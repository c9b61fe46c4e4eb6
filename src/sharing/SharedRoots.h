// Where the local copies of folders shared with the user and of the user's other devices' folder
// trees live: nothing below them is the user's own folder.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace fq {

// "Shared" and "From My Devices" in the application data folder, and the older "SharedWithMe"
// and "FromMyDevices"; standardized, without a trailing slash. Any thread.
QStringList sharedCopyRoots();

// The standardized path equals or lies under one of sharedCopyRoots(). Any thread.
bool isInsideSharedRoots(const QString &url);

} // namespace fq
