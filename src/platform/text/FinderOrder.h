// The file manager's order of names, which every list of names shown to the user follows: runs of
// digits compare by value ("IMG_2" before "IMG_10"), the text between them by the user's
// collation without regard to case. One collator per thread.
#pragma once

#include <QtCore/QCollatorSortKey>
#include <QtCore/QString>

#include <optional>
#include <vector>

namespace fq {

// A name's collation key, computed once for sorting many names.
class FinderKey
{
public:
    static FinderKey of(const QString &name);
    // Negative, zero or positive as this name sorts before, with or after the other.
    int compare(const FinderKey &other) const;

private:
    struct Chunk {
        bool isNumber = false;
        QString digits; // without leading zeros
        std::optional<QCollatorSortKey> text;
    };
    std::vector<Chunk> m_chunks;
};

int finderCompare(const QString &left, const QString &right);

} // namespace fq
