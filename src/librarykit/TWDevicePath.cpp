// Device paths; see TWDevicePath.h.
#include "librarykit/TWDevicePath.h"

namespace fq {

std::optional<TWDevicePath::Parsed> TWDevicePath::parse(const QString &text)
{
    const QLatin1String scheme("vorlaine://");
    if (!text.startsWith(scheme))
        return std::nullopt;
    const QString rest = text.mid(scheme.size());
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString idText = slash < 0 ? rest : rest.left(slash);
    const QUuid id = QUuid::fromString(idText);
    if (id.isNull() || idText.size() != 36)
        return std::nullopt;
    QString subpath = slash < 0 ? QString() : rest.mid(slash + 1);
    while (subpath.startsWith(QLatin1Char('/')))
        subpath.remove(0, 1);
    while (subpath.endsWith(QLatin1Char('/')))
        subpath.chop(1);
    return Parsed{id, subpath};
}

} // namespace fq
