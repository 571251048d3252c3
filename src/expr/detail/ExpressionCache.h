// The provider's memory of evaluated expressions: keyed by (expression, unit), bounded in size,
// the least recently used entry leaving first.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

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

    size_t Size() const { return m_order.size(); }
    size_t Capacity() const { return m_capacity; }
    void SetCapacity(size_t capacity);
    void Clear();

private:
    struct Node {
        std::u16string expression;
        std::u16string unit;
        CachedEvaluation result;
    };
    // The index refers to the texts inside the list's nodes, which never move, so a lookup
    // needs no copy of the caller's texts.
    struct Key {
        std::u16string_view expression;
        std::u16string_view unit;
        bool operator==(const Key& other) const { return expression == other.expression && unit == other.unit; }
    };
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };

    void Trim();

    std::list<Node> m_order; // most recently used first
    std::unordered_map<Key, std::list<Node>::iterator, KeyHash> m_index;
    size_t m_capacity;
};

} // namespace partfam
