// Posting the activation notification; see ApplicationActivation.h.
#include "platform/hooks/ApplicationActivation.h"

#include "platform/notifications/NotificationCenter.h"

namespace fq::activation {

void applicationDidBecomeActive()
{
    NotificationCenter::defaultCenter().post(QString(DidBecomeActive));
}

} // namespace fq::activation
