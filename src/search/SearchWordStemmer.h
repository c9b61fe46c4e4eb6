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

    // Snowball's English stemmer, then its Italian one when English leaves the word unchanged.
    static std::shared_ptr<const WordStemmer> snowball();
};

} // namespace fq
