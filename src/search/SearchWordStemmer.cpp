// Snowball stemming through libstemmer; see SearchWordStemmer.h.
#include "search/SearchWordStemmer.h"

#include <QtCore/QStringList>

#include <libstemmer.h>

#include <mutex>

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
    if (base.endsWith(QStringLiteral("ch")) || base.endsWith(QStringLiteral("gh"))) {
        forms.append(base.chopped(1) + u'a');
        forms.append(base.chopped(1) + u'o');
    }
    if (base.endsWith(QStringLiteral("ci")) || base.endsWith(QStringLiteral("gi"))) // spiaggia, spiagge
        forms.append(base.chopped(1) + u'e');
    if (base.endsWith(u'i')) // negozio, negozi
        forms.append(base);
    return forms;
}

// A libstemmer stemmer is not safe to share between threads: each call takes the lock.
class SnowballStemmer final : public WordStemmer
{
public:
    SnowballStemmer()
        : m_english(sb_stemmer_new("english", "UTF_8"))
        , m_italian(sb_stemmer_new("italian", "UTF_8"))
    {
    }
    ~SnowballStemmer() override
    {
        if (m_english)
            sb_stemmer_delete(m_english);
        if (m_italian)
            sb_stemmer_delete(m_italian);
    }

    QString lemma(const QString &word) const override
    {
        const QByteArray utf8 = word.toUtf8();
        std::lock_guard lock(m_mutex);
        const QString english = stem(m_english, utf8);
        if (!english.isEmpty() && english != word)
            return english;
        const QString italian = stem(m_italian, utf8);
        return italian.isEmpty() ? word : italian;
    }

    bool inflects(const QString &word, const QString &other) const override
    {
        if (word == other || italianForms(word).contains(other) || italianForms(other).contains(word))
            return true;
        std::lock_guard lock(m_mutex);
        const QString english = stem(m_english, word.toUtf8());
        return !english.isEmpty() && english == stem(m_english, other.toUtf8());
    }

private:
    static QString stem(sb_stemmer *stemmer, const QByteArray &utf8)
    {
        if (!stemmer)
            return {};
        const sb_symbol *out
            = sb_stemmer_stem(stemmer, reinterpret_cast<const sb_symbol *>(utf8.constData()), int(utf8.size()));
        if (!out)
            return {};
        return QString::fromUtf8(reinterpret_cast<const char *>(out), sb_stemmer_length(stemmer));
    }

    mutable std::mutex m_mutex;
    sb_stemmer *m_english;
    sb_stemmer *m_italian;
};

} // namespace

std::shared_ptr<const WordStemmer> WordStemmer::snowball()
{
    static const std::shared_ptr<const WordStemmer> stemmer = std::make_shared<SnowballStemmer>();
    return stemmer;
}

} // namespace fq
