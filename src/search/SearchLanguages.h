// The search languages: English and the user's own language always, plus the languages the user
// added under "TWSearchLanguages". Text in photos is read in them, and a typed word finds its
// other forms by their stemmers; English and Italian, whose words the grammar understands, are
// always read and stemmed. The analysis's labels are translated into them where a dictionary
// reaches them (SearchTagLocalizer, DictionaryTranslation.h).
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
// The language's name in the user's language, its first letter upper-cased ("German" in English,
// "Tedesco" in Italian, "Chinese (Simplified)"); the code itself when it names no language.
QString searchLanguageDisplayName(const QString &code);
// The same name in the language of `displayLanguage` (English for the C locale).
QString searchLanguageDisplayName(const QString &code, const QLocale &displayLanguage);
// Adds or removes one added language. A default language or a blank code changes nothing; so does
// a code whose presence already matches. Otherwise writes "TWSearchLanguages", logs the languages
// and posts "TWSearchLanguagesChanged" on the calling thread.
void setSearchLanguageEnabled(const QString &code, bool enabled);

// ["en", "it"]: the languages the grammar understands, always read in photos and stemmed.
QStringList builtInSearchLanguages();
// The built-in languages, then the current ones that are not among them.
QStringList readingLanguages();

// Tesseract's name of a language's trained data ("deu"; "nor" for Norwegian Bokmål): its Debian
// package is "tesseract-ocr-" followed by it. "" for a code of no language.
QString textDataName(const QString &code);
// The folder of Tesseract's trained data: $TESSDATA_PREFIX, as Tesseract reads it, else Debian's.
QString textDataFolder();
// The language's trained data is in the folder.
bool hasTextData(const QString &code, const QString &folder = textDataFolder());
// The reading languages as Tesseract names them, joined with "+": Italian and English first, then
// every other whose data is installed, in order.
QString textEngineLanguages();
// The codes of every language this computer can read text in or stem (a Snowball stemmer, or
// Tesseract's data in the folder), in no particular order.
QStringList searchLanguageCandidates(const QString &folder = textDataFolder());

} // namespace fq
