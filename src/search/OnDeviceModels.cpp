#include "search/OnDeviceModels.h"

#include <QtCore/QStandardPaths>

namespace fq {

QString onDeviceModelsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/models");
}

} // namespace fq
