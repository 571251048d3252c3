#include "expr/detail/ExpressionCache.h"

#include <functional>

namespace partfam {

size_t ExpressionCache::KeyHash::operator()(const Key& key) const {
    const size_t a = std::hash<std::u16string_view>()(key.expression);
    const size_t b = std::hash<std::u16string_view>()(key.unit);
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

const CachedEvaluation* ExpressionCache::Find(std::u16string_view expression, std::u16string_view unit) {
    const auto it = m_index.find(Key{expression, unit});
    if (it == m_index.end())
        return nullptr;
    m_order.splice(m_order.begin(), m_order, it->second);
    return &it->second->result;
}

void ExpressionCache::Insert(std::u16string_view expression, std::u16string_view unit, const CachedEvaluation& result) {
    if (m_capacity == 0)
        return;
    const auto found = m_index.find(Key{expression, unit});
    if (found != m_index.end()) {
        found->second->result = result;
        m_order.splice(m_order.begin(), m_order, found->second);
        return;
    }
    m_order.push_front(Node{std::u16string(expression), std::u16string(unit), result});
    try {
        m_index.emplace(Key{m_order.front().expression, m_order.front().unit}, m_order.begin());
    } catch (...) {
        m_order.pop_front();
        throw;
    }
    Trim();
}

void ExpressionCache::SetCapacity(size_t capacity) {
    m_capacity = capacity;
    Trim();
}

void ExpressionCache::Clear() {
    m_index.clear();
    m_order.clear();
}

void ExpressionCache::Trim() {
    while (m_order.size() > m_capacity) {
        const Node& last = m_order.back();
        m_index.erase(Key{last.expression, last.unit});
        m_order.pop_back();
    }
}

} // namespace partfam
