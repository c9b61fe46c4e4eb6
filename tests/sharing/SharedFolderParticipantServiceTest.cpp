#include "sharing/SharedFolderParticipantService.h"

#include "xmp/XMPWriteGuard.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

TEST(SharedFolderParticipantServiceTest, PublishesTheFoldersTheUserMayNotEdit)
{
    SharedFolderParticipantService &service = SharedFolderParticipantService::shared();
    EXPECT_TRUE(service.entries().isEmpty());
    service.publishReadOnlyRoots();
    EXPECT_TRUE(XMPWriteGuard::readOnlyRoots().isEmpty());

    service.replaceCatalog({ { QStringLiteral("/shares/b"), false },
        { QStringLiteral("/shares/editable"), true }, { QStringLiteral("/shares/a"), false } });
    EXPECT_EQ(XMPWriteGuard::readOnlyRoots(),
        (QStringList { QStringLiteral("/shares/b"), QStringLiteral("/shares/a") }));
    EXPECT_TRUE(XMPWriteGuard::isReadOnly(QStringLiteral("/shares/a/IMG_1.CR2")));
    EXPECT_FALSE(XMPWriteGuard::isReadOnly(QStringLiteral("/shares/editable/IMG_1.CR2")));

    service.replaceCatalog({});
    EXPECT_TRUE(XMPWriteGuard::readOnlyRoots().isEmpty());
}

} // namespace
} // namespace fq
