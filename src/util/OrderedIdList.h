// OrderedIdList: the IDs of a table's columns or rows in table order, with the position of an ID
// found without a walk of the list.
//
// Positions are kept as hints that a lookup checks against the list in constant time; an edit
// in the middle only marks the hints from its position on as unsure, and the next lookup that
// meets an unsure hint renews them from there. Appending and removing at the end, the common
// bulk edits, never make a hint unsure, so a table grows and shrinks in linear time and keeps
// dense indexes 0..n-1 that stay right through every edit.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/StringMapTo.h"

namespace partfam {

class OrderedIdList {
public:
    const std::vector<std::u16string>& List() const { return m_ids; }
    size_t size() const { return m_ids.size(); }
    bool empty() const { return m_ids.empty(); }
    const std::u16string& operator[](size_t index) const { return m_ids[index]; }
    std::vector<std::u16string>::const_iterator begin() const { return m_ids.begin(); }
    std::vector<std::u16string>::const_iterator end() const { return m_ids.end(); }

    void clear();
    void reserve(size_t count);
    void push_back(const std::u16string& id);
    // Inserts before the entry at the index; an index at or past the end appends.
    void Insert(size_t index, const std::u16string& id);
    void Erase(size_t index);

    // The position of the ID, ignoring letter case; -1 when the list does not hold it. The list
    // holds each ID once, ignoring letter case, as the table's lookups do.
    int IndexOf(const std::u16string& id) const;

private:
    void RenewFrom(size_t index) const;

    std::vector<std::u16string> m_ids;
    mutable std::unordered_map<std::u16string, size_t, UpperCaseHash, UpperCaseEqual> m_positions;
    mutable size_t m_sureBelow = 0; // hints of the positions below this are right
};

} // namespace partfam
