// The stem of a typed search word: the reading that finds "spiagge" from "spiaggia" and "dogs" from
// "dog" through the index's prefix match.
#pragma once

#include <QtCore/QString>

#include <memory>

namespace fq {

// Gives the base form of one lower-case word; the word itself when it knows none.
class WordStemmer
{
public:
    virtual ~WordStemmer() = default;
    virtual QString lemma(const QString &word) const = 0;
    // Whether the two lower-case words are forms of one word (plural and singular, masculine
    // and feminine, a verb's forms): by default when their base forms agree.
    virtual bool inflects(const QString &word, const QString &other) const
    {
        return word == other || lemma(word) == lemma(other);
    }

    // Snowball's English stemmer, then its Italian one when English leaves the word unchanged,
    // then those of the other search languages in their order (German, French, …, where
    // Snowball has one). Inflections: the English stems agree, or the words differ only in an
    // Italian noun's or adjective's ending (gatto, gatti; spiaggia, spiagge; amica, amiche;
    // negozio, negozi), since the Italian stemmer cuts every final vowel and would make "mare" a
    // form of "mario", or the stems of another search language agree. The stemmer of the current
    // search languages, made again when they change.
    static std::shared_ptr<const WordStemmer> snowball();
    // The same over the given languages beyond English and Italian (search-language codes).
    static std::shared_ptr<const WordStemmer> snowball(const QStringList &languages);
    // Snowball has a stemmer for the language ("de", "nb", "sr-Latn").
    static bool hasSnowballStemmer(const QString &code);
};

} // namespace fq
