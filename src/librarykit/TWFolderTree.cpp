// Folder tree paths; see TWFolderTree.h.
#include "librarykit/TWFolderTree.h"

#include "librarykit/TWSchema.h"

namespace fq {

namespace {

// An "é" held as one character matches an "e" followed by a combining accent, since both sides are
// composed before comparing. Letter case still counts.
bool canonicallyEqual(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// UTF-16 code units reordered so that comparing them orders by Unicode scalar: surrogates (the
// scalars above U+FFFF) sort after every other unit.
char16_t scalarOrder(char16_t unit)
{
    // Surrogates move up to 0xF800–0xFFFF and the units from 0xE000 move down to 0xD800–0xF7FF.
    // The two ranges swap without overlapping, so different units stay different.
    if (unit >= 0xD800 && unit < 0xE000)
        return char16_t(unit + 0x2000);
    if (unit >= 0xE000)
        return char16_t(unit - 0x800);
    return unit;
}

} // namespace

QStringList TWFolderTree::pathComponents(const QString &path)
{
    return path.split(TWSchema::pathSeparator, Qt::SkipEmptyParts);
}

bool TWFolderTree::componentsEqual(const QStringList &a, const QStringList &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!canonicallyEqual(a[i], b[i]))
            return false;
    }
    return true;
}

bool TWFolderTree::isStrictDescendant(const QStringList &child, const QStringList &ancestor)
{
    // An empty ancestor has no descendants here, so a row with an empty path never takes in the
    // whole tree. The size test also keeps first() below within the child's length.
    if (ancestor.isEmpty() || ancestor.size() >= child.size())
        return false;
    return componentsEqual(child.first(ancestor.size()), ancestor);
}

bool TWFolderTree::isSameOrInside(const QStringList &child, const QStringList &ancestor)
{
    return componentsEqual(child, ancestor) || isStrictDescendant(child, ancestor);
}

std::optional<QStringList> TWFolderTree::relativeComponents(const QStringList &child, const QStringList &ancestor)
{
    if (!isSameOrInside(child, ancestor))
        return std::nullopt;
    return child.mid(ancestor.size());
}

TWFolderTree::SortKey TWFolderTree::sortKey(const QString &displayPath)
{
    return { pathComponents(displayPath).size(), displayPath.normalized(QString::NormalizationForm_C) };
}

bool TWFolderTree::precedes(const SortKey &a, const SortKey &b)
{
    // Depth decides before text, so "Z" comes before "A/B" and a parent always precedes its
    // subfolders.
    if (a.depth != b.depth)
        return a.depth < b.depth;
    const qsizetype common = std::min(a.composed.size(), b.composed.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = scalarOrder(a.composed[i].unicode());
        const char16_t y = scalarOrder(b.composed[i].unicode());
        if (x != y)
            return x < y;
    }
    // With a common prefix the shorter path goes first. For equal paths neither precedes, which
    // lets the stable sort keep their order.
    return a.composed.size() < b.composed.size();
}

} // namespace fq
