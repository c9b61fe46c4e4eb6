// The host's property sets; see FQOFXPropertySet.h.
#include "ofx/FQOFXPropertySet.h"

namespace fq {

// Looks up texts, measures and removes properties across the four typed tables of a set. A name
// may be present in several tables at once, so size and removal consider all of them. A missing
// text yields a reference to one shared empty string, which outlives any set.
const std::string &FQOFXPropertySet::string(std::string_view name, int index) const
{
    static const std::string empty;
    const std::vector<std::string> *values = find(m_strings, name);
    if (!values || index < 0 || std::size_t(index) >= values->size())
        return empty;
    return (*values)[std::size_t(index)];
}

int FQOFXPropertySet::dimension(std::string_view name) const
{
    return std::max({ pointerCount(name), stringCount(name), doubleCount(name), intCount(name) });
}

void FQOFXPropertySet::reset(std::string_view name)
{
    const auto erase = [name](auto &table) {
        const auto at = lowerBound(table, name);
        // Erasing an absent name is a no-op, so each table can be tried blindly.
        if (at != table.end() && at->first == name)
            table.erase(at);
    };
    erase(m_pointers);
    erase(m_strings);
    erase(m_doubles);
    erase(m_ints);
}

} // namespace fq
