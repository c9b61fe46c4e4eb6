// Schema names; see TWSchema.h.
#include "librarykit/TWSchema.h"

#include <QtCore/QRegularExpression>

namespace fq {

bool TWSchema::isSharedZoneName(const QString &zoneName)
{
    static const QString prefix = QStringLiteral("shared-");
    if (!zoneName.startsWith(prefix))
        return false;
    // A UUID text in the usual 8-4-4-4-12 hexadecimal form, either case.
    static const QRegularExpression &uuid = *new QRegularExpression(QStringLiteral(
        "\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    return uuid.match(QStringView(zoneName).mid(prefix.size())).hasMatch();
}

} // namespace fq
