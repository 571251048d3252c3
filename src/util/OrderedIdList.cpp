#include "util/OrderedIdList.h"

#include <algorithm>

namespace partfam {

void OrderedIdList::clear() {
    m_ids.clear();
    m_positions.clear();
    m_sureBelow = 0;
}

void OrderedIdList::reserve(size_t count) {
    m_ids.reserve(count);
    m_positions.reserve(count);
}

void OrderedIdList::push_back(const std::u16string& id) {
    Insert(m_ids.size(), id);
}

void OrderedIdList::Insert(size_t index, const std::u16string& id) {
    index = std::min(index, m_ids.size());
    const bool atEnd = index == m_ids.size();
    m_ids.insert(m_ids.begin() + static_cast<std::ptrdiff_t>(index), id);
    m_positions[id] = index;
    if (!atEnd)
        m_sureBelow = std::min(m_sureBelow, index);
    else if (m_sureBelow == index)
        m_sureBelow = index + 1;
}

void OrderedIdList::Erase(size_t index) {
    if (index >= m_ids.size())
        return;
    m_positions.erase(m_ids[index]);
    m_ids.erase(m_ids.begin() + static_cast<std::ptrdiff_t>(index));
    m_sureBelow = std::min(m_sureBelow, index);
}

void OrderedIdList::RenewFrom(size_t index) const {
    for (size_t i = index; i < m_ids.size(); ++i)
        m_positions[m_ids[i]] = i;
    m_sureBelow = m_ids.size();
}

int OrderedIdList::IndexOf(const std::u16string& id) const {
    auto found = m_positions.find(id);
    if (found != m_positions.end() && found->second < m_ids.size() && EqualsNoCase(m_ids[found->second], id))
        return static_cast<int>(found->second);
    if (m_sureBelow >= m_ids.size())
        return -1;
    RenewFrom(m_sureBelow);
    found = m_positions.find(id);
    return found == m_positions.end() ? -1 : static_cast<int>(found->second);
}

} // namespace partfam
