// Module-private: the parses of the sidecars read or written last, shared by the reader and the
// writer across the process, so that an edit does not parse again the text its service has just
// read, and the read after an edit does not parse again the text the edit has just checked and
// written. A parse answers only for the very text it was made of: reading a file again costs
// little beside parsing it, and no file stamp can tell two texts apart that one tick of the
// file-system clock separates.
#pragma once

#include "xmp/XMPMetadata.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <mutex>
#include <optional>

namespace fq::detail {

// What the parser made of one sidecar text.
struct SidecarParse {
    QString text;
    XMPMetadata value; // source None
    bool namespaceWellFormed = false;
};

// Thread-safe; an XMPMetadata is a value whose texts and lists are shared, so entries are copied
// out cheaply and compared outside the lock.
class SidecarParses
{
public:
    static SidecarParses &shared();

    // The parse of exactly this text of the sidecar.
    std::optional<SidecarParse> find(const QString &sidecarPath, const QString &text) const;
    // Keeps the parse as the sidecar's latest, dropping the least recent beyond the bounds.
    void store(const QString &sidecarPath, SidecarParse parse);
    void clear();

    // The parse of the sidecar's text: the one held for this text, else the parser's, which is
    // then kept. Absent when the text does not read.
    static std::optional<SidecarParse> parse(const QString &sidecarPath, const QString &text);

    static constexpr qsizetype maximumEntries = 8;
    // UTF-16 characters of text held at most (beside one entry larger than that alone).
    static constexpr qsizetype maximumCharacters = 16 * 1024 * 1024;

private:
    struct Entry {
        QString path;
        SidecarParse parse;
    };

    mutable std::mutex m_lock;
    QList<Entry> m_entries; // least recent first; one per path
};

} // namespace fq::detail
