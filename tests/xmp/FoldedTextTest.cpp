// Texts compared without case: the set's hash and equality agree with QString::compare.
#include "xmp/FoldedText.h"

#include <gtest/gtest.h>

namespace fq {
namespace {

TEST(FoldedTextTest, EqualWithoutCaseMeansEqualHash)
{
    // ASCII, Latin-1, the Kelvin sign and long s (which fold to ASCII), final sigma, the
    // title-case digraph, ß (no multi-letter folding), and a pair beyond the BMP (Deseret).
    const QStringList texts { QStringLiteral("IMG_1.XMP"), QStringLiteral("img_1.xmp"),
        QStringLiteral("Img_1.Xmp"), QStringLiteral("IMG_10.xmp"), QStringLiteral("CAFÉ"),
        QStringLiteral("café"), QString::fromUtf8("\u212Adc"), QStringLiteral("kdc"),
        QString::fromUtf8("\u017Frw"), QStringLiteral("SRW"), QStringLiteral("ΣΟΦΊΑΣ"),
        QStringLiteral("σοφίας"), QString::fromUtf8("\u01C5emal"), QString::fromUtf8("\u01C6emal"),
        QString::fromUtf8("\u01C4EMAL"), QStringLiteral("straße"), QStringLiteral("STRASSE"),
        QString::fromUtf8("\U00010400x"), QString::fromUtf8("\U00010428X"), QString() };
    const FoldedHash hash;
    const FoldedEqual equal;
    for (const QString &a : texts) {
        for (const QString &b : texts) {
            const bool expected = a.compare(b, Qt::CaseInsensitive) == 0;
            EXPECT_EQ(equal(a, b), expected) << a.toStdString() << " / " << b.toStdString();
            if (expected) {
                EXPECT_EQ(hash(a), hash(b)) << a.toStdString() << " / " << b.toStdString();
            }
        }
    }
    const FoldedSet set { QStringLiteral("IMG_1"), QStringLiteral("Σοφίας") };
    EXPECT_TRUE(set.contains(QStringView(u"img_1")));
    EXPECT_TRUE(set.contains(QStringView(u"ΣΟΦΊΑΣ")));
    EXPECT_FALSE(set.contains(QStringView(u"IMG_10")));
}

} // namespace
} // namespace fq
