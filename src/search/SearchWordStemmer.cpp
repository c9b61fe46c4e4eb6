// Snowball stemming through libstemmer; see SearchWordStemmer.h.
#include "search/SearchWordStemmer.h"

#include <libstemmer.h>

#include <mutex>

namespace fq {

namespace {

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
