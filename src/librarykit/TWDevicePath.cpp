// Device paths; see TWDevicePath.h.
#include "librarykit/TWDevicePath.h"

#include "librarykit/TWAssetID.h"

namespace fq {

namespace {

// Both loops narrow the view without copying, so the result points into the caller's text and is
// valid for as long as that text lives. "/a//b//" becomes "a//b", and "///" becomes empty.
QStringView trimmedOfSlashes(QStringView text)
{
    while (text.startsWith(u'/'))
        text = text.mid(1);
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

} // namespace

QString TWDevicePath::make(const QUuid &rootID, const QString &subpath)
{
    const QStringView trimmed = trimmedOfSlashes(subpath);
    QString text = scheme + TWAssetID::uuidText(rootID);
    // Testing the trimmed text, not the raw one, makes a sub-path of "/" give the same text as an
    // empty one, with no slash after the UUID.
    if (!trimmed.isEmpty())
        text += u'/' + trimmed.toString();
    return text;
}

std::optional<TWDevicePath::Parsed> TWDevicePath::parse(const QString &text)
{
    if (!isDevicePath(text))
        return std::nullopt;
    const QStringView rest = QStringView(text).mid(scheme.size());
    const qsizetype slash = rest.indexOf(u'/');
    const auto root = TWAssetID::parseUUID(slash < 0 ? rest : rest.left(slash));
    if (!root)
        return std::nullopt;
    // A text that ends right after the UUID and one with a bare "/" there both give the root, and
    // they compare equal because QString treats null and empty strings as equal.
    const QStringView subpath = slash < 0 ? QStringView() : trimmedOfSlashes(rest.mid(slash + 1));
    return Parsed { *root, subpath.toString() };
}

std::optional<QUuid> TWDevicePath::rootID(const QString &text)
{
    const auto parsed = parse(text);
    if (!parsed)
        return std::nullopt;
    return parsed->rootID;
}

} // namespace fq
