#include "table/EncapFamilyTable.h"

#include <algorithm>

#include "cache/ValueStore.h"
#include "expr/EvaluatorProvider.h"
#include "family/EncapFamily.h"
#include "text/Numbers.h"
#include "text/Text.h"
#include "util/RangeParser.h"
#include "util/detail/Guarded.h"

namespace {
const char16_t kStatusColumnId[] = u"STATUS";
const char16_t kSuppressed[] = u"Suppressed";
} // namespace

CEncapFamilyTable::CEncapFamilyTable(const XMLNode& node, CEncapFamily* family, const std::u16string& cacheFolder)
    : m_node(node), m_family(family) {
    // A table that could not load has no columns and no rows; the family, which counts the
    // guards' failures while it loads, then keeps no table at all.
    partfam::Guarded([&] {
        m_evaluator = std::make_unique<CTableEvaluator>(this);
        m_valueStore =
            std::make_unique<CValueStore>(std::u16string(), family ? family->CacheIdentity() : std::u16string());
        // The shape of the table as loaded, which is what the cache's identity names; a table a
        // host has changed since says nothing.
        m_valueStore->SetShapeSource([this](partfam::TableShape& shape) {
            if (!m_family || DocumentsStamp() != m_valuesStamp)
                return false;
            shape.columnIds = &m_columnIds.List();
            shape.rowIds = &m_rowIds.List();
            shape.languages = &m_family->GetLanguages();
            shape.columnTypes.clear();
            for (const std::u16string& id : m_columnIds.List()) {
                const CEncapFamilyColumn* column = GetFamilyColumnByID(id);
                shape.columnTypes.push_back(column ? column->GetDataType() : DataTypes::String);
            }
            return true;
        });
        InitializeData();
        // Read once the rows are known, so that the store holds them in the table's order.
        if (!cacheFolder.empty()) {
            m_valueStore->SetCacheFolder(cacheFolder);
            m_valueStore->LoadCacheFile(m_rowIds.List());
        }
    });
    if (!m_evaluator || !m_valueStore)
        ClearData();
}

// A table with an evaluator but no element, family or value store: lookups by ID or index find
// nothing, and the language is empty.
CEncapFamilyTable::CEncapFamilyTable() {
    partfam::Guarded([&] { m_evaluator = std::make_unique<CTableEvaluator>(this); });
}

CEncapFamilyTable::~CEncapFamilyTable() {
    // Saving comes first, as it needs the column IDs that ClearData empties. The store is then
    // gone before the columns are destroyed, so a column's destructor must not use it.
    if (m_valueStore) {
        partfam::Guarded([&] { m_valueStore->SaveCacheFile(m_columnIds.List()); });
        m_valueStore.reset();
    }
    ClearData();
}

void CEncapFamilyTable::ClearData() noexcept {
    m_columnsById.RemoveAll();
    m_rowsById.RemoveAll();
    m_rowsByStoreSlot.clear();
    m_storeSlotsByRow.entries.clear();
    m_storeSlotsByRow.stamp = 0;
    m_columnIds.clear();
    m_rowIds.clear();
    m_statusColumnId.clear();
    m_awaitingColumns.RemoveAll();
}

void CEncapFamilyTable::InitializeData() {
    ClearData();
    m_formulaCells = FormulaCells::Unknown;
    LoadColumns();
    BuildColumnsDependency();
    LoadRows();
}

void CEncapFamilyTable::LoadColumns() {
    XMLNodeArray elements;
    if (!m_node.SelectChildNodes(u"Columns/Column", elements))
        return;
    std::u16string id, category;
    for (int i = 0; i < elements.GetSize(); ++i) {
        const XMLNode& element = elements[i];
        // A column without an ID could not be looked up, so it gets no object and stays in the
        // document only.
        if (!element.GetProperty("ColumnId", id))
            continue;
        // IDs equal but for letter case name one column; the first element keeps it and the
        // others stay in the document untouched.
        if (m_columnsById.Contains(id))
            continue;
        auto owned = std::make_unique<CEncapFamilyColumn>(element, this);
        CEncapFamilyColumn* column = owned.get();
        // The map owns the column. The plain pointer taken before the move stays valid, since the
        // object itself does not move with its unique_ptr.
        m_columnsById.SetAt(id, std::move(owned));
        m_columnIds.push_back(id);
        if (m_family) {
            m_family->InitializeColumnData(column);
            // The string is reused from column to column; emptying it keeps the previous column's
            // category out of this one.
            category.clear();
            if (m_family->GetColumnCategory(id, category))
                column->UpdateColumnType(category);
        }
        // The name is matched without regard to case, but the ID is kept as the document spells
        // it, because cells are found by exact ID: for a column "Status" the rows are searched for
        // cells with ColumnId "Status", not "STATUS".
        if (m_statusColumnId.empty() && partfam::EqualsNoCase(id, kStatusColumnId)) {
            column->SetIsStatusColumn(true);
            m_statusColumnId = id;
        }
    }
}

void CEncapFamilyTable::LoadRows() {
    XMLNodeArray elements;
    if (!m_node.SelectChildNodes(u"Rows/Row", elements))
        return;
    m_rowsById.Reserve(static_cast<size_t>(elements.GetSize()));
    m_rowIds.reserve(static_cast<size_t>(elements.GetSize()));
    std::u16string id;
    for (int i = 0; i < elements.GetSize(); ++i) {
        const XMLNode& element = elements[i];
        // A repeated ID keeps the first row of it.
        if (!element.GetProperty("RowId", id) ||
            !m_rowsById.AddIfAbsent(id, [&] { return std::make_unique<CEncapFamilyRow>(element, this); }))
            continue;
        m_rowIds.push_back(id);
    }
}

// ---- Access ---------------------------------------------------------------------------------

bool CEncapFamilyTable::GetXml(std::u16string& text) const {
    return partfam::Guarded(false, [&]() -> bool { return m_node.GetXml(text); });
}

// An index out of range gives an empty string. The ID is returned as a copy and so outlives later
// changes to the list.
std::u16string CEncapFamilyTable::GetFamilyColumnIDByIndex(int index) const {
    return partfam::Guarded(std::u16string(), [&]() -> std::u16string {
        return index >= 0 && static_cast<size_t>(index) < m_columnIds.size() ? m_columnIds[index] : std::u16string();
    });
}

std::u16string CEncapFamilyTable::GetRowIDByIndex(int index) const {
    return partfam::Guarded(std::u16string(), [&]() -> std::u16string {
        return index >= 0 && static_cast<size_t>(index) < m_rowIds.size() ? m_rowIds[index] : std::u16string();
    });
}

// Null when there is no such column. The table keeps ownership, and the pointer is good only as
// long as the column stays in the map.
CEncapFamilyColumn* CEncapFamilyTable::GetFamilyColumnByID(const std::u16string& id) const {
    return partfam::Guarded(nullptr, [&]() -> CEncapFamilyColumn* {
        const std::unique_ptr<CEncapFamilyColumn>* column = m_columnsById.Find(id);
        return column ? column->get() : nullptr;
    });
}

CEncapFamilyRow* CEncapFamilyTable::GetFamilyRowByID(const std::u16string& id) const {
    return partfam::Guarded(nullptr, [&]() -> CEncapFamilyRow* {
        const std::unique_ptr<CEncapFamilyRow>* row = m_rowsById.Find(id);
        return row ? row->get() : nullptr;
    });
}

CEncapFamilyColumn* CEncapFamilyTable::GetFamilyColumnByIndex(int index) const {
    return partfam::Guarded(nullptr, [&]() -> CEncapFamilyColumn* {
        if (index < 0 || static_cast<size_t>(index) >= m_columnIds.size())
            return nullptr;
        // Goes from index to ID to object, as the map has no order of its own that an index could
        // refer to.
        return GetFamilyColumnByID(m_columnIds[index]);
    });
}

CEncapFamilyRow* CEncapFamilyTable::GetFamilyRowByIndex(int index) const {
    return partfam::Guarded(nullptr, [&]() -> CEncapFamilyRow* {
        if (index < 0 || static_cast<size_t>(index) >= m_rowIds.size())
            return nullptr;
        return GetFamilyRowByID(m_rowIds[index]);
    });
}

int CEncapFamilyTable::GetFamilyColumnIndexByID(const std::u16string& id) const {
    return partfam::Guarded(-1, [&]() -> int { return m_columnIds.IndexOf(id); });
}

int CEncapFamilyTable::GetFamilyRowIndexByID(const std::u16string& id) const {
    return partfam::Guarded(-1, [&]() -> int { return m_rowIds.IndexOf(id); });
}

CEncapFamilyColumn* CEncapFamilyTable::GetFamilyColumnByType(CEncapFamilyColumn::ColumnType type) const {
    return partfam::Guarded(nullptr, [&]() -> CEncapFamilyColumn* {
        // Walks the map, not the ID list: if several columns have the type, the one returned is
        // the first in the map's order, which need not be the document's.
        for (const auto& entry : m_columnsById)
            if (entry.second->GetColumnType() == type)
                return entry.second.get();
        return nullptr;
    });
}

std::set<CEncapFamilyColumn*>& CEncapFamilyTable::GetAllColumns(std::set<CEncapFamilyColumn*>& columns) const {
    partfam::Guarded([&] {
        // Adds to the caller's set without clearing it, so the results of several calls can be
        // gathered in one set.
        for (const auto& entry : m_columnsById)
            columns.insert(entry.second.get());
    });
    return columns;
}

// The keys come in the map's order, not by weight; a caller that needs them by weight has to sort
// them.
std::vector<CEncapFamilyColumn*> CEncapFamilyTable::GetKeyColumns() const {
    return partfam::Guarded(std::vector<CEncapFamilyColumn*>(), [&]() -> std::vector<CEncapFamilyColumn*> {
        std::vector<CEncapFamilyColumn*> keys;
        for (const auto& entry : m_columnsById)
            if (entry.second->IsKeyColumn())
                keys.push_back(entry.second.get());
        return keys;
    });
}

bool CEncapFamilyTable::IsColumnMaterial(const std::u16string& columnId) const {
    return partfam::Guarded(false, [&]() -> bool {
        const CEncapFamilyColumn* column = GetFamilyColumnByID(columnId);
        return column && column->IsMaterial();
    });
}

bool CEncapFamilyTable::IsColumnLocalized(const std::u16string& columnId) const {
    return partfam::Guarded(false, [&]() -> bool { return m_family && m_family->IsFamilyColumnLocalized(columnId); });
}

DataTypes::ColumnDataType CEncapFamilyTable::GetColumnDataType(const std::u16string& columnId) const {
    return partfam::Guarded(DataTypes::String, [&]() -> DataTypes::ColumnDataType {
        const CEncapFamilyColumn* column = GetFamilyColumnByID(columnId);
        // An unknown column is treated as text, the same answer as when the guard fails.
        return column ? column->GetDataType() : DataTypes::String;
    });
}

void CEncapFamilyTable::SetColumnDataType(const std::u16string& columnId, DataTypes::ColumnDataType type) {
    partfam::Guarded([&] {
        if (CEncapFamilyColumn* column = GetFamilyColumnByID(columnId))
            column->SetDataType(type);
    });
}

bool CEncapFamilyTable::GetRangeColumnValue(const std::u16string& columnId, std::u16string& text) const {
    return partfam::Guarded(false, [&]() -> bool {
        // This lookup is exact, unlike the one for columns: a range stored under "Width" is not
        // found as "WIDTH". When nothing is found, the caller's text is left as it was.
        const auto it = m_rangeValues.find(columnId);
        if (it == m_rangeValues.end())
            return false;
        text = it->second;
        return true;
    });
}

// The values of custom columns follow the ranges handed in: what was evaluated from the old
// ones is dropped, with everything computed from it, and the disk cache is switched off.
void CEncapFamilyTable::SetRangeColumnValues(const std::map<std::u16string, std::u16string>& values) {
    partfam::Guarded([&] {
        // The new ranges replace the old set as a whole, so a column missing from them has no
        // range afterwards. They are stored before the caches are dropped, so that an evaluation
        // set off from then on reads the new ones.
        m_rangeValues = values;
        for (auto& entry : m_columnsById)
            if (entry.second->IsCustom())
                entry.second->InvalidateCache(std::u16string(), std::u16string());
    });
}

void CEncapFamilyTable::SetRowStateOfAllRows(CEncapFamilyRow::RowState state) {
    partfam::Guarded([&] {
        for (auto& entry : m_rowsById)
            entry.second->SetRowState(state);
    });
}

void CEncapFamilyTable::GetActualLanguage(std::u16string& language) const {
    partfam::Guarded([&] {
        // Cleared first, so that without a family the caller gets an empty language and not the
        // string's former content.
        language.clear();
        if (m_family)
            m_family->GetActualLanguage(language);
    });
}

const std::u16string& CEncapFamilyTable::ActualLanguage() const noexcept {
    // The result is a reference, so the case without a family needs an empty string that outlives
    // the call.
    static const std::u16string none;
    return m_family ? m_family->ActualLanguage() : none;
}

bool CEncapFamilyTable::LocalizeDecimalSeparator() const {
    return m_family && m_family->LocalizeDecimalSeparator();
}

char16_t CEncapFamilyTable::GetDecimalSeparator() const {
    return m_family ? m_family->GetDecimalSeparator() : 0;
}

// ---- Values ---------------------------------------------------------------------------------

CEncapFamilyTable::EvaluateResult CEncapFamilyTable::GetValue(const std::u16string& rowId,
                                                              const std::u16string& columnId, std::u16string& value) {
    return GetValue(rowId, columnId, ActualLanguage(), value);
}

CEncapFamilyTable::EvaluateResult CEncapFamilyTable::GetValue(const std::u16string& rowId,
                                                              const std::u16string& columnId,
                                                              const std::u16string& language, std::u16string& value) {
    return partfam::Guarded(CTableEvaluator::EvalFailed, [&]() -> CEncapFamilyTable::EvaluateResult {
        // An unknown column gives EvalFailed and leaves the value untouched. An unknown row is not
        // checked here; that is left to the column.
        CEncapFamilyColumn* column = GetFamilyColumnByID(columnId);
        if (!column)
            return CTableEvaluator::EvalFailed;
        return column->GetValue(rowId, language, value);
    });
}

void CEncapFamilyTable::SetValue(const std::u16string& rowId, const std::u16string& columnId,
                                 const std::u16string& value, bool refresh) {
    partfam::Guarded([&] {
        std::u16string language;
        GetActualLanguage(language);
        SetValue(rowId, columnId, language, value, refresh);
    });
}

void CEncapFamilyTable::SetValue(const std::u16string& rowId, const std::u16string& columnId,
                                 const std::u16string& language, const std::u16string& value, bool refresh) {
    partfam::Guarded([&] {
        // A write to an unknown column is dropped without a result, so a caller that has to know
        // must look the column up first.
        if (CEncapFamilyColumn* column = GetFamilyColumnByID(columnId))
            column->SetValue(rowId, language, value, refresh);
    });
}

void CEncapFamilyTable::SetValue(int rowIndex, const std::u16string& columnId, const std::u16string& value,
                                 bool refresh) {
    partfam::Guarded([&] {
        if (rowIndex < 0 || static_cast<size_t>(rowIndex) >= m_rowIds.size())
            return;
        // A copy of the ID is handed on, so that the write does not work with a reference into the
        // ID list.
        SetValue(std::u16string(m_rowIds[rowIndex]), columnId, value, refresh);
    });
}

// ---- Raw cells ------------------------------------------------------------------------------

CEncapFamilyRow* CEncapFamilyTable::RowOfRead(const std::u16string& rowId, uint32_t storeSlot) const {
    // The quick path for repeated reads: a row already remembered for the slot is returned without
    // a lookup by ID. With four entries, slot 2 is answered here if its entry is filled, while
    // slot 4 is past the end and goes on to the lookup.
    if (storeSlot != CValueStore::kNoSlot && m_valueStore) {
        // Slot numbers hold only within one generation of the store. After a change the same
        // number may stand for another row, so the whole table is dropped before any entry is
        // read.
        if (m_rowSlotGeneration != m_valueStore->SlotGeneration()) {
            m_rowsByStoreSlot.clear();
            m_rowSlotGeneration = m_valueStore->SlotGeneration();
        }
        if (storeSlot < m_rowsByStoreSlot.size() && m_rowsByStoreSlot[storeSlot])
            return m_rowsByStoreSlot[storeSlot];
    }
    CEncapFamilyRow* row = GetFamilyRowByID(rowId);
    // Only the row's own spelling of its ID is kept: deleting the row forgets that slot.
    if (row && storeSlot != CValueStore::kNoSlot && m_valueStore) {
        // The list gives the row's own spelling to compare with. A read that spells the ID
        // differently still gets its row but leaves no entry behind.
        const int index = m_rowIds.IndexOf(rowId);
        if (index >= 0 && m_rowIds[static_cast<size_t>(index)] == rowId)
            RememberRowOfSlot(storeSlot, row);
    }
    return row;
}

void CEncapFamilyTable::RememberRowOfSlot(uint32_t storeSlot, CEncapFamilyRow* row) const {
    if (storeSlot == CValueStore::kNoSlot || !m_valueStore)
        return;
    // The same check as in RowOfRead, made again before writing: otherwise a new entry could join
    // those of an older generation and make them look current.
    if (m_rowSlotGeneration != m_valueStore->SlotGeneration()) {
        m_rowsByStoreSlot.clear();
        m_rowSlotGeneration = m_valueStore->SlotGeneration();
    }
    // Grows at once to the number of rows, or further if the slot needs it: with 100 rows, slot 3
    // gives 100 entries and slot 120 gives 121. New entries are null, which RowOfRead takes as not
    // remembered.
    if (m_rowsByStoreSlot.size() <= storeSlot)
        m_rowsByStoreSlot.resize(std::max<size_t>(storeSlot + 1, m_rowIds.size()), nullptr);
    m_rowsByStoreSlot[storeSlot] = row;
}

const std::u16string& CEncapFamilyTable::StoreRowId(const std::u16string& rowId, std::u16string& own) const {
    // One of the list's own entries is the row's own spelling: no lookup of its text.
    if (m_rowIds.IndexOfEntry(rowId) >= 0)
        return rowId;
    const int index = m_rowIds.IndexOf(rowId);
    if (index < 0 || partfam::SameText(m_rowIds[static_cast<size_t>(index)], rowId))
        return rowId;
    own = m_rowIds[static_cast<size_t>(index)];
    return own;
}

uint32_t CEncapFamilyTable::KnownStoreSlot(const std::u16string& rowId) const {
    const StoreSlotsByRow& known = m_storeSlotsByRow;
    if (known.stamp == 0 || !m_valueStore || known.layout != m_rowIds.Layout() ||
        known.slotGeneration != m_valueStore->SlotGeneration() || known.slotsRetired != m_valueStore->SlotsRetired())
        return CValueStore::kNoSlot;
    const int index = m_rowIds.IndexOfEntry(rowId);
    if (index < 0 || static_cast<size_t>(index) >= known.entries.size())
        return CValueStore::kNoSlot;
    const StoreSlotsByRow::Entry& entry = known.entries[static_cast<size_t>(index)];
    return entry.stamp == known.stamp ? entry.slot : CValueStore::kNoSlot;
}

void CEncapFamilyTable::RememberStoreSlot(const std::u16string& rowId, uint32_t storeSlot) const {
    if (!m_valueStore || storeSlot == CValueStore::kNoSlot)
        return;
    const int index = m_rowIds.IndexOfEntry(rowId);
    if (index < 0)
        return;
    StoreSlotsByRow& known = m_storeSlotsByRow;
    if (known.stamp == 0 || known.layout != m_rowIds.Layout() ||
        known.slotGeneration != m_valueStore->SlotGeneration() || known.slotsRetired != m_valueStore->SlotsRetired()) {
        if (known.stamp == UINT32_MAX) {
            known.entries.clear(); // stamps start over, and no old entry may match a new one
            known.stamp = 0;
        }
        ++known.stamp;
        known.layout = m_rowIds.Layout();
        known.slotGeneration = m_valueStore->SlotGeneration();
        known.slotsRetired = m_valueStore->SlotsRetired();
    }
    try {
        if (known.entries.size() <= static_cast<size_t>(index))
            known.entries.resize(std::max<size_t>(static_cast<size_t>(index) + 1, m_rowIds.size()),
                                 StoreSlotsByRow::Entry{CValueStore::kNoSlot, 0});
        known.entries[static_cast<size_t>(index)] = StoreSlotsByRow::Entry{storeSlot, known.stamp};
    } catch (...) {
        // Only the shortcut is lost: the next read looks the ID up.
    }
}

int CEncapFamilyTable::GetRawValue(const std::u16string& rowId, const std::u16string& columnId,
                                   std::u16string& value) const {
    const CEncapFamilyRow* row = GetFamilyRowByID(rowId);
    // A missing row gives the same 1 as a missing cell, so the result alone does not tell the two
    // apart.
    return row ? row->GetRawValue(columnId, value) : 1;
}

bool CEncapFamilyTable::GetCellText(const std::u16string& rowId, const std::u16string& columnId,
                                    std::u16string& text) const {
    return partfam::Guarded(false, [&] {
        std::u16string held;
        if (GetRawValue(rowId, columnId, held) != 0)
            return false;
        text = std::move(held);
        return true;
    });
}

void CEncapFamilyTable::SetRawValue(const std::u16string& rowId, const std::u16string& columnId,
                                    const std::u16string& value) {
    // The empty language stands for the current one and is resolved in the overload that takes the
    // row.
    SetRawValue(GetFamilyRowByID(rowId), columnId, std::u16string(), value);
}

void CEncapFamilyTable::SetRawValue(const std::u16string& rowId, const std::u16string& columnId,
                                    const std::u16string& language, const std::u16string& value) {
    SetRawValue(GetFamilyRowByID(rowId), columnId, language, value);
}

void CEncapFamilyTable::SetRawValue(int rowIndex, const std::u16string& columnId, const std::u16string& value) {
    SetRawValue(GetFamilyRowByIndex(rowIndex), columnId, std::u16string(), value);
}

void CEncapFamilyTable::SetRawValue(CEncapFamilyRow* row, const std::u16string& columnId,
                                    const std::u16string& language, const std::u16string& value) {
    if (!row)
        return;
    row->SetRawValue(columnId, value);
    if (value.find(u'{') != std::u16string::npos)
        m_formulaCells = FormulaCells::Some;
    std::u16string lang = language;
    if (lang.empty())
        GetActualLanguage(lang);
    std::u16string rowId;
    row->GetRowID(rowId);
    SetLocalizedCellValue(rowId, columnId, lang, value);
}

// ---- Localized values -----------------------------------------------------------------------

int CEncapFamilyTable::GetLocalizedCellValue(const std::u16string& rowId, const std::u16string& columnId,
                                             const std::u16string& language, std::u16string& value) const {
    // Without a family the result is 1, the code that GetRawValue uses for a missing cell.
    return m_family ? m_family->GetLocalizedCellValue(rowId, columnId, language, value) : 1;
}

void CEncapFamilyTable::SetLocalizedCellValue(const std::u16string& rowId, const std::u16string& columnId,
                                              const std::u16string& language, const std::u16string& value) {
    if (m_family)
        m_family->SetLocalizedCellValue(rowId, columnId, language, value);
}

void CEncapFamilyTable::SetLocalizedCellValue(const std::u16string& rowId, const std::u16string& columnId,
                                              const std::u16string& value) {
    std::u16string language;
    GetActualLanguage(language);
    SetLocalizedCellValue(rowId, columnId, language, value);
}

void CEncapFamilyTable::DeleteLocalizedCellsValues(const std::u16string& rowId, const std::u16string& columnId,
                                                   bool allLanguages) {
    if (m_family)
        m_family->DeleteLocalizedCellsValues(rowId, columnId, allLanguages);
}

// ---- Status ---------------------------------------------------------------------------------

void CEncapFamilyTable::SetStatusColValue(int rowIndex, const std::u16string& text) {
    partfam::Guarded([&] {
        CEncapFamilyRow* row = GetFamilyRowByIndex(rowIndex);
        // Without a status column there is no cell to write: a Cell without a column ID would be
        // a cell of no column.
        if (!row || m_statusColumnId.empty())
            return;
        // Writes the cell directly, past the column: neither a localized value nor a cached one is
        // touched. The row counts as modified afterwards.
        row->SetRawValue(m_statusColumnId, text);
        // The flag is otherwise read from the cell only when the row is constructed, so it has to
        // follow the new text here or IsRowSuppressed would answer from the old status.
        row->SetIsSuppressed(partfam::EqualsNoCase(text, kSuppressed));
    });
}

bool CEncapFamilyTable::IsRowSuppressed(const std::u16string& rowId) const {
    return partfam::Guarded(false, [&]() -> bool {
        const CEncapFamilyRow* row = GetFamilyRowByID(rowId);
        // An unknown row counts as not suppressed.
        return row && row->IsSuppressed();
    });
}

// ---- Caches ---------------------------------------------------------------------------------

void CEncapFamilyTable::ClearCachedValue(const std::u16string& rowId, const std::u16string& columnId) {
    partfam::Guarded([&] {
        std::u16string language;
        GetActualLanguage(language);
        ClearCachedValue(rowId, columnId, language);
    });
}

void CEncapFamilyTable::ClearCachedValue(const std::u16string& rowId, const std::u16string& columnId,
                                         const std::u16string& language) {
    partfam::Guarded([&] {
        if (CEncapFamilyColumn* column = GetFamilyColumnByID(columnId))
            column->ClearCachedValue(rowId, language);
    });
}

// ---- Evaluation -----------------------------------------------------------------------------

CEncapFamilyTable::EvaluateResult CEncapFamilyTable::Evaluate(std::u16string rowId, std::u16string columnId,
                                                              std::u16string language) {
    // The IDs and the language are taken by value, so the evaluation has strings of its own that
    // do not depend on the caller's.
    return partfam::Guarded(CTableEvaluator::EvalFailed, [&]() -> CEncapFamilyTable::EvaluateResult {
        // The evaluator is created under a guard and can be null if that failed, hence the test
        // before each use.
        if (!m_evaluator)
            return CTableEvaluator::EvalFailed;
        return m_evaluator->EvaluateCell(rowId, columnId, language);
    });
}

CEncapFamilyTable::EvaluateResult CEncapFamilyTable::Evaluate(const std::u16string& text,
                                                              DataTypes::ColumnFormulaType formulaType,
                                                              DataTypes::ColumnDataType dataType,
                                                              const std::u16string& rowId, const std::u16string& unit,
                                                              std::u16string& value) {
    return partfam::Guarded(CTableEvaluator::EvalFailed, [&]() -> CEncapFamilyTable::EvaluateResult {
        if (!m_evaluator)
            return CTableEvaluator::EvalFailed;
        return m_evaluator->EvaluateText(text, formulaType, dataType, rowId, unit, value);
    });
}

CEncapFamilyTable::EvaluateResult CEncapFamilyTable::CheckFormulaSyntax(const std::u16string& formula,
                                                                        DataTypes::ColumnFormulaType formulaType,
                                                                        DataTypes::ColumnDataType dataType,
                                                                        const std::u16string& unit) {
    return partfam::Guarded(CTableEvaluator::EvalFailed, [&]() -> CEncapFamilyTable::EvaluateResult {
        if (!m_evaluator)
            return CTableEvaluator::EvalFailed;
        return m_evaluator->CheckSyntax(formula, formulaType, dataType, unit);
    });
}

// What counts as valid depends on the column. An ordinary one takes a formula, which the column
// validates itself; a custom one takes a range, whose parts must each be valid formulas. An
// unknown column gives EvalNoValue.
CEncapFamilyTable::EvaluateResult CEncapFamilyTable::IsFormulaValid(const std::u16string& columnId,
                                                                    const std::u16string& formula) {
    return partfam::Guarded(CTableEvaluator::EvalFailed, [&]() -> CEncapFamilyTable::EvaluateResult {
        CEncapFamilyColumn* column = GetFamilyColumnByID(columnId);
        if (!column)
            return CTableEvaluator::EvalNoValue;
        if (!column->IsCustom())
            return column->ValidateNormalFormula(formula, std::u16string());
        const DataTypes::ColumnDataType type = column->GetDataType();
        // A range needs values that can be ordered and stepped through, so text and Boolean
        // columns are refused. This is tested before the text is looked at: a custom Boolean
        // column gives EvalInvalidValue even for a well-formed range.
        if (type == DataTypes::String || type == DataTypes::Boolean)
            return CTableEvaluator::EvalInvalidValue;
        if (!CRangeParser::IsRange(formula))
            return CTableEvaluator::EvalInvalidRange;
        const CRangeParser range(formula.c_str());
        const std::u16string parts[] = {range.getMin(), range.getMax(), range.getStep(), range.getDefault()};
        // Parts left empty are skipped, so a range with only a minimum and a maximum has two parts
        // validated. Whatever is wrong with a part, the answer is EvalInvalidRange, and the part's
        // own result is not passed on.
        for (const std::u16string& part : parts)
            if (!part.empty() && column->ValidateNormalFormula(part, std::u16string()) != CTableEvaluator::EvalSuccess)
                return CTableEvaluator::EvalInvalidRange;
        return CTableEvaluator::EvalSuccess;
    });
}

bool CEncapFamilyTable::GetValueFromExpression(const std::u16string& expression, const std::u16string& unit,
                                               double& value) {
    return partfam::Guarded(false,
                            [&]() -> bool { return m_evaluator && m_evaluator->ValueInUnit(expression, unit, value); });
}

int CEncapFamilyTable::GetLocalizedFormula(const std::u16string& columnId, const std::u16string& language,
                                           std::u16string& formula) const {
    return partfam::Guarded(1, [&]() -> int {
        if (!m_family)
            return 1;
        // The formula of a column is kept as its ColumnwideValue property, and its version for a
        // language is looked up under the same name.
        return m_family->GetLocalizedColumnPropertyValue(u"ColumnwideValue", columnId, language, formula);
    });
}

bool CEncapFamilyTable::isCellOverride(const std::u16string& rowId, const std::u16string& columnId) const {
    return partfam::Guarded(false, [&]() -> bool {
        const CEncapFamilyColumn* column = GetFamilyColumnByID(columnId);
        const CEncapFamilyRow* row = GetFamilyRowByID(rowId);
        // A cell overrides something only where the column has an expression; in other columns the
        // cell is simply the value, and the answer is false.
        return column && row && column->IsExpressionColumn() && row->HasRawValue(columnId);
    });
}

bool CEncapFamilyTable::hasColumnExpression(const std::u16string& columnId) const {
    return partfam::Guarded(false, [&]() -> bool {
        const CEncapFamilyColumn* column = GetFamilyColumnByID(columnId);
        return column && column->IsExpressionColumn();
    });
}

bool CEncapFamilyTable::HasColumnUniqueValues(const std::u16string& columnId, EvaluateResult& result) {
    return partfam::Guarded(false, [&]() -> bool {
        CEncapFamilyColumn* column = GetFamilyColumnByID(columnId);
        if (!column) {
            // The result lets the caller tell a missing column from one whose values repeat, since
            // both return false.
            result = CTableEvaluator::EvalNoValue;
            return false;
        }
        return column->HasUniqueValues(result);
    });
}

// ---- The dependency graph -------------------------------------------------------------------

// A formula that references a missing column leaves its own column without dependencies but
// does not stop the others: stopping would leave an arbitrary set of columns (the lookup's
// order) unregistered, and writes would then keep stale values of their dependents cached.
CEncapFamilyTable::EvaluateResult CEncapFamilyTable::BuildColumnsDependency() {
    EvaluateResult first = CTableEvaluator::EvalSuccess;
    std::u16string formula;
    for (const auto& entry : m_columnsById) {
        entry.second->GetFormula(formula);
        if (formula.empty())
            continue;
        const EvaluateResult result = UpdateColumnsDependency(entry.second.get(), formula);
        // Keeps the first failure and goes on: the results success, EvalFailed, EvalNoValue give
        // EvalFailed.
        if (first == CTableEvaluator::EvalSuccess)
            first = result;
    }
    return first;
}

CEncapFamilyTable::EvaluateResult CEncapFamilyTable::UpdateColumnsDependency(CEncapFamilyColumn* column,
                                                                             const std::u16string& formula) {
    std::set<CEncapFamilyColumn*> referenced;
    if (!m_evaluator)
        return CTableEvaluator::EvalFailed;
    // The test relies on EvalSuccess being zero. The references are collected before any link is
    // changed, so a formula that fails here leaves the column's existing links as they were.
    if (const EvaluateResult result = m_evaluator->GetReferencedColumns(formula, referenced))
        return result;
    // The old links go first, or columns that the formula no longer mentions would keep this one
    // as a dependent. When a formula over A and B becomes one over B and C, A loses the column, B
    // has it again and C gains it.
    RemoveColumnDependencies(column);
    for (CEncapFamilyColumn* reference : referenced)
        reference->AddDependentColumn(column);
    return CTableEvaluator::EvalSuccess;
}

// Only the columns that the column references hold it among their dependents; the column keeps
// them, so this costs the size of its formula, not the size of the table.
void CEncapFamilyTable::RemoveColumnDependencies(CEncapFamilyColumn* column) {
    // Walks a copy, because removing the links changes the column's own set, and erasing from a
    // set during a walk over it can invalidate the iterator.
    const std::set<CEncapFamilyColumn*> references = column->m_references;
    for (CEncapFamilyColumn* reference : references)
        reference->RemoveDependentColumn(column);
}

uint64_t CEncapFamilyTable::DocumentsStamp() const noexcept {
    // Without a family there is no revision to follow, so the stamp only tells whether the table
    // has an element, and later edits of the document do not show in it.
    return m_family ? m_family->DocumentsRevision() : m_node.IsNode() ? 1 : 0;
}

void CEncapFamilyTable::DropValuesIfDocumentsChanged() noexcept {
    if (m_ownWrites > 0)
        return;
    const uint64_t stamp = DocumentsStamp();
    if (stamp == m_valuesStamp)
        return;
    if (m_valueStore) {
        m_valueStore->DisableCacheFile();
        m_valueStore->ClearAll();
    }
    m_formulaCells = FormulaCells::Unknown; // the host may have typed one
    m_valuesStamp = stamp;
}

bool CEncapFamilyTable::HasFormulaCells() {
    if (m_formulaCells == FormulaCells::Unknown) {
        // One walk over the cells' texts, as loading walks the rows: a query with contains()
        // would build every cell's string value anew.
        m_formulaCells = FormulaCells::None;
        XMLNode rows, row, cell;
        std::string text;
        if (m_node.IsNode() && m_node.FindChildElement("Rows", rows))
            for (bool more = rows.FindChildElement("Row", row); more; more = row.GetNextSiblingElement("Row", row))
                for (bool cells = row.FindChildElement("Cell", cell); cells;
                     cells = cell.GetNextSiblingElement("Cell", cell))
                    if (cell.GetNodeText(text) && text.find('{') != std::string::npos) {
                        m_formulaCells = FormulaCells::Some;
                        return true;
                    }
    }
    return m_formulaCells == FormulaCells::Some;
}
