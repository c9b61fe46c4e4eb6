// Turns the text of one XMP packet (sidecar or embedded) into an XMPMetadata value. Properties are
// recognised by the namespace URI of their element when there is one, else by their prefix;
// whatever is not known is skipped without a message, and so are the fields of structures
// inside a property value (a nested description, a parseType="Resource" element): they are not
// the image's.
#pragma once

#include "xmp/XMPMetadata.h"

#include <QtCore/QHash>
#include <QtCore/QPointF>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <optional>

class QXmlStreamReader;

namespace fq {

// Not safe for concurrent use: a parse runs synchronously on the calling thread and keeps its
// state in the instance. One parser may parse any number of packets one after another; threads
// use parsers of their own. The static helpers are thread-safe.
//
// The XML layer never resolves external entities, and a packet that carries a document type
// declaration is refused as a whole.
class XMPParser
{
public:
    XMPParser();

    // The packet's XMPMetadata, with rawXML set to the input and source left None; absent when
    // the text is not valid UTF-16 or the XML is not well formed.
    std::optional<XMPMetadata> parse(const QString &packetText);
    // Whether the packet the last parse read is also well formed with namespaces: every prefix
    // bound, no attribute given twice under two prefixes of one namespace. False after a failed
    // parse.
    bool namespaceWellFormed() const { return m_namespaceWellFormed; }
    // How many packets the process has parsed (for tests and benchmarks).
    static quint64 parsesForTesting();
    // Reads the file as UTF-8 and parses it; absent when the file cannot be read.
    std::optional<XMPMetadata> parseFile(const QString &path);

    // Whether applyCameraRawProperty knows the crs local name (either spelling).
    static bool isKnownCameraRawProperty(QStringView localName);
    // Sets the field of the crs local name from the value text; false (record unchanged) for an
    // unknown name. A value that does not read makes an optional field absent, a flag false.
    static bool applyCameraRawProperty(
        QStringView localName, const QString &value, CameraRawSettings &settings);
    // One property of the "xmp" namespace; false (record unchanged) for an unknown name.
    static bool applyBasicProperty(
        QStringView localName, const QString &value, BasicXMPMetadata &basic);

    // Whether the parser would keep a value for the qualified property ("crs:Temperature",
    // "xmp:Rating", "tiff:Orientation", "tw:AssetID", ...) read from this text. False for a text it
    // would drop (a "5500.0" temperature, a non-finite real, an unparsable date) and for names it
    // does not read. Writers use it so that a value they could not read is never removed.
    static bool readsValue(QStringView qualifiedName, const QString &value);

    // Value readings, exposed for the writers and tests.
    // The one reader of XMP dates, for every caller: the forms XMP allows (YYYY, YYYY-MM,
    // YYYY-MM-DD, then Thh:mm, Thh:mm:ss, Thh:mm:ss.s with any number of fractional digits, and an
    // optional zone "Z" or ±hh:mm; without a zone the time is local), and EXIF's
    // "YYYY:MM:DD hh:mm:ss". Answers the time in UTC; none for anything else.
    static std::optional<QDateTime> parseDate(const QString &text);
    static std::optional<QList<QPointF>> parsePointList(const QString &text);
    static std::optional<qint64> parseInteger(const QString &text);
    // An integer, or a real with no fractional part ("5.0"): XMP defines the rating as a real.
    // White space around it is allowed.
    static std::optional<qint64> parseRating(const QString &text);
    // A curve written as a list, one "x, y" point per item; absent when no item reads.
    static std::optional<QList<QPointF>> parsePointItems(const QStringList &items);
    // Finite reals only: "nan" and "inf" do not read.
    static std::optional<double> parseReal(const QString &text);
    static bool parseBoolean(const QString &text);
    static QStringList parseCommaList(const QString &text);

    // The list value being collected while a parse runs.
    struct RDFContainer {
        QString qName;
        std::optional<QString> namespaceURI;
        QStringList items;
    };
    // Local names of the RDF list elements: "Bag", "Seq", "Alt".
    static const QSet<QString> &containerElementNames();

private:
    struct ElementAttribute {
        QString name;
        QString value;
        std::optional<QString> namespaceURI; // bound to its prefix; none when unprefixed or unbound
    };
    struct ContainerOwner {
        QString qName;
        std::optional<QString> namespaceURI;
    };

    enum class RunResult { Read, NotWellFormed, Refused };
    RunResult run(QXmlStreamReader &reader, bool namespaceProcessing);
    static std::atomic<quint64> &parseCounter();
    void startElement(const QString &localName, const std::optional<QString> &namespaceURI,
        const QString &qualifiedName, const QList<ElementAttribute> &attributes);
    void endElement(const QString &localName, const std::optional<QString> &namespaceURI,
        const QString &qualifiedName);

    void applyProperty(const QString &qualifiedName, const QString &value,
        const std::optional<QString> &namespaceURI);
    void applyContainer(const QString &qualifiedName, const std::optional<QString> &namespaceURI,
        const QStringList &items);
    void applyTIFFProperty(QStringView localName, const QString &value);
    void applyPhotoshopProperty(QStringView localName, const QString &value);
    void applyXMPProperty(QStringView localName, const QString &value);
    void applyDublinCoreProperty(QStringView localName, const QString &value);
    void applyIPTCProperty(QStringView localName, const QString &value);
    void applyTarnwickProperty(QStringView localName, const QString &value);

    XMPMetadata m_xmpMetadata;
    QString m_currentElement;
    QString m_currentValue;
    bool m_isInsideRDF = false;
    bool m_isInsideDescription = false;
    int m_depthInDescription = 0; // open elements below the top-level description
    std::optional<RDFContainer> m_container;
    bool m_isInsideContainerItem = false;
    std::optional<ContainerOwner> m_pendingContainerOwner;
    bool m_namespaceWellFormed = false;
};

} // namespace fq
