/*
 * Keeps a small process-wide store of parsed sidecar texts, so that parse() runs the parser only
 * when the store has no result for the same path and identical text. Texts that fail to parse are
 * not stored, so they are parsed again each time.
 */
#include "xmp/XMPSidecarParses.h"

#include "xmp/XMPParser.h"

namespace fq::detail {

SidecarParses &SidecarParses::shared()
{
    static SidecarParses instance;
    return instance;
}

std::optional<SidecarParse> SidecarParses::find(
    const QString &sidecarPath, const QString &text) const
{
    std::optional<SidecarParse> held;
    {
        std::lock_guard guard(m_lock);
        for (const Entry &entry : m_entries) {
            if (entry.path == sidecarPath) {
                held = entry.parse;
                break;
            }
        }
    }
    if (!held || held->text != text)
        return std::nullopt;
    return held;
}

void SidecarParses::store(const QString &sidecarPath, SidecarParse parse)
{
    std::lock_guard guard(m_lock);
    // Removing before appending keeps one entry per path and makes it the newest. find() does not
    // reorder, so age counts from the last store.
    m_entries.removeIf([&](const Entry &entry) { return entry.path == sidecarPath; });
    m_entries.append(Entry { sidecarPath, std::move(parse) });
    qsizetype characters = 0;
    for (const Entry &entry : std::as_const(m_entries))
        characters += entry.parse.text.size();
    // A ninth entry drops the oldest. The newest always stays, even if its text alone exceeds the
    // character limit.
    while (m_entries.size() > 1
        && (m_entries.size() > maximumEntries || characters > maximumCharacters)) {
        characters -= m_entries.first().parse.text.size();
        m_entries.removeFirst();
    }
}

void SidecarParses::clear()
{
    std::lock_guard guard(m_lock);
    m_entries.clear();
}

std::optional<SidecarParse> SidecarParses::parse(const QString &sidecarPath, const QString &text)
{
    SidecarParses &parses = shared();
    if (std::optional<SidecarParse> held = parses.find(sidecarPath, text))
        return held;
    XMPParser parser;
    std::optional<XMPMetadata> value = parser.parse(text);
    if (!value)
        return std::nullopt;
    SidecarParse parsed { text, std::move(*value), parser.namespaceWellFormed() };
    parses.store(sidecarPath, parsed);
    return parsed;
}

} // namespace fq::detail
