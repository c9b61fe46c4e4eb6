/*
 * Checks the metadata value types on their own, with no file or parser involved. A default record
 * holds nothing, a copy can be edited without touching its source, and the four source values stay
 * distinct both under comparison and as hash keys.
 */
#include "xmp/XMPMetadata.h"

#include <gtest/gtest.h>

#include <QtCore/QHash>

namespace fq {
namespace {

TEST(XMPMetadataTest, DefaultRecordsHoldNothing)
{
    const XMPMetadata metadata;
    EXPECT_FALSE(metadata.cameraRawSettings);
    EXPECT_FALSE(metadata.photoshop);
    EXPECT_FALSE(metadata.iptc);
    EXPECT_FALSE(metadata.dublinCore);
    EXPECT_FALSE(metadata.basic);
    EXPECT_EQ(metadata.source, XMPSource::None);
    EXPECT_FALSE(metadata.rawXML);
    EXPECT_FALSE(metadata.metadataDate);
    EXPECT_FALSE(metadata.twAssetID);
    EXPECT_FALSE(metadata.tiffOrientation);

    const BasicXMPMetadata basic;
    // The members are joined with || so that a single one being set fails the check, though the
    // failure does not tell which.
    EXPECT_FALSE(basic.createDate || basic.modifyDate || basic.metadataDate || basic.creatorTool
        || basic.format || basic.rating || basic.label);
    const DublinCoreMetadata dc;
    EXPECT_FALSE(dc.title || dc.description || dc.subject || dc.creator || dc.rights || dc.format);
    const IPTCMetadata iptc;
    EXPECT_FALSE(iptc.keywords || iptc.headline || iptc.caption || iptc.byline || iptc.copyright
        || iptc.location || iptc.city || iptc.state || iptc.country || iptc.category);
    const PhotoshopMetadata photoshop;
    EXPECT_FALSE(photoshop.colorMode || photoshop.iccProfile || photoshop.documentID
        || photoshop.originalDocumentID || photoshop.history || photoshop.textLayers
        || photoshop.credit || photoshop.source);
}

TEST(XMPMetadataTest, CopiesAreIndependent)
{
    XMPMetadata original;
    original.basic = BasicXMPMetadata {};
    original.basic->rating = 3;
    original.cameraRawSettings = CameraRawSettings {};
    XMPMetadata copy = original;
    // Both writes go through the copy's nested records, so a copy that shared them with its source
    // would show 5 and 1.0 in the original.
    copy.basic->rating = 5;
    copy.cameraRawSettings->exposure2012 = 1.0;
    EXPECT_EQ(original.basic->rating, 3);
    EXPECT_EQ(original.cameraRawSettings->exposure2012, 0.0);
}

TEST(XMPMetadataTest, SourcesCompareAndHashByCase)
{
    const XMPSource all[]
        = { XMPSource::None, XMPSource::Embedded, XMPSource::Sidecar, XMPSource::AcrSidecar };
    QHash<XMPSource, int> seen;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(all[i] == all[j], i == j);
        // Equal values must hash alike under the same seed, so a fresh copy of the value is hashed
        // with seed 7 too.
        EXPECT_EQ(qHash(all[i], 7), qHash(XMPSource(all[i]), 7));
        seen.insert(all[i], i);
    }
    // Inserting an equal key replaces its value, so four entries prove that no two sources merged.
    EXPECT_EQ(seen.size(), 4);
    EXPECT_EQ(seen.value(XMPSource::AcrSidecar), 3);
}

} // namespace
} // namespace fq
