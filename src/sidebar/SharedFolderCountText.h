// The photo-count text of a shared or device folder tree: the declared count until asset entries
// arrive, then "downloaded/total" while previews are still coming, then the total.
#pragma once

#include "sharing/SharedFolderParticipantService.h"

namespace fq {

QString sharedFolderCountText(const SharedFolderEntry &entry);
// The same rule over summed counts (several trees matching one favourite); none when total is 0.
std::optional<QString> summedFolderCountText(qsizetype downloaded, qsizetype total);

} // namespace fq
