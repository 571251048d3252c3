/*
 * Keeps the IDs in a vector with one movable gap, beside a map from ID to a position hint. Edits
 * move the gap to their index and lower m_sureBelow to the first position whose hint may be stale;
 * IndexOf checks a hint against the list and renews the stale ones only when that check fails.
 * Const calls may also rearrange the storage or the hints, which is why those members are mutable.
 * Steps that can move entries advance m_layout.
 */
#include "util/OrderedIdList.h"

#include <algorithm>
#include <iterator>

namespace partfam {

const std::vector<std::u16string>& OrderedIdList::List() const {
    // Without a gap nothing moves, so repeated calls keep the layout number and the strings handed
    // out before.
    if (GapLength() > 0) {
        ++m_layout;
        MoveGap(size());
        m_ids.resize(m_gapStart);
        // Until this line size() would subtract a gap that the resize has already cut off.
        m_gapEnd = m_gapStart;
    }
    return m_ids;
}

void OrderedIdList::clear() {
    ++m_layout;
    m_ids.clear();
    m_gapStart = m_gapEnd = 0;
    m_positions.clear();
    m_sureBelow = 0;
}

void OrderedIdList::reserve(size_t count) {
    ++m_layout;
    // The vector also holds the free slots, so they are added to the wanted count.
    m_ids.reserve(count + GapLength());
    m_positions.reserve(count);
}

void OrderedIdList::push_back(const std::u16string& id) {
    Insert(size(), id);
}

// Moves the free slots to start at the logical index; the entries on the way move across.
void OrderedIdList::MoveGap(size_t index) const {
    ++m_layout;
    if (GapLength() == 0) {
        m_gapStart = m_gapEnd = index;
    } else if (index < m_gapStart) {
        const size_t count = m_gapStart - index;
        // Works from the back because source and target overlap when more entries move than the
        // gap has slots. With the gap at [2, 5) and index 1, slot 1 goes to slot 4 and the gap
        // becomes [1, 4).
        std::move_backward(m_ids.begin() + static_cast<std::ptrdiff_t>(index),
                           m_ids.begin() + static_cast<std::ptrdiff_t>(m_gapStart),
                           m_ids.begin() + static_cast<std::ptrdiff_t>(m_gapEnd));
        m_gapStart -= count;
        m_gapEnd -= count;
    } else if (index > m_gapStart) {
        const size_t count = index - m_gapStart;
        std::move(m_ids.begin() + static_cast<std::ptrdiff_t>(m_gapEnd),
                  m_ids.begin() + static_cast<std::ptrdiff_t>(m_gapEnd + count),
                  m_ids.begin() + static_cast<std::ptrdiff_t>(m_gapStart));
        m_gapStart += count;
        m_gapEnd += count;
    }
}

void OrderedIdList::Insert(size_t index, const std::u16string& id) {
    ++m_layout;
    const size_t count = size();
    index = std::min(index, count);
    if (GapLength() == 0 && index == count) {
        m_ids.push_back(id);
        m_gapStart = m_gapEnd = m_ids.size();
    } else {
        if (GapLength() == 0) {
            // A new gap in proportion to the list keeps inserting in one place linear overall.
            const size_t grow = std::max<size_t>(16, count / 2);
            m_ids.insert(m_ids.begin() + static_cast<std::ptrdiff_t>(index), grow, std::u16string());
            m_gapStart = index;
            m_gapEnd = index + grow;
        }
        MoveGap(index);
        m_ids[m_gapStart++] = id;
    }
    m_positions[id] = index;
    // Inserting at 1 among three sure entries shifts the later two, so only position 0 stays sure.
    // An append shifts nothing and extends the sure range only if that reached the end.
    if (index != count)
        m_sureBelow = std::min(m_sureBelow, index);
    else if (m_sureBelow == index)
        m_sureBelow = index + 1;
}

void OrderedIdList::Erase(size_t index) {
    if (index >= size())
        return;
    ++m_layout;
    MoveGap(index);
    std::u16string& slot = m_ids[m_gapEnd++];
    // The slot still holds the key here, so this must come before the clear.
    m_positions.erase(slot);
    slot.clear();
    slot.shrink_to_fit();
    m_sureBelow = std::min(m_sureBelow, index);
}

void OrderedIdList::RenewFrom(size_t index) const {
    const size_t count = size();
    for (size_t i = index; i < count; ++i)
        m_positions[(*this)[i]] = i;
    m_sureBelow = count;
}

int OrderedIdList::IndexOf(const std::u16string& id) const {
    auto found = m_positions.find(id);
    // A stale hint can point past the end: after deleting the first of three, the last ID still
    // has hint 2 while size() is 2.
    if (found != m_positions.end() && found->second < size() && EqualsNoCase((*this)[found->second], id))
        return static_cast<int>(found->second);
    // With every hint sure, a miss proves the ID absent and needs no renewal.
    if (m_sureBelow >= size())
        return -1;
    RenewFrom(m_sureBelow);
    found = m_positions.find(id);
    return found == m_positions.end() ? -1 : static_cast<int>(found->second);
}

int OrderedIdList::IndexOfEntry(const std::u16string& entry) const {
    // With a gap the entries List() handed out have moved: none is still valid.
    if (GapLength() != 0 || m_ids.empty())
        return -1;
    const auto address = reinterpret_cast<std::uintptr_t>(&entry);
    const auto first = reinterpret_cast<std::uintptr_t>(m_ids.data());
    if (address < first)
        return -1;
    // The distance is in bytes; an address between two entry starts leaves a remainder and is
    // refused.
    const std::uintptr_t offset = address - first;
    if (offset % sizeof(std::u16string) != 0 || offset / sizeof(std::u16string) >= m_ids.size())
        return -1;
    return static_cast<int>(offset / sizeof(std::u16string));
}

} // namespace partfam
