// The search languages; see SearchLanguages.h.
#include "search/SearchLanguages.h"

#include "platform/defaults/Defaults.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "search/SearchWordStemmer.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QLocale>
#include <QtCore/QSet>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstring>

namespace fq {

namespace {

// Keeps the user's added languages in Defaults and derives the other lists from them. The stored
// codes follow the defaults to make the current languages, and those follow English and Italian to
// make the reading languages, which textEngineLanguages() maps to Tesseract's names. Codes pass
// through searchLanguageCode() or normalizedSearchLanguageCode() first, so plain string comparison
// is enough to find repeats. setSearchLanguageEnabled() is the one writer of the stored list and
// announces each change.
const QString languagesKey = QStringLiteral("TWSearchLanguages");

bool hasLanguage(const QLocale &locale)
{
    // QLocale falls back to the C locale for an identifier it does not know, so C here also means
    // "not recognized".
    return locale.language() != QLocale::C && locale.language() != QLocale::AnyLanguage;
}

// The stored codes, trimmed and normalized, blanks dropped.
QStringList storedCodes()
{
    QStringList codes;
    // Repeats are kept here; currentSearchLanguages() drops them through withoutRepeats().
    for (const QString &entry : Defaults::shared().stringList(languagesKey)) {
        const QString code = normalizedSearchLanguageCode(entry);
        if (!code.isEmpty())
            codes.append(code);
    }
    return codes;
}

// The first list, then the codes of the second it lacks, in order.
QStringList withoutRepeats(QStringList first, const QStringList &then)
{
    // Order is kept, and the first list wins: en, it followed by en, de, de gives en, it, de.
    for (const QString &code : then) {
        if (!first.contains(code))
            first.append(code);
    }
    return first;
}

} // namespace

QStringList builtInSearchLanguages()
{
    return { QStringLiteral("en"), QStringLiteral("it") };
}

QStringList readingLanguages()
{
    // For a German user who added French, the current languages are en, de, fr and the result is
    // en, it, de, fr.
    return withoutRepeats(builtInSearchLanguages(), currentSearchLanguages());
}

QString textDataName(const QString &code)
{
    // Tesseract's own names where ISO 639-2 has another, or a script sets the data apart.
    static const QHash<QString, QString> own { { QStringLiteral("nb"), QStringLiteral("nor") },
        { QStringLiteral("sr-Latn"), QStringLiteral("srp_latn") }, { QStringLiteral("zh-Hans"), QStringLiteral("chi_sim") },
        { QStringLiteral("zh-Hant"), QStringLiteral("chi_tra") }, { QStringLiteral("az-Cyrl"), QStringLiteral("aze_cyrl") },
        { QStringLiteral("uz-Cyrl"), QStringLiteral("uzb_cyrl") } };
    // Looked up before QLocale, whose language code would lose the script: "zh-Hans" and "zh-Hant"
    // would share one name. The keys match exactly, case included, so the code must be in
    // normalized form.
    if (const auto it = own.constFind(code); it != own.cend())
        return *it;
    const QLocale locale(code);
    if (!hasLanguage(locale))
        return {};
    // The T variant is the one Tesseract follows: German is "deu", where the B variant has "ger".
    return QLocale::languageToCode(locale.language(), QLocale::ISO639Part2T);
}

QString textDataFolder()
{
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    // An unset variable and an empty one both read as empty and give the default folder.
    return prefix.isEmpty() ? QStringLiteral("/usr/share/tesseract-ocr/5/tessdata") : prefix;
}

bool hasTextData(const QString &code, const QString &folder)
{
    const QString name = textDataName(code);
    return !name.isEmpty() && QFileInfo(folder + u'/' + name + QStringLiteral(".traineddata")).isFile();
}

QString textEngineLanguages()
{
    // These two are listed without looking for their data; the others join only when their file is
    // in the folder. With German data installed and German among the reading languages, the result
    // is "ita+eng+deu".
    QStringList names { QStringLiteral("ita"), QStringLiteral("eng") };
    const QString folder = textDataFolder();
    for (const QString &code : readingLanguages()) {
        const QString name = textDataName(code);
        if (!name.isEmpty() && !names.contains(name) && hasTextData(code, folder))
            names.append(name);
    }
    return names.join(u'+');
}

QStringList searchLanguageCandidates(const QString &folder)
{
    QSet<QString> codes;
    for (int language = QLocale::AnyLanguage + 1; language <= QLocale::LastLanguage; ++language) {
        const QLocale locale(QLocale::Language(language), QLocale::AnyScript, QLocale::AnyTerritory);
        // QLocale substitutes another locale when it has no data for the requested language, and
        // the comparison reveals that.
        if (locale.language() != QLocale::Language(language))
            continue; // no locale data for it
        const QString code = searchLanguageCode(locale);
        if (code.isEmpty() || codes.contains(code))
            continue;
        if (WordStemmer::hasSnowballStemmer(code) || hasTextData(code, folder))
            codes.insert(code);
    }
    return QStringList(codes.cbegin(), codes.cend());
}

QString searchLanguageCode(const QLocale &language)
{
    if (!hasLanguage(language))
        return {};
    const QString code = QLocale::languageToCode(language.language()).toLower();
    // Only these languages carry a script in their code: English stays "en" although its script is
    // Latin, while Serbian in Cyrillic becomes "sr-Cyrl".
    static const QSet<QString> scripted { QStringLiteral("zh"), QStringLiteral("sr"),
        QStringLiteral("az"), QStringLiteral("uz"), QStringLiteral("mn"), QStringLiteral("pa"),
        QStringLiteral("ku"), QStringLiteral("bs") };
    // QLocale fills a missing script with the language's likely one.
    if (!scripted.contains(code) || language.script() == QLocale::AnyScript)
        return code;
    return code + QLatin1Char('-') + QLocale::scriptToCode(language.script());
}

QString normalizedSearchLanguageCode(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    const QLocale locale(trimmed);
    // A territory is dropped, so "de_AT" becomes "de". Unknown text is kept rather than blanked,
    // so a stored code that QLocale does not know stays in the list.
    return hasLanguage(locale) ? searchLanguageCode(locale) : trimmed;
}

QStringList defaultSearchLanguages()
{
    const QLocale user;
    // The C locale speaks English.
    const QString own = hasLanguage(user) ? searchLanguageCode(user) : QStringLiteral("en");
    // Any English locale, such as en_GB, also reduces to "en" and must not list it twice.
    if (own == u"en" || own.isEmpty())
        return { QStringLiteral("en") };
    return { QStringLiteral("en"), own };
}

QStringList currentSearchLanguages()
{
    return withoutRepeats(defaultSearchLanguages(), storedCodes());
}

QString searchLanguageDisplayName(const QString &code)
{
    return searchLanguageDisplayName(code, QLocale());
}

QString searchLanguageDisplayName(const QString &code, const QLocale &displayLanguage)
{
    // Qt names languages in English or in their own language only; ICU's locale data names them in
    // any language.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale language = icu::Locale::forLanguageTag(code.trimmed().toStdString(), status);
    // A well-formed tag can still name no language, as "und" does, hence the test for an empty
    // language.
    if (U_FAILURE(status) || language.isBogus() || std::strlen(language.getLanguage()) == 0)
        return code;
    const auto nameIn = [&language](const char *display) {
        icu::UnicodeString name;
        language.getDisplayName(icu::Locale(display), name);
        // fromUtf16() copies the characters, so the result outlives the local ICU string; the
        // length is passed because getBuffer() does not promise a terminator.
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(name.getBuffer()), name.length());
    };
    const bool english = !hasLanguage(displayLanguage);
    QString name = nameIn(english ? "en" : displayLanguage.name().toLatin1().constData());
    // A name that is only the code again: the display language has no names, or the code no language.
    const auto isTheCode = [&code](const QString &text) {
        // ICU separates the parts of a locale with "_", so for "zh-Hans" an echoed "zh_Hans"
        // counts as the code too.
        return text.isEmpty() || text.compare(code, Qt::CaseInsensitive) == 0
            || text.compare(QString(code).replace(u'-', u'_'), Qt::CaseInsensitive) == 0;
    };
    if (isTheCode(name) && !english)
        name = nameIn("en");
    if (isTheCode(name))
        return code;
    // Upper-casing follows the language of the name: in Turkish "i" becomes "İ", not "I".
    const QLocale casing = english ? QLocale(QLocale::English) : displayLanguage;
    return casing.toUpper(name.left(1)) + name.mid(1);
}

void setSearchLanguageEnabled(const QString &rawCode, bool enabled)
{
    const QString code = normalizedSearchLanguageCode(rawCode);
    if (code.isEmpty() || defaultSearchLanguages().contains(code))
        return;
    QStringList codes = storedCodes();
    // Leaving here when nothing changes also avoids a needless notification.
    if (codes.contains(code) == enabled)
        return;
    if (enabled)
        codes.append(code);
    else
        codes.removeAll(code);
    // The write comes first because the log line, and whoever calls currentSearchLanguages() on
    // the notification, reads the list back from Defaults.
    Defaults::shared().setValue(languagesKey, codes);
    BufferedLogger::shared().log(QStringLiteral("🌍 SearchLanguages: lingue della ricerca → ")
        + currentSearchLanguages().join(QStringLiteral(", ")));
    NotificationCenter::defaultCenter().post(QString(notification::TWSearchLanguagesChanged));
}

} // namespace fq
