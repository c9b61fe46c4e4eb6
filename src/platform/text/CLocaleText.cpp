/*
 * Converts numbers to and from text with std::to_chars and std::from_chars, which ignore the
 * process locale. Formatting writes into a stack buffer, and only the fixed form can outgrow it
 * and retry on the heap. Parsing screens the text first, then accepts a result only if the
 * conversion used every character. The functions share no state, so they can run on any thread.
 */
#include "platform/text/CLocaleText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace fq::text {

namespace {

bool isPlainAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
    }
    return true;
}

} // namespace

QString formatFixed(double value, int decimals)
{
    char buffer[64];
    auto result
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec == std::errc())
        return QString::fromLatin1(buffer, int(result.ptr - buffer));
    // Large magnitudes or many decimals: the largest double has 309 integer digits.
    std::vector<char> large(std::size_t(320 + std::max(decimals, 0)));
    // The first attempt failed for lack of room. The new size covers a sign, 309 digits, the point
    // and the decimals, with a few bytes to spare.
    result = std::to_chars(
        large.data(), large.data() + large.size(), value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return QString();
    return QString::fromLatin1(large.data(), int(result.ptr - large.data()));
}

QString formatTrimmed(double value, int maxDecimals)
{
    QString text = formatFixed(value, maxDecimals);
    // Without a point the zeros are significant: "100" at zero decimals must not shrink to "1".
    if (text.contains(u'.')) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    // Rounding can leave a bare sign: -0.004 at two decimals gives "-0.00", is trimmed to "-0" and
    // ends as "0".
    if (text == u"-0")
        return QStringLiteral("0");
    return text;
}

QString formatShortest(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec != std::errc())
        return QString();
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

QString formatInteger(qint64 value)
{
    return QString::number(value);
}

std::optional<qint64> parseInteger(QStringView text)
{
    if (text.isEmpty() || !isPlainAscii(text))
        return std::nullopt;
    const QByteArray latin = text.toLatin1();
    const char *begin = latin.constData();
    const char *end = begin + latin.size();
    if (*begin == '+')
        ++begin;
    // from_chars takes a minus but no plus, so the plus is skipped by hand; this check then
    // refuses "+" alone and "+-5".
    if (begin == end || (begin != latin.constData() && *begin == '-'))
        return std::nullopt;
    qint64 value = 0;
    const auto result = std::from_chars(begin, end, value);
    // Refuses trailing text such as "12a", where parsing stops early, and values outside 64 bits
    // such as 9223372036854775808.
    if (result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return value;
}

std::optional<double> parseReal(QStringView text)
{
    if (text.isEmpty() || !isPlainAscii(text))
        return std::nullopt;
    const QByteArray latin = text.toLatin1();
    const char *begin = latin.constData();
    const char *end = begin + latin.size();
    if (*begin == '+')
        ++begin;
    if (begin == end || (begin != latin.constData() && *begin == '-'))
        return std::nullopt;
    // from_chars accepts "inf"/"nan" spellings; a file's real never means those.
    const char first = *begin == '-' ? (begin + 1 < end ? begin[1] : '\0') : *begin;
    // Looks past a minus, so "-inf" is refused on its "i" and a lone "-" on the null character,
    // while "-.5" goes through.
    if (!(first == '.' || (first >= '0' && first <= '9')))
        return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    // "1e400" is out of range for a double and gives nothing, not infinity.
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace fq::text
