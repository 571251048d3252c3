// The provider's memory of evaluated expressions: keyed by (expression, unit), bounded in size,
// the least recently used entry leaving first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "expr/detail/Units.h"

namespace partfam {

struct CachedEvaluation {
    int code = 0;
    double value = 0.0;
    Dimension dimension; // of the requested unit, for a successful evaluation
};

class ExpressionCache {
public:
    explicit ExpressionCache(size_t capacity);
    // A copy starts empty: entries are a memo, not state worth duplicating.
    ExpressionCache(const ExpressionCache& other);
    ExpressionCache& operator=(const ExpressionCache& other);

    // The entry, which becomes the most recently used; null when there is none.
    const CachedEvaluation* Find(std::u16string_view expression, std::u16string_view unit);

    // Adds or replaces the entry, dropping the least recently used one beyond the capacity.
    // May throw std::bad_alloc; the cache is unchanged then.
    void Insert(std::u16string_view expression, std::u16string_view unit, const CachedEvaluation& result);

    size_t Size() const { return m_nodes.size(); }
    size_t Capacity() const { return m_capacity; }
    void SetCapacity(size_t capacity);
    void Clear();

private:
    static constexpr uint32_t kNone = 0xFFFFFFFF;
    // Entries live in one array and are linked in order of use by index; a full cache reuses
    // the least recently used entry, texts' storage and all, so that the steady state of a
    // stream of new expressions (every row of a table has its own) allocates nothing.
    struct Node {
        std::u16string expression;
        std::u16string unit;
        CachedEvaluation result;
        size_t hash = 0;
        uint32_t newer = kNone;
        uint32_t older = kNone;
    };

    static size_t Hash(std::u16string_view expression, std::u16string_view unit);
    // The slot of the table that holds the entry, or the empty slot where it would go.
    size_t SlotOf(std::u16string_view expression, std::u16string_view unit, size_t hash) const;
    void Unlink(uint32_t node);
    void LinkFirst(uint32_t node);
    void RemoveSlot(size_t slot);
    static std::vector<uint32_t> TableFor(const std::vector<Node>& nodes, size_t slots);
    void Trim();

    std::vector<Node> m_nodes;
    std::vector<uint32_t> m_slots; // open addressing, a power of two in size; kNone is empty
    uint32_t m_newest = kNone;
    uint32_t m_oldest = kNone;
    size_t m_capacity;
};

} // namespace partfam
