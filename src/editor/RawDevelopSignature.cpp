/*
 * Flattens a develop payload into one string, so that two states can be compared with a plain
 * string comparison. Numbers are rounded to fixed decimals on the way, which keeps tiny float
 * differences from counting as edits. Fields follow one another in a fixed order behind separators
 * and short tags, and an absent text is written like an empty one.
 */
#include "editor/RawDevelopSignature.h"

#include "develop/DevelopSettingsXMP.h"
#include "platform/text/CLocaleText.h"

#include <QtCore/QStringList>

namespace fq {

namespace {

// Rounds each number to four decimals, so 0.12341 and 0.12344 both read 0.1234. An empty list
// gives an empty string.
template <class Number>
QString joined(const std::vector<Number> &numbers, QLatin1Char separator)
{
    QStringList parts;
    parts.reserve(qsizetype(numbers.size()));
    for (Number number : numbers)
        parts.append(text::formatFixed(double(number), 4));
    return parts.join(separator);
}

QLatin1StringView flag(bool on)
{
    return on ? QLatin1StringView("1") : QLatin1StringView("0");
}

} // namespace

QString developSignature(const RawDevelopClipboard::Payload &payload)
{
    using namespace RawDevelopClipboard;
    const RawCropRect &crop = payload.crop;
    QString line = joined(payload.values, QLatin1Char(','));
    line += QLatin1Char('|');
    if (!isDefaultProfileName(payload.profileName))
        line += *payload.profileName;
    // Highlights and colors preserved with both simulations off gives "|H1C1P0K0".
    line += QStringLiteral("|H%1C%2P%3K%4")
                .arg(flag(payload.preserveHighlights), flag(payload.preserveColors),
                    flag(payload.printSimulation), flag(payload.cmykSimulation));
    // Path "a.cube" with name "A" gives "|a.cube@A"; with neither, "|@" remains.
    line += QLatin1Char('|') + payload.lutPath.value_or(QString()) + QLatin1Char('@')
        + payload.lutName.value_or(QString());
    line += QLatin1Char('|') + joined(payload.toneCurve, QLatin1Char(';'));
    line += QStringLiteral("|S") + text::formatFixed(payload.straighten, 3);
    line += QStringLiteral("|CR") + joined(std::vector<float> { crop.left, crop.top, crop.right, crop.bottom },
                                        QLatin1Char(','));
    line += QStringLiteral("|D") + text::formatInteger(payload.lutDomain);
    line += QStringLiteral("|LE") + flag(payload.lutEnabled);
    line += QStringLiteral("|X") + payload.ofxPlugin.value_or(QString());
    line += QStringLiteral("|XP") + payload.ofxParams.value_or(QString());
    line += QStringLiteral("|XE") + flag(payload.ofxEnabled);
    line += QStringLiteral("|W") + formatNumberList(payload.colorWheels).value_or(QString());
    line += QStringLiteral("|HS") + formatPointLists(payload.hslCurves).value_or(QString());
    line += QStringLiteral("|WE") + flag(payload.wheelsEnabled);
    line += QStringLiteral("|HE") + flag(payload.hslEnabled);
    line += QStringLiteral("|DN") + flag(payload.denoise);
    return line;
}

} // namespace fq
