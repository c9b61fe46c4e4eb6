// What the analysis pass asks of an image analyser, and the searchable words of an image's labels.
#pragma once

#include "search/SearchIndex.h"

#include <QtCore/QHash>
#include <QtCore/QStringList>
#include <QtGui/QImage>

#include <optional>

namespace fq {

// Analyses one cached thumbnail on this computer: labels, text, faces and a feature print.
// Implementations are used from the indexer's pump only, one image at a time.
class SearchImageAnalyzer
{
public:
    virtual ~SearchImageAnalyzer() = default;
    // The record without its searchable words, or nothing when the analysis failed twice.
    virtual std::optional<SearchVisionRecord> analyze(const QImage &thumbnail) = 0;
    // Whether labels (objects and scenes) are recognised at all.
    virtual bool classifiesImages() const = 0;
    // The distance of two stored feature prints; nothing for a print this analyser did not make.
    virtual std::optional<float> printDistance(const QByteArray &a, const QByteArray &b) const = 0;
};

// The searchable words: each label, its words of at least 3 characters, then each translation
// and its words, without repeats (compared without case), joined with blanks.
QString buildVisionText(const QStringList &labels, const QHash<QString, QStringList> &translations);

// The analyser's record completed with its searchable words, from the labels' translations.
std::optional<SearchVisionRecord> analyzeThumbnail(SearchImageAnalyzer &analyzer, const QImage &thumbnail);

} // namespace fq
