// Snowball stemming through libstemmer; see SearchWordStemmer.h.
#include "search/SearchWordStemmer.h"

#include "search/SearchLanguages.h"

#include <QtCore/QStringList>

#include <libstemmer.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace fq {

namespace {

// The forms an Italian noun or adjective takes in gender and number, from one of them.
QStringList italianForms(const QString &word)
{
    static const QString vowels = QStringLiteral("aeio");
    if (word.size() < 3 || !vowels.contains(word.back()))
        return {};
    const QString base = word.chopped(1);
    QStringList forms;
    for (const QChar vowel : vowels)
        forms.append(base + vowel);
    if (base.endsWith(u'c') || base.endsWith(u'g')) { // amica, amiche; lago, laghi
        forms.append(base + QStringLiteral("he"));
        forms.append(base + QStringLiteral("hi"));
    }
    // "amiche" loses its e and gives "amich"; without the h, "amic" takes the endings of "amica"
    // and "amico".
    if (base.endsWith(QStringLiteral("ch")) || base.endsWith(QStringLiteral("gh"))) {
        forms.append(base.chopped(1) + u'a');
        forms.append(base.chopped(1) + u'o');
    }
    // "spiaggia" leaves "spiaggi", and the i goes too before the e is added: "spiagge".
    if (base.endsWith(QStringLiteral("ci")) || base.endsWith(QStringLiteral("gi"))) // spiaggia, spiagge
        forms.append(base.chopped(1) + u'e');
    if (base.endsWith(u'i')) // negozio, negozi
        forms.append(base);
    return forms;
}

// Snowball's name of a search language: the language without its script; Norwegian Bokmål is
// Snowball's Norwegian.
QByteArray snowballName(const QString &code)
{
    const QString language = code.section(u'-', 0, 0);
    return language == u"nb" ? QByteArrayLiteral("no") : language.toLatin1();
}

// Null when the code is empty or Snowball has no such language; otherwise the caller owns the
// stemmer and has to delete it.
sb_stemmer *newStemmer(const QString &code)
{
    const QByteArray name = snowballName(code);
    return name.isEmpty() ? nullptr : sb_stemmer_new(name.constData(), "UTF_8");
}

// A libstemmer stemmer is not safe to share between threads: each call takes the lock.
class SnowballStemmer final : public WordStemmer
{
public:
    explicit SnowballStemmer(const QStringList &others)
        : m_english(sb_stemmer_new("english", "UTF_8"))
        , m_italian(sb_stemmer_new("italian", "UTF_8"))
    {
        for (const QString &code : others) {
            // Codes without a stemmer are dropped here, so m_others holds no null; m_english and
            // m_italian may be null, which stem() answers with an empty text.
            if (sb_stemmer *stemmer = newStemmer(code))
                m_others.push_back(stemmer);
        }
    }
    ~SnowballStemmer() override
    {
        if (m_english)
            sb_stemmer_delete(m_english);
        if (m_italian)
            sb_stemmer_delete(m_italian);
        for (sb_stemmer *stemmer : m_others)
            sb_stemmer_delete(stemmer);
    }

    QString lemma(const QString &word) const override
    {
        const QByteArray utf8 = word.toUtf8();
        std::lock_guard lock(m_mutex);
        // The first stemmer that changes the word decides; an empty stem counts as no answer, and
        // a word that none of them changes comes back as it was.
        for (sb_stemmer *stemmer : stemmersInTurn()) {
            const QString base = stem(stemmer, utf8);
            if (!base.isEmpty() && base != word)
                return base;
        }
        return word;
    }

    bool inflects(const QString &word, const QString &other) const override
    {
        // Both directions are tried because the endings are not symmetrical: "negozio" yields
        // "negozi", but "negozi" is cut to "negoz" and does not yield "negozio".
        if (word == other || italianForms(word).contains(other) || italianForms(other).contains(word))
            return true;
        const QByteArray a = word.toUtf8(), b = other.toUtf8();
        std::lock_guard lock(m_mutex);
        const auto agree = [&](sb_stemmer *stemmer) {
            const QString base = stem(stemmer, a);
            // Without the emptiness test, a missing stemmer would give two empty stems and make
            // any two words agree.
            return !base.isEmpty() && base == stem(stemmer, b);
        };
        return agree(m_english) || std::any_of(m_others.cbegin(), m_others.cend(), agree);
    }

private:
    std::vector<sb_stemmer *> stemmersInTurn() const
    {
        std::vector<sb_stemmer *> stemmers { m_english, m_italian };
        stemmers.insert(stemmers.end(), m_others.cbegin(), m_others.cend());
        return stemmers;
    }

    static QString stem(sb_stemmer *stemmer, const QByteArray &utf8)
    {
        if (!stemmer)
            return {};
        const sb_symbol *out
            = sb_stemmer_stem(stemmer, reinterpret_cast<const sb_symbol *>(utf8.constData()), int(utf8.size()));
        if (!out)
            return {};
        // The result lies in the stemmer's own buffer, which its next call overwrites, so it is
        // copied out here; the callers hold m_mutex until then.
        return QString::fromUtf8(reinterpret_cast<const char *>(out), sb_stemmer_length(stemmer));
    }

    mutable std::mutex m_mutex;
    sb_stemmer *m_english;
    sb_stemmer *m_italian;
    std::vector<sb_stemmer *> m_others;
};

} // namespace

bool WordStemmer::hasSnowballStemmer(const QString &code)
{
    // Creating a stemmer is the test, so it is deleted again at once.
    sb_stemmer *stemmer = newStemmer(code);
    if (stemmer)
        sb_stemmer_delete(stemmer);
    return stemmer != nullptr;
}

std::shared_ptr<const WordStemmer> WordStemmer::snowball(const QStringList &languages)
{
    QStringList others;
    for (const QString &code : languages) {
        const QByteArray name = snowballName(code);
        // English and Italian are left out since SnowballStemmer creates both itself; "en-GB" is
        // cut to "en" and left out as well.
        if (name != "en" && name != "it" && hasSnowballStemmer(code))
            others.append(code);
    }
    // One stemmer a set of languages, kept while the languages stay.
    static std::mutex lock;
    static QStringList madeFor;
    static std::shared_ptr<const WordStemmer> made;
    const std::lock_guard guard(lock);
    // The filtered list is compared, so adding a language Snowball lacks keeps the stemmer, while
    // a new order makes another, because lemma() asks in that order. Holders of the replaced one
    // keep it alive through their shared_ptr.
    if (!made || madeFor != others) {
        made = std::make_shared<SnowballStemmer>(others);
        madeFor = others;
    }
    return made;
}

std::shared_ptr<const WordStemmer> WordStemmer::snowball()
{
    return snowball(currentSearchLanguages());
}

} // namespace fq
