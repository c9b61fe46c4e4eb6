/*
 * Builds the path anew at each call, so a moved data root is followed.
 */
#include "search/OnDeviceModels.h"

#include "platform/files/FilePath.h"
#include "platform/paths/AppPaths.h"

namespace fq {

QString onDeviceModelsFolder()
{
    return path::appending(AppPaths::applicationSupport(), QStringLiteral("models"));
}

} // namespace fq
