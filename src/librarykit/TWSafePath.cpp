// Safe path components; see TWSafePath.h.
#include "librarykit/TWSafePath.h"

#include "platform/files/FilePath.h"

#include <QtCore/QStringList>

namespace fq {

// Refuses rather than repairs: accepted text comes back unchanged. The dot names are compared
// whole, so ".hidden" and "a..b" pass.
std::optional<QString> TWSafePath::component(const QString &text)
{
    if (text.isEmpty() || text == u"." || text == u".." || text.contains(u'/') || text.contains(QChar(0)))
        return std::nullopt;
    return text;
}

std::optional<QString> TWSafePath::join(const QString &root, const QString &relativePath)
{
    if (root.isEmpty() || relativePath.startsWith(u'/'))
        return std::nullopt;
    const QStringList pieces = relativePath.split(u'/', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    QString joined = root;
    // One refused component refuses the whole path: "a/../b" gives nothing and is not folded to
    // "b".
    for (const QString &piece : pieces) {
        const auto checked = component(piece);
        if (!checked)
            return std::nullopt;
        joined = path::appending(joined, *checked);
    }
    // The components alone cannot climb; this holds the promise whatever the root looks like.
    const QString base = path::standardized(root);
    const QString result = path::standardized(joined);
    // The trailing slash makes the comparison stop at a component boundary: with root "/lib", the
    // path "/library/x" does not pass. A root of "/" already ends in one and gets no second. Equal
    // sizes would mean the root itself, which is refused too.
    const QString prefix = base.endsWith(u'/') ? base : base + u'/';
    if (!result.startsWith(prefix) || result.size() == prefix.size())
        return std::nullopt;
    return result;
}

} // namespace fq
