/*
 * Remembers evaluation results by expression and unit and drops the least recently used first.
 * Entries sit in a vector; a hash table with linear probing holds their indexes, and a doubly
 * linked list of indexes runs from newest to oldest use. Indexes stay valid when the vector grows,
 * where pointers would not. A finished change must leave each entry with one slot in the table and
 * one place in the list.
 */
#include "expr/detail/ExpressionCache.h"

#include <algorithm>
#include <functional>

#include "text/Text.h"
#include "util/LinearProbing.h"

namespace partfam {

// Plain XOR would give a swapped pair of texts the same hash; the shifts and the sum make their
// order count. Equal hashes only cost extra probes, since SlotOf compares the texts.
size_t ExpressionCache::Hash(std::u16string_view expression, std::u16string_view unit) {
    const size_t a = HashText(expression);
    const size_t b = HashText(unit);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

ExpressionCache::ExpressionCache(size_t capacity) : m_capacity(capacity) {}

ExpressionCache::ExpressionCache(const ExpressionCache& other) : m_capacity(other.m_capacity) {}

ExpressionCache& ExpressionCache::operator=(const ExpressionCache& other) {
    if (this != &other) {
        Clear();
        m_capacity = other.m_capacity;
    }
    return *this;
}

// Gives the slot of the key or the empty slot where it belongs. The table size must be a power of
// two for the mask, and one slot must be empty or the loop never ends. With 16 slots, hash 31
// starts at slot 15 and goes on at 0.
size_t ExpressionCache::SlotOf(std::u16string_view expression, std::u16string_view unit, size_t hash) const {
    const size_t mask = m_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const uint32_t index = m_slots[i];
        if (index == kNone)
            return i;
        const Node& node = m_nodes[index];
        if (node.hash == hash && SameText(node.expression, expression) && SameText(node.unit, unit))
            return i;
    }
}

// With A newest, then B and C, unlinking B joins A and C, and unlinking A makes B the newest. The
// entry keeps its slot in the table.
void ExpressionCache::Unlink(uint32_t index) {
    Node& node = m_nodes[index];
    (node.newer == kNone ? m_newest : m_nodes[node.newer].older) = node.older;
    (node.older == kNone ? m_oldest : m_nodes[node.older].newer) = node.newer;
    node.newer = node.older = kNone;
}

void ExpressionCache::LinkFirst(uint32_t index) {
    Node& node = m_nodes[index];
    node.newer = kNone;
    node.older = m_newest;
    if (m_newest != kNone)
        m_nodes[m_newest].newer = index;
    m_newest = index;
    if (m_oldest == kNone)
        m_oldest = index;
}

// Just emptying the slot would end SlotOf's search early and hide entries that were pushed past
// it, which is why the erasure is given the hashes of the others.
void ExpressionCache::RemoveSlot(size_t slot) {
    EraseLinearProbed(
        m_slots, slot, [&](uint32_t index) { return m_nodes[index].hash; },
        [](uint32_t index) { return index == kNone; }, kNone);
}

std::vector<uint32_t> ExpressionCache::TableFor(const std::vector<Node>& nodes, size_t slots) {
    std::vector<uint32_t> table(slots, kNone);
    const size_t mask = slots - 1;
    for (uint32_t index = 0; index < nodes.size(); ++index) {
        size_t i = nodes[index].hash & mask;
        while (table[i] != kNone)
            i = (i + 1) & mask;
        table[i] = index;
    }
    return table;
}

const CachedEvaluation* ExpressionCache::Find(std::u16string_view expression, std::u16string_view unit) {
    // Also keeps SlotOf away from a table that has no slots yet.
    if (m_nodes.empty())
        return nullptr;
    const uint32_t index = m_slots[SlotOf(expression, unit, Hash(expression, unit))];
    if (index == kNone)
        return nullptr;
    if (index != m_newest) {
        Unlink(index);
        LinkFirst(index);
    }
    return &m_nodes[index].result;
}

void ExpressionCache::Insert(std::u16string_view expression, std::u16string_view unit, const CachedEvaluation& result) {
    if (m_capacity == 0)
        return;
    const size_t hash = Hash(expression, unit);
    if (!m_nodes.empty()) {
        const uint32_t found = m_slots[SlotOf(expression, unit, hash)];
        if (found != kNone) {
            m_nodes[found].result = result;
            Unlink(found);
            LinkFirst(found);
            return;
        }
    }
    uint32_t index;
    // The ninth entry needs 18 slots by the rule below, so a table of 16 grows to 32. The first
    // entry finds no table and gets 16.
    if (m_nodes.size() < m_capacity) {
        // At most half the slots in use keeps probe chains short.
        if ((m_nodes.size() + 1) * 2 > m_slots.size())
            m_slots = TableFor(m_nodes, std::max<size_t>(16, m_slots.size() * 2));
        Node node;
        node.expression.assign(expression);
        node.unit.assign(unit);
        m_nodes.push_back(std::move(node));
        index = static_cast<uint32_t>(m_nodes.size() - 1);
    } else {
        // Room first, so that a failed allocation leaves the oldest entry in place.
        index = m_oldest;
        Node& oldest = m_nodes[index];
        oldest.expression.reserve(expression.size());
        oldest.unit.reserve(unit.size());
        // The old texts and hash must still be in place here, as the search and the erasure read
        // them.
        RemoveSlot(SlotOf(oldest.expression, oldest.unit, oldest.hash));
        Unlink(index);
        oldest.expression.assign(expression);
        oldest.unit.assign(unit);
    }
    Node& node = m_nodes[index];
    node.result = result;
    node.hash = hash;
    m_slots[SlotOf(expression, unit, hash)] = index;
    LinkFirst(index);
}

void ExpressionCache::SetCapacity(size_t capacity) {
    m_capacity = capacity;
    Trim();
}

void ExpressionCache::Clear() {
    m_nodes.clear();
    m_slots.clear();
    m_newest = m_oldest = kNone;
}

// Keeps the most recently used entries that fit, in their order. Built aside and swapped in, so
// that a failed allocation leaves the cache as it was.
void ExpressionCache::Trim() {
    if (m_nodes.size() <= m_capacity)
        return;
    std::vector<Node> kept;
    kept.reserve(m_capacity);
    for (uint32_t index = m_newest; index != kNone && kept.size() < m_capacity; index = m_nodes[index].older)
        kept.push_back(m_nodes[index]);
    // Kept entries lie in order of use, so list neighbours are vector neighbours: of three, 0 is
    // the newest and 2 the oldest.
    for (uint32_t index = 0; index < kept.size(); ++index) {
        kept[index].newer = index == 0 ? kNone : index - 1;
        kept[index].older = index + 1 == kept.size() ? kNone : index + 1;
    }
    // Stays a power of two and at most half full: 20 entries need 40 slots and get 64.
    size_t slots = 16;
    while (slots < kept.size() * 2)
        slots *= 2;
    std::vector<uint32_t> table = kept.empty() ? std::vector<uint32_t>() : TableFor(kept, slots);
    m_nodes.swap(kept);
    m_slots.swap(table);
    m_newest = m_nodes.empty() ? kNone : 0;
    m_oldest = m_nodes.empty() ? kNone : static_cast<uint32_t>(m_nodes.size() - 1);
}

} // namespace partfam
