// The text of a new XMP sidecar packet as the program writes it, and the building blocks of its
// value forms. The sidecar writer (XMPWriter) derives from this class so that its callers reach
// these operations as XMPWriter::buildPacket and so on.
#pragma once

#include "xmp/XMPMetadata.h"

#include <QtCore/QLatin1String>
#include <QtCore/QString>

namespace fq {

// Stateless; every operation may run on any thread.
class XMPPacketBuilder
{
public:
    // The packet skeleton; "%PROPERTIES%" stands where the attribute lines go, directly before
    // the ">" that closes the rdf:Description start tag. 542 ASCII characters, no final newline.
    static const QString &packetTemplate();
    static constexpr QLatin1String propertiesPlaceholder { "%PROPERTIES%" };
    // One line feed and 16 spaces: what precedes every attribute line of the property block.
    static constexpr QLatin1String attributeSeparator { "\n                " };

    // The complete packet for the value: identity, basic properties and develop settings as
    // attributes of rdf:Description, one per line, in the fixed emission order. Non-finite reals
    // count as unset and are not written.
    static QString buildPacket(const XMPMetadata &metadata);

    // Escapes an attribute value: "&", "<", ">" and '"' as entities; tab, line feed and carriage
    // return as character references so they survive attribute-value normalisation; characters
    // that XML 1.0 forbids (other C0 controls, U+FFFE, U+FFFF, lone surrogates) are dropped.
    static QString escapeXML(const QString &text);
    // The same for element content, where '"' needs no entity.
    static QString escapeXMLText(const QString &text);

    // Integer text when the value is whole, else two decimals ("1", "-2", "0.50", "-0.00").
    // Non-finite values give an empty text (callers treat them as unset); whole values beyond the
    // 64-bit range are written in exponent form ("1e+20").
    static QString formatNumber(double value);

    // Drops the characters that XML 1.0 does not allow in a document (see escapeXML).
    static QString removeForbiddenCharacters(const QString &text);
};

} // namespace fq
