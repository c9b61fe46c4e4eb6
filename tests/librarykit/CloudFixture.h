// Users of one embedded cloud container in a temporary folder.
#pragma once

#include "platform/cloud/EmbeddedCloudContainer.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace fq::test {

// Calls with the same folder and different record names act as different users of the same
// storage. A failed open is recorded as a non-fatal test failure and returns null, which the
// caller has to check before use.
inline std::unique_ptr<CloudContainer> openCloudUser(const QString &folder, const char *recordName, const char *email)
{
    CloudUserIdentity user;
    user.userRecordName = QString::fromUtf8(recordName);
    user.lookupEmailAddress = QString::fromUtf8(email);
    auto container = EmbeddedCloudContainer::open(folder, QStringLiteral("iCloud.com.fenquill.library"), user);
    EXPECT_TRUE(container) << (container ? "" : container.error().localizedDescription().toStdString());
    return container ? std::move(*container) : nullptr;
}

} // namespace fq::test
