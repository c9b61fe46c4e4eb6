// The file manager's order of names; see FinderOrder.h.
#include "platform/text/FinderOrder.h"

#include <QtCore/QCollator>
#include <QtCore/QLocale>

#include <algorithm>

namespace fq {

namespace {

QCollator &threadCollator()
{
    thread_local QCollator collator = [] {
        QCollator c { QLocale() };
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

template <class T> int compareValues(const T &left, const T &right)
{
    return (right < left) - (left < right);
}

} // namespace

// The collator's own numeric mode is not available with every locale backend, so the digit runs
// are split here.
FinderKey FinderKey::of(const QString &name)
{
    FinderKey key;
    QCollator &collator = threadCollator();
    qsizetype i = 0;
    while (i < name.size()) {
        const bool digit = name[i].isDigit();
        qsizetype j = i;
        while (j < name.size() && name[j].isDigit() == digit)
            ++j;
        Chunk chunk;
        chunk.isNumber = digit;
        if (digit) {
            qsizetype k = i;
            while (k + 1 < j && name[k] == u'0')
                ++k;
            chunk.digits = name.mid(k, j - k);
        } else {
            // Folded first: the collator of the C locale ignores its case setting.
            chunk.text = collator.sortKey(name.mid(i, j - i).toCaseFolded());
        }
        key.m_chunks.push_back(std::move(chunk));
        i = j;
    }
    return key;
}

int FinderKey::compare(const FinderKey &other) const
{
    const size_t n = std::min(m_chunks.size(), other.m_chunks.size());
    for (size_t i = 0; i < n; ++i) {
        const Chunk &a = m_chunks[i];
        const Chunk &b = other.m_chunks[i];
        if (a.isNumber != b.isNumber)
            return a.isNumber ? -1 : 1;
        int c = 0;
        if (a.isNumber) {
            c = compareValues(a.digits.size(), b.digits.size());
            if (c == 0)
                c = compareValues(QString::compare(a.digits, b.digits), 0);
        } else {
            c = compareValues(a.text->compare(*b.text), 0);
        }
        if (c != 0)
            return c;
    }
    return compareValues(m_chunks.size(), other.m_chunks.size());
}

int finderCompare(const QString &left, const QString &right)
{
    return FinderKey::of(left).compare(FinderKey::of(right));
}

} // namespace fq
