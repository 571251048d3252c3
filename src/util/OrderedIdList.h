// OrderedIdList: the IDs of a table's columns or rows in table order, with the position of an ID
// found without a walk of the list.
//
// The IDs lie in a gap buffer: the free slots sit where the last edit was, so a run of inserts
// or deletes at one place (adding members at the end, deleting the oldest ones) costs constant
// time each; the list closes the gap only when a caller wants it whole (List).
//
// Positions are kept as hints that a lookup checks in constant time; an edit in the middle only
// marks the hints from its position on as unsure, and the next lookup that meets an unsure hint
// renews them from there. So the indexes 0..n-1 stay dense and right through every edit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/StringMapTo.h"

namespace partfam {

class OrderedIdList {
public:
    // The IDs in order; valid until the next edit.
    const std::vector<std::u16string>& List() const;
    size_t size() const { return m_ids.size() - GapLength(); }
    bool empty() const { return size() == 0; }
    const std::u16string& operator[](size_t index) const { return m_ids[Physical(index)]; }
    std::vector<std::u16string>::const_iterator begin() const { return List().begin(); }
    std::vector<std::u16string>::const_iterator end() const { return List().end(); }

    void clear();
    void reserve(size_t count);
    void push_back(const std::u16string& id);
    // Inserts before the entry at the index; an index at or past the end appends.
    void Insert(size_t index, const std::u16string& id);
    void Erase(size_t index);

    // The position of the ID, ignoring letter case; -1 when the list does not hold it. The list
    // holds each ID once, ignoring letter case, as the table's lookups do.
    int IndexOf(const std::u16string& id) const;

    // The index of the entry that is this very string, as List() handed it out (not a copy of
    // it); -1 for any other string. Found by where the string lies, without reading it.
    int IndexOfEntry(const std::u16string& entry) const;
    // Moves on whenever an entry changes or moves: what is kept by entry holds while it stays.
    uint64_t Layout() const { return m_layout; }

private:
    size_t GapLength() const { return m_gapEnd - m_gapStart; }
    size_t Physical(size_t index) const { return index < m_gapStart ? index : index + GapLength(); }
    void MoveGap(size_t index) const;
    void RenewFrom(size_t index) const;

    mutable std::vector<std::u16string> m_ids; // [m_gapStart, m_gapEnd) are free slots
    mutable size_t m_gapStart = 0;
    mutable size_t m_gapEnd = 0;
    mutable std::unordered_map<std::u16string, size_t, UpperCaseHash, UpperCaseEqual> m_positions;
    mutable size_t m_sureBelow = 0; // hints of the positions below this are right
    mutable uint64_t m_layout = 0;
};

} // namespace partfam
