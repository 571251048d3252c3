/*
 * Gives access to one row of the family table over its XML element, by two paths. GetValue and
 * SetValue read the row ID from the element and hand the work to the table, so without a table
 * they do nothing. The raw methods work on the row's own Cell children, matched by ColumnId
 * through the m_cells index, and need no table. Writing raw text does not go through the table's
 * cached values, whereas deleting a column's cells also clears the cached value there.
 */
#include "table/EncapFamilyRow.h"

#include "table/EncapFamilyTable.h"
#include "text/Text.h"
#include "util/detail/Guarded.h"

namespace {
const char16_t kSuppressed[] = u"Suppressed";

// Revision cells change with every refresh; writing them is no edit of the member.
bool IsRevisionColumn(const std::u16string& columnId) {
    return columnId == u"MEMBER_REVISION" || columnId == u"SOURCE_MEMBER_REVISION";
}
} // namespace

CEncapFamilyRow::CEncapFamilyRow() = default;

CEncapFamilyRow::CEncapFamilyRow(const XMLNode& node, CEncapFamilyTable* table) : m_node(node), m_table(table) {
    partfam::Guarded([&] { InitializeData(); });
}

CEncapFamilyRow::~CEncapFamilyRow() = default;

void CEncapFamilyRow::InitializeData() {
    // Reset first, so a row with no table, no status column or no status cell counts as not
    // suppressed.
    m_suppressed = false;
    if (!m_table || m_table->GetStatusColIDStr().empty())
        return;
    // A walk, not the cell index: loading reads one cell per row, and an index built for every
    // row at load would cost more than the open saves on it.
    XMLNode cell;
    std::u16string status;
    // Case is ignored: "SUPPRESSED" suppresses the row just as "Suppressed" does, and other text
    // leaves it active.
    if (m_node.FindChildElement("Cell", "ColumnId", m_table->GetStatusColIDStr(), cell) && cell.GetNodeText(status))
        m_suppressed = partfam::EqualsNoCase(status, kSuppressed);
}

void CEncapFamilyRow::GetRowID(std::u16string& id) const {
    partfam::Guarded([&] { m_node.GetProperty("RowId", id); });
}

void CEncapFamilyRow::SetRowID(const std::u16string& id) {
    partfam::Guarded([&] { m_node.SetProperty("RowId", id.c_str()); });
}

void CEncapFamilyRow::GetValue(const std::u16string& columnId, std::u16string& value) {
    partfam::Guarded([&] {
        if (!m_table)
            return;
        std::u16string rowId;
        GetRowID(rowId);
        m_table->GetValue(rowId, columnId, value);
    });
}

void CEncapFamilyRow::SetValue(const std::u16string& columnId, const std::u16string& value, bool refresh) {
    partfam::Guarded([&] {
        if (!m_table)
            return;
        std::u16string rowId;
        GetRowID(rowId);
        m_table->SetValue(rowId, columnId, value, refresh);
    });
}

bool CEncapFamilyRow::GetCellNode(const std::u16string& columnId, XMLNode& cell) const {
    return m_cells.Find(m_node, columnId, cell);
}

// Tests for the cell itself, not its text.
bool CEncapFamilyRow::HasRawValue(const std::u16string& columnId) const {
    return partfam::Guarded(false, [&]() -> bool {
        XMLNode cell;
        return GetCellNode(columnId, cell);
    });
}

// Returns 0 when the lookup succeeds and 1 when it fails, so a plain truth test reads backwards.
int CEncapFamilyRow::GetRawValue(const std::u16string& columnId, std::u16string& value) const {
    return m_cells.FindText(m_node, columnId, value) ? 0 : 1;
}

int CEncapFamilyRow::GetRawValue(const XMLChildIndex::Key& columnId, std::u16string& value) const {
    return m_cells.FindText(m_node, columnId, value) ? 0 : 1;
}

void CEncapFamilyRow::SetRawValue(const std::u16string& columnId, const std::u16string& value) {
    XMLNode cell;
    const bool found = GetCellNode(columnId, cell);
    // An empty value is stored as the absence of a cell; clearing a cell that does not exist
    // leaves the XML alone but still marks the row modified below.
    if (value.empty()) {
        if (found)
            cell.RemoveThisNode(true);
    } else if (found) {
        cell.SetNodeText(value);
    } else {
        m_node.AddNode(u"Cell", value.c_str(), u"ColumnId", columnId.c_str());
    }
    if (!IsRevisionColumn(columnId))
        m_rowState = RowModified;
}

void CEncapFamilyRow::DeleteCellsColumnValues(const std::u16string& columnId, bool allLanguages) {
    partfam::Guarded([&] {
        XMLNode cell;
        if (GetCellNode(columnId, cell))
            cell.RemoveThisNode(true);
        if (!m_table)
            return;
        std::u16string rowId;
        GetRowID(rowId);
        // The cell alone is not enough: a value left in the cache could still answer later reads.
        m_table->ClearCachedValue(rowId, columnId);
        m_table->DeleteLocalizedCellsValues(rowId, columnId, allLanguages);
    });
}
