// CStringMapTo: the library's keyed container. Keys are stored upper-cased, so insert, lookup and
// removal ignore letter case (Unicode case mapping: "Länge" and "LÄNGE" are one key). The
// iteration order is not defined.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>

#include "util/Text.h"

template <typename Value> class CStringMapTo {
public:
    using Map = std::unordered_map<std::u16string, Value>;
    using iterator = typename Map::iterator;
    using const_iterator = typename Map::const_iterator;

    // Inserts or replaces the value stored under the key.
    void SetAt(const std::u16string& key, Value value) { m_map[partfam::ToUpper(key)] = std::move(value); }

    // True and the value when the key is present.
    bool Lookup(const std::u16string& key, Value& value) const {
        const auto it = m_map.find(partfam::ToUpper(key));
        if (it == m_map.end())
            return false;
        value = it->second;
        return true;
    }

    // The stored value, or null when the key is absent; no copy of the value is made.
    Value* Find(const std::u16string& key) {
        const auto it = m_map.find(partfam::ToUpper(key));
        return it == m_map.end() ? nullptr : &it->second;
    }
    const Value* Find(const std::u16string& key) const {
        const auto it = m_map.find(partfam::ToUpper(key));
        return it == m_map.end() ? nullptr : &it->second;
    }

    bool Contains(const std::u16string& key) const { return Find(key) != nullptr; }

    // True when the key was present.
    bool RemoveKey(const std::u16string& key) { return m_map.erase(partfam::ToUpper(key)) > 0; }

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
