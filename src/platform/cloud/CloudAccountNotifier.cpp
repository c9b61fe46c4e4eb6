// The account change notifier; see CloudAccountNotifier.h.
#include "platform/cloud/CloudAccountNotifier.h"

namespace fq {

CloudAccountNotifier &CloudAccountNotifier::shared()
{
    static CloudAccountNotifier notifier;
    return notifier;
}

} // namespace fq
