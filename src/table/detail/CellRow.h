// The row of one read, resolved once and handed down through the evaluation of its cells: every
// cell a formula reaches lies in the same row, and finding the row again by its ID for each of
// them (in the value store and in the table) cost more than the evaluation itself.
#pragma once

#include <cstdint>
#include <string>

#include "cache/ValueStore.h"

class CEncapFamilyRow;
class CEncapFamilyTable;

namespace partfam {

class CellRow {
public:
    // tableSpelling: the ID is the table's own spelling when the table has the row (as
    // CEncapFamilyTable::StoreRowId gives it).
    CellRow(const std::u16string& rowId, uint32_t storeSlot, bool tableSpelling = false)
        : m_id(rowId), m_slot(storeSlot), m_tableSpelling(tableSpelling) {}
    CellRow(const CellRow&) = delete;
    CellRow& operator=(const CellRow&) = delete;

    const std::u16string& Id() const { return m_id; }
    // The row's slot in the value store; kNoSlot while the store has never seen the ID.
    uint32_t StoreSlot() const { return m_slot; }
    // The slot, interned now if need be, for storing a value. A row found already is handed to
    // the table with its new slot, so that the row's next read need not look it up again.
    uint32_t InternedSlot(CValueStore& store) { return m_slot != CValueStore::kNoSlot ? m_slot : InternSlot(store); }
    // The table's row of that ID (ignoring letter case, as the table's lookups do), found at the
    // first need; null when the table has none.
    CEncapFamilyRow* TableRow(const CEncapFamilyTable& table) { return m_rowFound ? m_row : FindTableRow(table); }

private:
    uint32_t InternSlot(CValueStore& store);
    CEncapFamilyRow* FindTableRow(const CEncapFamilyTable& table);

    const std::u16string& m_id;
    uint32_t m_slot;
    bool m_tableSpelling;
    const CEncapFamilyTable* m_table = nullptr; // the table TableRow asked
    CEncapFamilyRow* m_row = nullptr;
    bool m_rowFound = false;
};

} // namespace partfam
