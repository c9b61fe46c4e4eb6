// What the sync tests share: a process entitled to the library container, and the embedded
// library container of one user.
#pragma once

#include "platform/cloud/CloudAccount.h"
#include "platform/cloud/EmbeddedCloudContainer.h"
#include "platform/defaults/Defaults.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <memory>

namespace fq::test {

// Writes an entitlements file listing the library container into the folder and names it in the
// defaults (which the test has pointed at a file of its own).
inline bool entitleLibraryContainer(const QString &folder)
{
    QFile entitlements(QDir(folder).filePath(QStringLiteral("entitlements.json")));
    if (!entitlements.open(QIODevice::WriteOnly))
        return false;
    entitlements.write(R"({"com.apple.developer.icloud-container-identifiers": ["iCloud.com.fenquill.library"]})");
    entitlements.close();
    Defaults::shared().setValue(QStringLiteral("TWCloudEntitlementsFile"), entitlements.fileName());
    return true;
}

// The library container of the user ("_alice") kept in the folder; nothing when it cannot open.
inline std::unique_ptr<CloudContainer> openEmbeddedLibrary(const QString &folder, const QString &userRecordName)
{
    CloudUserIdentity identity;
    identity.userRecordName = userRecordName;
    auto opened = EmbeddedCloudContainer::open(folder, libraryContainerIdentifier, identity);
    return opened ? std::move(*opened) : nullptr;
}

} // namespace fq::test
