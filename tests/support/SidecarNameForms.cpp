/*
 * Fills a folder with small image files and entries named like their sidecars, chosen so that
 * names collide by prefix, by case or by extension. A few fixed entries come first, whatever the
 * seed; a seeded generator then decides for each stem which images and sidecar forms exist, and
 * whether a form is a file, a directory or a link. The result lists the images written and the
 * names to ask about, which also include images that were not written.
 */
#include "support/SidecarNameForms.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSet>

#include <random>

#include <unistd.h>

namespace fq::test {
namespace {

// Stems that begin other stems, differ only in case, or fold differently (ß, final sigma,
// the title-case digraph).
const QStringList &stems()
{
    static const QStringList list { QStringLiteral("IMG_1"), QStringLiteral("IMG_10"),
        QStringLiteral("img_1"), QStringLiteral("Img_1"), QStringLiteral("beach"),
        QStringLiteral("beach_edit"), QStringLiteral("a.b"), QStringLiteral("Café"),
        QStringLiteral("CAFÉ"), QStringLiteral("straße"), QStringLiteral("STRASSE"),
        QStringLiteral("Σοφίας"), QStringLiteral("ΣΟΦΊΑΣ"), QStringLiteral("ǅemal"),
        QStringLiteral("ǆemal") };
    return list;
}

const QStringList &imageExtensions()
{
    static const QStringList list { QStringLiteral("CR2"), QStringLiteral("cr2"),
        QStringLiteral("JPG"), QStringLiteral("jpg"), QStringLiteral("NEF"), QStringLiteral("tif"),
        QStringLiteral("DNG") };
    return list;
}

// For IMG_1 and CR2 this gives IMG_1.xmp and img_1.xmp as well as IMG_1.CR2.xmp and img_1.cr2.xmp.
// A stem already in lower case yields some names twice; the caller's claim drops the repeats.
QStringList sidecarForms(const QString &stem, const QString &extension)
{
    const QString qualified = stem + u'.' + extension;
    return { stem + QStringLiteral(".xmp"), stem + QStringLiteral(".XMP"),
        stem.toLower() + QStringLiteral(".xmp"), stem.toUpper() + QStringLiteral(".Xmp"),
        qualified + QStringLiteral(".xmp"), qualified + QStringLiteral(".XMP"),
        qualified.toLower() + QStringLiteral(".xmp"), stem + QStringLiteral(".acr"),
        stem + QStringLiteral(".ACR"), stem.toLower() + QStringLiteral(".acr"),
        qualified + QStringLiteral(".acr") };
}

void touch(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("x");
}

} // namespace

SidecarFormsFolder writeSidecarFormsFolder(const QString &folder, std::uint32_t seed)
{
    QDir().mkpath(folder);
    std::mt19937 random(seed);
    // The standard fixes mt19937's output, so a seed repeats its choices. Each call uses up one
    // number: adding, removing or reordering calls changes the folder that every seed gives.
    const auto chance = [&random](int percent) { return int(random() % 100) < percent; };
    SidecarFormsFolder result;
    QSet<QString> taken;
    // Names are compared exactly, so IMG_1.CR2 and img_1.cr2 can both be claimed.
    const auto claim = [&taken](const QString &name) {
        if (taken.contains(name))
            return false;
        taken.insert(name);
        return true;
    };
    const QString target = folder + QStringLiteral("/zz_orphan.xmp");
    // Written before the links made further down that point to it, so those lead to a real file.
    touch(target);
    // Whatever the seed: an "acr" sidecar that is a dangling link, and a directory named as one.
    touch(folder + QStringLiteral("/zz_link.CR2"));
    (void)::symlink("/nonexistent/sidecar.acr",
        QFile::encodeName(folder + QStringLiteral("/zz_link.acr")).constData());
    touch(folder + QStringLiteral("/zz_dir.CR2"));
    QDir().mkdir(folder + QStringLiteral("/zz_dir.acr"));
    result.images = { QStringLiteral("zz_link.CR2"), QStringLiteral("zz_dir.CR2") };
    result.queries = result.images;
    for (const char *name :
        { "zz_orphan.xmp", "zz_link.CR2", "zz_link.acr", "zz_dir.CR2", "zz_dir.acr" })
        taken.insert(QLatin1String(name));
    // Queries are added before the stem may be skipped, so names without an image are asked about
    // too: 15 stems with 7 extensions, and the two fixed images, make 107.
    for (const QString &stem : stems()) {
        for (const QString &extension : imageExtensions())
            result.queries.append(stem + u'.' + extension);
        if (!chance(50))
            continue;
        for (const QString &extension : imageExtensions()) {
            const QString name = stem + u'.' + extension;
            if (chance(25) && claim(name)) {
                touch(folder + u'/' + name);
                result.images.append(name);
            }
        }
        // Drawn independently of the images written, so a sidecar such as beach.NEF.xmp can stand
        // without its beach.NEF.
        const QString extension = imageExtensions()[int(random() % imageExtensions().size())];
        for (const QString &name : sidecarForms(stem, extension)) {
            if (!chance(20) || !claim(name))
                continue;
            const QByteArray path = QFile::encodeName(folder + u'/' + name);
            // 0 to 74 makes a plain file, 75 to 82 a dangling link, 83 to 90 a directory and 91 to
            // 99 a link to the orphan sidecar.
            const int kind = int(random() % 100);
            if (kind < 75)
                touch(QFile::decodeName(path));
            else if (kind < 83)
                (void)::symlink("/nonexistent/sidecar.xmp", path.constData());
            else if (kind < 91)
                QDir().mkdir(QFile::decodeName(path));
            else
                (void)::symlink(QFile::encodeName(target).constData(), path.constData());
        }
    }
    return result;
}

} // namespace fq::test
