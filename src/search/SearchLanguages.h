// The search languages: English and the user's own language always, plus the languages the user
// added under "TWSearchLanguages". The analysis's tags are translated into them and indexed.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

class QLocale;

namespace fq {

// The search-language code of a language: its lower-case language code ("en", "it"); for Chinese,
// Serbian, Azerbaijani, Uzbek, Mongolian, Punjabi, Kurdish and Bosnian followed by "-" and its
// script ("zh-Hans", "sr-Cyrl"). "" for a locale without a language.
QString searchLanguageCode(const QLocale &language);
// The text trimmed, then as searchLanguageCode reads it as a language identifier; "" for blank,
// the trimmed text itself for an identifier of no language known here.
QString normalizedSearchLanguageCode(const QString &text);
// ["en"], or "en" and the code of the user's language when that is another one.
QStringList defaultSearchLanguages();
// The defaults, then the stored codes normalized, in stored order, without blanks or repeats.
// Never empty; "en" is first.
QStringList currentSearchLanguages();
// The language's name with its first letter upper-cased ("Italian", "Chinese (Simplified Han)");
// the code itself when it names no language.
QString searchLanguageDisplayName(const QString &code);
// Adds or removes one added language. A default language or a blank code changes nothing; so does
// a code whose presence already matches. Otherwise writes "TWSearchLanguages", logs the languages
// and posts "TWSearchLanguagesChanged" on the calling thread.
void setSearchLanguageEnabled(const QString &code, bool enabled);

} // namespace fq
