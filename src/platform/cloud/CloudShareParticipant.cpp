// People of the cloud layer; see CloudShareParticipant.h.
#include "platform/cloud/CloudShareParticipant.h"

#include <QtCore/QStringList>

namespace fq {

namespace {

// Joins the parts of a person's name into one string, with order and spacing chosen by locale and
// script. formatted() does the work, and isEmpty() relies on it.
bool isHanOrKana(QChar::Script script)
{
    return script == QChar::Script_Han || script == QChar::Script_Hiragana
        || script == QChar::Script_Katakana || script == QChar::Script_Hangul;
}

// True when every letter of the text belongs to the Han, kana or Hangul scripts.
bool isWrittenInEastAsianScript(const QString &text)
{
    bool sawLetter = false;
    // Whole code points are needed, as rarer Han characters take two UTF-16 units.
    for (const char32_t code : text.toUcs4()) {
        if (!QChar::isLetter(code))
            continue;
        if (!isHanOrKana(QChar::script(code)))
            return false;
        sawLetter = true;
    }
    // Text without letters gives false, so its parts keep their spaces.
    return sawLetter;
}

} // namespace

bool PersonNameComponents::isEmpty() const
{
    return formatted().isEmpty() && nickname.trimmed().isEmpty();
}

QString PersonNameComponents::formatted(const QLocale &locale) const
{
    const QLocale::Language language = locale.language();
    const bool eastAsian = language == QLocale::Chinese || language == QLocale::Japanese
        || language == QLocale::Korean;
    const bool familyFirst
        = eastAsian || language == QLocale::Hungarian || language == QLocale::Vietnamese;

    const QString *order[] = { &namePrefix, &givenName, &middleName, &familyName, &nameSuffix };
    // Swaps given and family name only; prefix, middle name and suffix stay put. Given "Taro" and
    // family "Yamada" become "Yamada Taro" in Japanese.
    if (familyFirst)
        std::swap(order[1], order[3]);
    QStringList parts;
    for (const QString *part : order) {
        const QString trimmed = part->trimmed();
        if (!trimmed.isEmpty())
            parts.append(trimmed);
    }
    const QString joined = parts.join(QString());
    // One letter of another script anywhere in the name keeps the spaces.
    const bool noSpace = eastAsian && isWrittenInEastAsianScript(joined);
    return parts.join(noSpace ? QString() : QStringLiteral(" "));
}

} // namespace fq
