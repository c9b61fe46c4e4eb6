// Zone names, their rules, and the schema's own XMP namespace.
#include "librarykit/TWSchema.h"
#include "xmp/XMPVocabulary.h"

#include <gtest/gtest.h>

namespace {

using namespace fq;

TEST(TWSchema, SharedZoneNameIsSharedDashAndAUUID)
{
    struct Case {
        const char *zone;
        bool shared;
    };
    // Parsing the rest with QUuid alone would be too loose, because QUuid also reads the braced
    // form. The hex digits may be in either case, but the prefix must match exactly, and nothing
    // may follow the UUID.
    const Case cases[] = {
        { "shared-6F9619FF-8B86-D011-B42D-00C04FC964FF", true },
        { "shared-6f9619ff-8b86-d011-b42d-00c04fc964ff", true },
        { "shared-{6F9619FF-8B86-D011-B42D-00C04FC964FF}", false },
        { "shared-6F9619FF8B86D011B42D00C04FC964FF", false },
        { "shared-6F9619FF-8B86-D011-B42D-00C04FC964FF-x", false },
        { "shared-6F9619FF-8B86-D011-B42D-00C04FC964FF-proxies", false },
        { "Shared-6F9619FF-8B86-D011-B42D-00C04FC964FF", false },
        { "shared-", false },
        { "gallery-6F9619FF-8B86-D011-B42D-00C04FC964FF", false },
        { "", false },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TWSchema::isSharedZoneName(c.zone), c.shared) << c.zone;
        // Both functions have to agree on each name, so a zone recognised as shared always yields
        // its folder.
        EXPECT_EQ(TWSchema::shareFolderID(c.zone).has_value(), c.shared) << c.zone;
    }
    const QUuid folder = QUuid::fromString(u"6f9619ff-8b86-d011-b42d-00c04fc964ff");
    EXPECT_EQ(TWSchema::makeSharedZoneName(folder), QStringLiteral("shared-6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    // Upper-case output still leads back to the same folder, because a QUuid holds the value and
    // not its spelling.
    EXPECT_EQ(TWSchema::shareFolderID(TWSchema::makeSharedZoneName(folder)), folder);
}

TEST(TWSchema, ProxiesZones)
{
    const QString shared = QStringLiteral("shared-6F9619FF-8B86-D011-B42D-00C04FC964FF");
    struct Case {
        QString zone;
        QString proxies;
        QString companion;
    };
    // The two functions part ways only for a shared zone: proxiesZoneName() returns it unchanged,
    // while companionProxiesZoneName() appends "-proxies". A name that already ends in the suffix
    // is not extended again. The suffix is case-sensitive, so "X-Proxies" does not count as a
    // proxies zone and gets it added.
    const Case cases[] = {
        { QStringLiteral("TarnwickLibrary"), QStringLiteral("TarnwickLibrary-proxies"), QStringLiteral("TarnwickLibrary-proxies") },
        { QStringLiteral("TarnwickLibrary-proxies"), QStringLiteral("TarnwickLibrary-proxies"), QStringLiteral("TarnwickLibrary-proxies") },
        { shared, shared, shared + QStringLiteral("-proxies") },
        { QStringLiteral("X-Proxies"), QStringLiteral("X-Proxies-proxies"), QStringLiteral("X-Proxies-proxies") },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TWSchema::proxiesZoneName(c.zone), c.proxies) << c.zone.toStdString();
        EXPECT_EQ(TWSchema::companionProxiesZoneName(c.zone), c.companion) << c.zone.toStdString();
    }
    // The constant is spelled out separately from the rule, and this ties them together: changing
    // the main name or the suffix alone fails here.
    EXPECT_EQ(TWSchema::mainProxiesZoneName, TWSchema::companionProxiesZoneName(TWSchema::mainZoneName));
    EXPECT_TRUE(TWSchema::isProxiesZoneName(QStringLiteral("a-proxies")));
    EXPECT_FALSE(TWSchema::isProxiesZoneName(QStringLiteral("a-Proxies")));
}

TEST(TWSchema, TheOwnNamespaceIsTheOneTheSidecarsDeclare)
{
    // The same three values are defined both in the schema and in the XMP vocabulary. Sidecars and
    // records agree only while these are identical, so a change has to be made on both sides.
    EXPECT_EQ(TWSchema::xmpNamespaceURI, QString(XMPNamespace::tarnwick));
    EXPECT_EQ(TWSchema::xmpPrefix, QString(TarnwickProperty::prefix));
    EXPECT_EQ(TWSchema::xmpAssetIDAttribute, QString(TarnwickProperty::qualifiedAssetID));
}

} // namespace
