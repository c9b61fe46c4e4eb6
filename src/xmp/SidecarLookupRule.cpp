/*
 * Derives the sidecar name that goes with an image name and picks the one that exists. The base
 * name is settled first, then candidates are tried in a fixed order and the first hit ends the
 * search. The folder's contents are seen only through the facts passed in.
 */
#include "xmp/SidecarLookupRule.h"

#include "platform/files/FilePath.h"
#include "xmp/RawExtensions.h"

namespace fq::detail {

QString sidecarBaseName(const QString &imageName, const SidecarFolderFacts &facts)
{
    const QString stem = path::deletingExtension(imageName);
    const QString extension = path::extension(imageName);
    if (extension.isEmpty() || isRawFile(imageName))
        return stem;
    // hasRawStem() takes lower case, while the result keeps the image's spelling: IMG_1.JPG beside
    // IMG_1.CR2 gives IMG_1.JPG, without it IMG_1.
    const QString key = stem.toLower();
    if (key.isEmpty() || !facts.hasRawStem(key))
        return stem;
    return stem + u'.' + extension;
}

std::optional<QString> findSidecarName(
    const QString &imageName, const SidecarFolderFacts &facts, bool heavyEdits)
{
    const QString base = sidecarBaseName(imageName, facts);
    const QString stem = path::deletingExtension(imageName);
    const QString extension = path::extension(imageName);
    // False once the base is itself qualified, so IMG_1.xmp is left to the raw file and never
    // tried for IMG_1.JPG.
    const bool tryQualified = base == stem && !extension.isEmpty();
    const QString qualifiedBase = stem + u'.' + extension;

    if (QString exact = base + QStringLiteral(".xmp"); facts.exists(exact))
        return exact;
    if (tryQualified) {
        if (QString qualified = qualifiedBase + QStringLiteral(".xmp"); facts.exists(qualified))
            return qualified;
    }
    // The same names written in another case (IMG_1.XMP, img_1.cr2.xmp). Only the exact base name
    // counts: a name that merely begins with it (IMG_10.xmp for IMG_1.CR2, beach_edit.xmp for
    // beach.jpg) is another image's.
    if (std::optional<QString> found = facts.variant(base))
        return found;
    if (tryQualified) {
        if (std::optional<QString> found = facts.variant(qualifiedBase))
            return found;
    }
    if (!heavyEdits)
        return std::nullopt;
    // Matched by exact name and for the base alone.
    if (QString heavyEditsFile = base + QStringLiteral(".acr"); facts.exists(heavyEditsFile))
        return heavyEditsFile;
    return std::nullopt;
}

} // namespace fq::detail
