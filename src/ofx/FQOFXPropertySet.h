// The host's representation of every OpenFX property set: four tables (pointers, texts, doubles,
// 32-bit integers), each mapping a property name to an ordered array of values.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace fq {

// Names compare bytewise; each table is kept sorted by name, so a lookup is a binary search.
// Setting index i grows the property's array to i + 1 elements (null, empty text, 0.0, 0) and
// arrays never shrink except when the name is removed. A text handed out by string() stays valid
// until that property is set again, reset, or the set is destroyed: the texts live in the
// property's own array, which moves as a whole when other names are inserted.
//
// Not thread-safe: plug-ins call it from inside actions under the host lock.
class FQOFXPropertySet
{
public:
    template <class T> using Table = std::vector<std::pair<std::string, std::vector<T>>>;

    void setPointer(std::string_view name, int index, void *value) { set(m_pointers, name, index, value); }
    void setString(std::string_view name, int index, std::string value)
    {
        set(m_strings, name, index, std::move(value));
    }
    void setDouble(std::string_view name, int index, double value) { set(m_doubles, name, index, value); }
    void setInt(std::string_view name, int index, int32_t value) { set(m_ints, name, index, value); }

    // The value at the index; null, empty text, 0.0 or 0 for a missing name or index.
    void *pointer(std::string_view name, int index = 0) const { return get(m_pointers, name, index); }
    const std::string &string(std::string_view name, int index = 0) const;
    double doubleValue(std::string_view name, int index = 0) const { return get(m_doubles, name, index); }
    int32_t intValue(std::string_view name, int index = 0) const { return get(m_ints, name, index); }

    // The whole array of one table, or nullptr when the table does not have the name.
    const std::vector<void *> *pointers(std::string_view name) const { return find(m_pointers, name); }
    const std::vector<std::string> *strings(std::string_view name) const { return find(m_strings, name); }
    const std::vector<double> *doubles(std::string_view name) const { return find(m_doubles, name); }
    const std::vector<int32_t> *ints(std::string_view name) const { return find(m_ints, name); }

    // Number of values the name has in each table.
    int pointerCount(std::string_view name) const { return count(m_pointers, name); }
    int stringCount(std::string_view name) const { return count(m_strings, name); }
    int doubleCount(std::string_view name) const { return count(m_doubles, name); }
    int intCount(std::string_view name) const { return count(m_ints, name); }
    // The largest array length the name has in any table.
    int dimension(std::string_view name) const;

    // Removes the name from all four tables.
    void reset(std::string_view name);

private:
    template <class T> static const std::vector<T> *find(const Table<T> &table, std::string_view name)
    {
        const auto at = lowerBound(table, name);
        return at != table.end() && at->first == name ? &at->second : nullptr;
    }
    template <class T> static int count(const Table<T> &table, std::string_view name)
    {
        const std::vector<T> *values = find(table, name);
        return values ? int(values->size()) : 0;
    }
    template <class T> static T get(const Table<T> &table, std::string_view name, int index)
    {
        const std::vector<T> *values = find(table, name);
        if (!values || index < 0 || std::size_t(index) >= values->size())
            return T {};
        return (*values)[std::size_t(index)];
    }
    template <class T> static void set(Table<T> &table, std::string_view name, int index, T value)
    {
        // A negative index would address memory before the array: refused without a trace.
        if (index < 0)
            return;
        auto at = lowerBound(table, name);
        if (at == table.end() || at->first != name)
            at = table.insert(at, { std::string(name), {} });
        if (std::size_t(index) >= at->second.size())
            at->second.resize(std::size_t(index) + 1);
        at->second[std::size_t(index)] = std::move(value);
    }
    template <class Tab> static auto lowerBound(Tab &table, std::string_view name)
    {
        return std::lower_bound(table.begin(), table.end(), name,
            [](const auto &entry, std::string_view key) { return std::string_view(entry.first) < key; });
    }

    Table<void *> m_pointers;
    Table<std::string> m_strings;
    Table<double> m_doubles;
    Table<int32_t> m_ints;
};

} // namespace fq
