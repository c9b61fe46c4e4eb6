// The search field's grammar: reads what was typed ("3 stelle rosso luglio 2019", "people iso 3200
// f/1.4", part of a file name) word by word into a SearchQuery, English and Italian mixed freely.
#pragma once

#include "browser/SearchQuery.h"
#include "search/SearchDates.h"

#include <QtCore/QStringList>

#include <functional>
#include <memory>

namespace fq {

class WordStemmer;

// What a reading depends on besides the text.
struct SearchGrammarContext {
    SearchCalendar calendar;
    std::function<QStringList()> equipmentNames; // lower-cased camera and lens names
    std::shared_ptr<const WordStemmer> stemmer;

    // Now, the system's zone, the shared index's names and Snowball.
    static SearchGrammarContext current();
};

// Never fails: a text without words gives the empty query with its raw text. `text` is trimmed by
// the caller. Any thread.
SearchQuery parseSearchText(const QString &text);
SearchQuery parseSearchText(const QString &text, const SearchGrammarContext &context);

} // namespace fq
