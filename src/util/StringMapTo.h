// CStringMapTo: the library's keyed container. Keys are stored upper-cased, so insert, lookup and
// removal ignore letter case (Unicode case mapping: "Länge" and "LÄNGE" are one key). The
// iteration order is not defined.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>

#include "text/Text.h"

namespace partfam {

// Hash and equality of the upper-case forms, computed on the fly for ASCII keys so that a
// lookup needs no upper-cased copy of its key.
struct UpperCaseHash {
    size_t operator()(const std::u16string& key) const;
};
struct UpperCaseEqual {
    bool operator()(const std::u16string& a, const std::u16string& b) const { return EqualsNoCase(a, b); }
};

} // namespace partfam

template <typename Value> class CStringMapTo {
public:
    using Map = std::unordered_map<std::u16string, Value, partfam::UpperCaseHash, partfam::UpperCaseEqual>;
    using iterator = typename Map::iterator;
    using const_iterator = typename Map::const_iterator;

    // Inserts or replaces the value stored under the key; a new key is stored upper-cased.
    void SetAt(const std::u16string& key, Value value) {
        const auto it = m_map.find(key);
        if (it != m_map.end())
            it->second = std::move(value);
        else
            m_map.emplace(partfam::ToUpper(key), std::move(value));
    }

    // True and the value when the key is present.
    bool Lookup(const std::u16string& key, Value& value) const {
        const auto it = m_map.find(key);
        if (it == m_map.end())
            return false;
        value = it->second;
        return true;
    }

    // The stored value, or null when the key is absent; no copy of the value is made.
    Value* Find(const std::u16string& key) {
        const auto it = m_map.find(key);
        return it == m_map.end() ? nullptr : &it->second;
    }
    const Value* Find(const std::u16string& key) const {
        const auto it = m_map.find(key);
        return it == m_map.end() ? nullptr : &it->second;
    }

    bool Contains(const std::u16string& key) const { return m_map.find(key) != m_map.end(); }

    // True when the key was present.
    bool RemoveKey(const std::u16string& key) { return m_map.erase(key) > 0; }

    void RemoveAll() { m_map.clear(); }
    size_t GetCount() const { return m_map.size(); }
    bool IsEmpty() const { return m_map.empty(); }
    void Reserve(size_t count) { m_map.reserve(count); }

    iterator begin() { return m_map.begin(); }
    iterator end() { return m_map.end(); }
    const_iterator begin() const { return m_map.begin(); }
    const_iterator end() const { return m_map.end(); }

private:
    Map m_map;
};
