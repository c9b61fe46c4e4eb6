// Finder order; see FinderOrder.h.
#include "sidebar/FinderOrder.h"

namespace fq {

// Walks both names side by side and cuts each into alternating runs of digits and other text. Two
// digit runs are compared as numbers, anything else as case-folded text in the locale's collation,
// and the first difference decides. For "photo 2" and "photo 10" the text runs are equal, then 2
// sorts before 10.
int sidebarNameCompare(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ie = i;
            qsizetype je = j;
            while (ie < a.size() && a[ie].isDigit())
                ++ie;
            while (je < b.size() && b[je].isDigit())
                ++je;
            // Leading zeros do not change a number's value.
            qsizetype is = i;
            qsizetype js = j;
            while (is + 1 < ie && a[is] == QLatin1Char('0'))
                ++is;
            while (js + 1 < je && b[js] == QLatin1Char('0'))
                ++js;
            // With leading zeros gone, the run with more digits is the larger number, so nothing
            // is converted and long runs cannot overflow. "000" keeps one zero.
            if (ie - is != je - js)
                return ie - is < je - js ? -1 : 1;
            if (const int c = QStringView(a).mid(is, ie - is).compare(QStringView(b).mid(js, je - js)))
                return c;
            i = ie;
            j = je;
            continue;
        }
        qsizetype ie = i;
        qsizetype je = j;
        while (ie < a.size() && !a[ie].isDigit())
            ++ie;
        while (je < b.size() && !b[je].isDigit())
            ++je;
        const QString left = a.mid(i, ie - i).toCaseFolded();
        const QString right = b.mid(j, je - j).toCaseFolded();
        if (const int c = QString::localeAwareCompare(left, right))
            return c;
        i = ie;
        j = je;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    // Reached when all runs tie, as for "a01" and "a1"; plain text then orders them. Names
    // differing only in case return zero.
    return QString::compare(a, b, Qt::CaseInsensitive);
}

} // namespace fq
