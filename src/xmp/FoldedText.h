// Hash and equality of texts compared without regard to case, exactly as QString::compare with
// Qt::CaseInsensitive compares them (code point by code point, simple case folding), for sets
// and maps that are asked with a QStringView and build no folded copy to ask.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringView>

#include <cstddef>
#include <unordered_map>
#include <unordered_set>

namespace fq {

struct FoldedHash {
    using is_transparent = void;
    std::size_t operator()(QStringView text) const noexcept;
};

struct FoldedEqual {
    using is_transparent = void;
    bool operator()(QStringView a, QStringView b) const noexcept
    {
        return a.compare(b, Qt::CaseInsensitive) == 0;
    }
};

using FoldedSet = std::unordered_set<QString, FoldedHash, FoldedEqual>;
template <typename T> using FoldedMap = std::unordered_map<QString, T, FoldedHash, FoldedEqual>;

} // namespace fq
