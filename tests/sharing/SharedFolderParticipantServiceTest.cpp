#include "sharing/SharedFolderParticipantService.h"

#include "xmp/XMPWriteGuard.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

SharedFolderEntry folder(const QString &localFolderURL, bool canEdit)
{
    SharedFolderEntry entry;
    entry.localFolderURL = localFolderURL;
    entry.canEdit = canEdit;
    return entry;
}

TEST(SharedFolderParticipantServiceTest, PublishesTheFoldersTheUserMayNotEdit)
{
    SharedFolderParticipantService &service = SharedFolderParticipantService::shared();
    EXPECT_TRUE(service.entries().isEmpty());
    service.publishReadOnlyRoots();
    EXPECT_TRUE(XMPWriteGuard::readOnlyRoots().isEmpty());

    service.replaceCatalog({ folder(QStringLiteral("/shares/b"), false),
        folder(QStringLiteral("/shares/editable"), true), folder(QStringLiteral("/shares/a"), false) });
    EXPECT_EQ(XMPWriteGuard::readOnlyRoots(),
        (QStringList { QStringLiteral("/shares/b"), QStringLiteral("/shares/a") }));
    EXPECT_TRUE(XMPWriteGuard::isReadOnly(QStringLiteral("/shares/a/IMG_1.CR2")));
    EXPECT_FALSE(XMPWriteGuard::isReadOnly(QStringLiteral("/shares/editable/IMG_1.CR2")));

    service.replaceCatalog({});
    EXPECT_TRUE(XMPWriteGuard::readOnlyRoots().isEmpty());
}

} // namespace
} // namespace fq
