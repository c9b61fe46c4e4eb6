// The searchable words of an image; see SearchImageAnalyzer.h.
#include "search/SearchImageAnalyzer.h"

#include "search/SearchTagLocalizer.h"

#include <QtCore/QSet>

namespace fq {

// The label "traffic light" with the translation "semaforo" gives "traffic light traffic light
// semaforo": the phrase, its two words, then the translation. Words keep their first spelling and
// the order in which they came.
QString buildVisionText(const QStringList &labels, const QHash<QString, QStringList> &translations)
{
    QStringList words;
    QSet<QString> taken;
    const auto add = [&](const QString &word) {
        const QString trimmed = word.trimmed();
        // Keys are lower-cased and trimmed, so "Dog" after "dog" is dropped, as is an empty
        // translation.
        if (trimmed.isEmpty() || taken.contains(trimmed.toLower()))
            return;
        taken.insert(trimmed.toLower());
        words.append(trimmed);
    };
    const auto addWithParts = [&](const QString &text) {
        add(text);
        for (const QString &part : text.split(u' ', Qt::SkipEmptyParts)) {
            // Leaves out short parts such as "of"; a whole label of two letters still gets in
            // through add(text).
            if (part.size() >= 3)
                add(part);
        }
    };
    for (const QString &label : labels) {
        addWithParts(label);
        for (const QString &translation : translations.value(label))
            addWithParts(translation);
    }
    return words.join(u' ');
}

std::optional<SearchVisionRecord> analyzeThumbnail(SearchImageAnalyzer &analyzer, const QImage &thumbnail)
{
    std::optional<SearchVisionRecord> record = analyzer.analyze(thumbnail);
    if (!record)
        return std::nullopt;
    QStringList labels;
    for (const SearchLabel &tag : record->tags)
        labels.append(tag.label);
    // Replaces whatever the analyser left in searchText.
    record->searchText = buildVisionText(labels, SearchTagLocalizer::shared().translationsByLabel(labels));
    return record;
}

} // namespace fq
