// CStringMapTo: the library's keyed container. Keys are stored upper-cased, so insert, lookup and
// removal ignore letter case (Unicode case mapping: "Länge" and "LÄNGE" are one key). The
// iteration order is not defined.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "text/Text.h"
#include "util/LinearProbing.h"

namespace partfam {

// Hash and equality of the upper-case forms, computed on the fly for ASCII keys so that a
// lookup needs no upper-cased copy of its key.
struct UpperCaseHash {
    size_t operator()(const std::u16string& key) const;
};
struct UpperCaseEqual {
    bool operator()(const std::u16string& a, const std::u16string& b) const { return EqualsNoCase(a, b); }
};

// A value no map has had as its generation before: maps renew theirs at every change.
inline uint64_t NewMapGeneration() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

} // namespace partfam

template <typename Value> class CStringMapTo {
public:
    using Map = std::unordered_map<std::u16string, Value, partfam::UpperCaseHash, partfam::UpperCaseEqual>;
    using iterator = typename Map::iterator;
    using const_iterator = typename Map::const_iterator;

    CStringMapTo() = default;
    CStringMapTo(const CStringMapTo& other) : m_map(other.m_map) { Reindex(m_map.size()); }
    CStringMapTo& operator=(const CStringMapTo& other) {
        if (this != &other) {
            CStringMapTo copy(other);
            swap(copy);
        }
        return *this;
    }
    // The map's nodes move with it, so the index stays true.
    CStringMapTo(CStringMapTo&& other) noexcept : m_map(std::move(other.m_map)), m_slots(std::move(other.m_slots)) {
        other.m_map.clear();
        other.m_slots.clear();
    }
    CStringMapTo& operator=(CStringMapTo&& other) noexcept {
        CStringMapTo moved(std::move(other));
        swap(moved);
        return *this;
    }
    void swap(CStringMapTo& other) noexcept {
        m_map.swap(other.m_map);
        m_slots.swap(other.m_slots);
        m_generation = partfam::NewMapGeneration();
        other.m_generation = partfam::NewMapGeneration();
    }

    // Changes whenever a value is added, replaced or removed, to a value no map (this or another)
    // had before: what others remember of the values (pointers among them) holds while it stays.
    uint64_t Generation() const { return m_generation; }

    // Inserts or replaces the value stored under the key; a new key is stored upper-cased.
    void SetAt(const std::u16string& key, Value value) {
        const size_t hash = partfam::UpperCaseHash()(key);
        if (Entry* entry = FindEntry(key, hash)) {
            m_generation = partfam::NewMapGeneration();
            entry->second = std::move(value);
            return;
        }
        // Room in the index first: a failed allocation then leaves both as they were.
        if ((m_map.size() + 1) * 2 > m_slots.size())
            Reindex(m_map.size() + 1);
        Entry& entry = *m_map.emplace(partfam::ToUpper(key), std::move(value)).first;
        m_slots[FreeSlot(hash)] = Slot{hash, &entry};
        m_generation = partfam::NewMapGeneration();
    }

    // Stores make() under the key unless the key is present (then false, and make is not called):
    // one lookup where Contains and SetAt made two.
    template <class Make> bool AddIfAbsent(const std::u16string& key, Make make) {
        const size_t hash = partfam::UpperCaseHash()(key);
        if (FindEntry(key, hash))
            return false;
        Value value = make();
        if ((m_map.size() + 1) * 2 > m_slots.size())
            Reindex(m_map.size() + 1);
        Entry& entry = *m_map.emplace(partfam::ToUpper(key), std::move(value)).first;
        m_slots[FreeSlot(hash)] = Slot{hash, &entry};
        m_generation = partfam::NewMapGeneration();
        return true;
    }

    // True and the value when the key is present.
    bool Lookup(const std::u16string& key, Value& value) const {
        const Value* found = Find(key);
        if (!found)
            return false;
        value = *found;
        return true;
    }

    // The stored value, or null when the key is absent; no copy of the value is made.
    Value* Find(const std::u16string& key) {
        Entry* entry = FindEntry(key, partfam::UpperCaseHash()(key));
        return entry ? &entry->second : nullptr;
    }
    const Value* Find(const std::u16string& key) const { return const_cast<CStringMapTo*>(this)->Find(key); }

    bool Contains(const std::u16string& key) const { return Find(key) != nullptr; }

    // True when the key was present.
    bool RemoveKey(const std::u16string& key) {
        const size_t slot = SlotOf(key, partfam::UpperCaseHash()(key));
        if (slot == kAbsent)
            return false;
        m_generation = partfam::NewMapGeneration();
        m_map.erase(m_map.find(m_slots[slot].entry->first)); // by position: the key is the node's own
        partfam::EraseLinearProbed(
            m_slots, slot, [](const Slot& s) { return s.hash; }, [](const Slot& s) { return !s.entry; }, Slot{});
        return true;
    }

    void RemoveAll() {
        m_generation = partfam::NewMapGeneration();
        m_map.clear();
        m_slots.clear();
    }
    size_t GetCount() const { return m_map.size(); }
    bool IsEmpty() const { return m_map.empty(); }
    void Reserve(size_t count) {
        if (count * 2 > m_slots.size())
            Reindex(count);
        m_map.reserve(count);
    }

    iterator begin() { return m_map.begin(); }
    iterator end() { return m_map.end(); }
    const_iterator begin() const { return m_map.begin(); }
    const_iterator end() const { return m_map.end(); }

private:
    using Entry = typename Map::value_type;
    // The map owns the entries and gives the iteration; lookups go through this index of
    // their hashes, a power of two in size and at most half full, which needs neither the
    // map's division by a prime nor its walk along a bucket's list.
    struct Slot {
        size_t hash = 0;
        Entry* entry = nullptr;
    };
    static constexpr size_t kAbsent = static_cast<size_t>(-1);

    size_t SlotOf(const std::u16string& key, size_t hash) const {
        if (m_slots.empty())
            return kAbsent;
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask; m_slots[i].entry; i = (i + 1) & mask)
            if (m_slots[i].hash == hash && partfam::EqualsNoCase(m_slots[i].entry->first, key))
                return i;
        return kAbsent;
    }
    Entry* FindEntry(const std::u16string& key, size_t hash) const {
        const size_t slot = SlotOf(key, hash);
        return slot == kAbsent ? nullptr : m_slots[slot].entry;
    }
    size_t FreeSlot(size_t hash) const {
        const size_t mask = m_slots.size() - 1;
        size_t i = hash & mask;
        while (m_slots[i].entry)
            i = (i + 1) & mask;
        return i;
    }
    // An index for at least that many entries, built aside and swapped in.
    void Reindex(size_t count) {
        size_t size = 16;
        while (size < count * 2)
            size *= 2;
        std::vector<Slot> slots(size);
        const size_t mask = size - 1;
        for (Entry& entry : m_map) {
            const size_t hash = partfam::UpperCaseHash()(entry.first);
            size_t i = hash & mask;
            while (slots[i].entry)
                i = (i + 1) & mask;
            slots[i] = Slot{hash, &entry};
        }
        m_slots.swap(slots);
    }

    Map m_map;
    std::vector<Slot> m_slots;
    uint64_t m_generation = partfam::NewMapGeneration();
};
