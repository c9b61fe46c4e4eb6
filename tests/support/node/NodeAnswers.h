// The answers node commands give: {"ok":true, …} or {"ok":false,"message":…}.
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>

namespace fq::testing_support {

inline QJsonObject ok(QJsonObject answer = {})
{
    answer.insert(QStringLiteral("ok"), true);
    return answer;
}

inline QJsonObject failed(const QString &message)
{
    return { { QStringLiteral("ok"), false }, { QStringLiteral("message"), message } };
}

} // namespace fq::testing_support
