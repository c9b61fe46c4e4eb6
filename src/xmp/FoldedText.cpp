#include "xmp/FoldedText.h"

#include <QtCore/QChar>

namespace fq {

std::size_t FoldedHash::operator()(QStringView text) const noexcept
{
    // FNV-1a over the folded code points; ASCII, nearly every file name, folds without a table.
    std::size_t hash = 14695981039346656037ull;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (c < 0x80) {
            if (c >= u'A' && c <= u'Z')
                c += u'a' - u'A';
        } else {
            if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                c = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
            c = QChar::toCaseFolded(c);
        }
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}

} // namespace fq
