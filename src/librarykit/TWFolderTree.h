// Path arithmetic over folder rows (anything with a rootName and a "/"-separated displayPath): which
// folders form a tree, and the order in which a tree's folders are processed (parents first).
// Components compare as canonically equivalent Unicode, without case folding.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <algorithm>
#include <optional>
#include <utility>

namespace fq {

class TWFolderTree
{
public:
    TWFolderTree() = delete;

    // The pieces between "/" separators, empty pieces dropped.
    static QStringList pathComponents(const QString &path);
    // The ancestor is not empty, is shorter, and equals the child's first components.
    static bool isStrictDescendant(const QStringList &child, const QStringList &ancestor);
    static bool isSameOrInside(const QStringList &child, const QStringList &ancestor);
    // The child's components after the ancestor's (empty for equal lists); nothing when the child
    // is neither the ancestor nor below it.
    static std::optional<QStringList> relativeComponents(const QStringList &child, const QStringList &ancestor);

    template <class Row> static bool isInside(const Row &row, const Row &root, bool rootCounts)
    {
        if (row.rootName != root.rootName)
            return false;
        const QStringList rowComponents = pathComponents(row.displayPath);
        const QStringList rootComponents = pathComponents(root.displayPath);
        if (rootCounts && componentsEqual(rowComponents, rootComponents))
            return true;
        return isStrictDescendant(rowComponents, rootComponents);
    }

    // Stable: fewer components first, then displayPath in ascending order of the Unicode scalars of
    // its composed form; rows with equal paths keep their order.
    template <class Row> static void sortRows(QList<Row> &rows)
    {
        QList<std::pair<SortKey, Row>> keyed;
        keyed.reserve(rows.size());
        for (Row &row : rows)
            keyed.append({ sortKey(row.displayPath), std::move(row) });
        std::stable_sort(keyed.begin(), keyed.end(),
            [](const auto &a, const auto &b) { return precedes(a.first, b.first); });
        rows.clear();
        for (auto &entry : keyed)
            rows.append(std::move(entry.second));
    }
    template <class Row> static QList<Row> sorted(QList<Row> rows)
    {
        sortRows(rows);
        return rows;
    }

private:
    struct SortKey {
        qsizetype depth = 0;
        QString composed;
    };
    static SortKey sortKey(const QString &displayPath);
    static bool precedes(const SortKey &a, const SortKey &b);
    static bool componentsEqual(const QStringList &a, const QStringList &b);
};

} // namespace fq
