// The search languages; see SearchLanguages.h.
#include "search/SearchLanguages.h"

#include "platform/defaults/Defaults.h"
#include "platform/notifications/NotificationCenter.h"
#include "platform/notifications/NotificationNames.h"
#include "utils/BufferedLogger.h"

#include <QtCore/QLocale>
#include <QtCore/QSet>

namespace fq {

namespace {

const QString languagesKey = QStringLiteral("TWSearchLanguages");

bool hasLanguage(const QLocale &locale)
{
    return locale.language() != QLocale::C && locale.language() != QLocale::AnyLanguage;
}

// The stored codes, trimmed and normalized, blanks dropped.
QStringList storedCodes()
{
    QStringList codes;
    for (const QString &entry : Defaults::shared().stringList(languagesKey)) {
        const QString code = normalizedSearchLanguageCode(entry);
        if (!code.isEmpty())
            codes.append(code);
    }
    return codes;
}

} // namespace

QString searchLanguageCode(const QLocale &language)
{
    if (!hasLanguage(language))
        return {};
    const QString code = QLocale::languageToCode(language.language()).toLower();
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
    return hasLanguage(locale) ? searchLanguageCode(locale) : trimmed;
}

QStringList defaultSearchLanguages()
{
    const QLocale user;
    // The C locale speaks English.
    const QString own = hasLanguage(user) ? searchLanguageCode(user) : QStringLiteral("en");
    if (own == u"en" || own.isEmpty())
        return { QStringLiteral("en") };
    return { QStringLiteral("en"), own };
}

QStringList currentSearchLanguages()
{
    QStringList languages = defaultSearchLanguages();
    for (const QString &code : storedCodes()) {
        if (!languages.contains(code))
            languages.append(code);
    }
    return languages;
}

QString searchLanguageDisplayName(const QString &code)
{
    const QLocale locale(code);
    if (!hasLanguage(locale))
        return code;
    QString name = QLocale::languageToString(locale.language());
    if (code.contains(QLatin1Char('-')) && locale.script() != QLocale::AnyScript)
        name += QStringLiteral(" (%1)").arg(QLocale::scriptToString(locale.script()));
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return name;
}

void setSearchLanguageEnabled(const QString &rawCode, bool enabled)
{
    const QString code = normalizedSearchLanguageCode(rawCode);
    if (code.isEmpty() || defaultSearchLanguages().contains(code))
        return;
    QStringList codes = storedCodes();
    if (codes.contains(code) == enabled)
        return;
    if (enabled)
        codes.append(code);
    else
        codes.removeAll(code);
    Defaults::shared().setValue(languagesKey, codes);
    BufferedLogger::shared().log(QStringLiteral("🌍 SearchLanguages: lingue della ricerca → ")
        + currentSearchLanguages().join(QStringLiteral(", ")));
    NotificationCenter::defaultCenter().post(QString(notification::TWSearchLanguagesChanged));
}

} // namespace fq
