/*
 * Maps column and row IDs to XML nodes by walking the Table, ColumnStrings, Rows and CellString
 * elements once, then answers lookups from hash maps. Both lookups start with Refresh, which
 * compares the document's revision with the stored one and rebuilds on a difference. The Note
 * functions run after a write and take the revision from just before it; they patch the maps and
 * adopt the new revision, or drop the index so that the next lookup rebuilds it. Patching is given
 * up where it could change which element comes first in document order.
 */
#include "family/StringDocumentIndex.h"

namespace partfam {

void StringDocumentIndex::Refresh(const XMLParser& document) {
    const uint64_t revision = document.GetRevision();
    if (m_built && revision == m_revision)
        return;
    // Cleared before the maps are emptied, so an exception during the walk leaves an index that
    // the next lookup builds again from the start.
    m_built = false;
    m_duplicates = false;
    m_columns.clear();
    XMLNode root;
    document.GetNode(root);
    XMLNodeArray tables, strings, rows, cells;
    root.GetChildNodes("Table", tables);
    std::u16string columnId, rowId;
    for (int t = 0; t < tables.GetSize(); ++t) {
        tables[t].GetChildNodes("ColumnStrings", strings);
        for (int s = 0; s < strings.GetSize(); ++s) {
            if (!strings[s].GetProperty("ColumnId", columnId))
                continue;
            Column& column = m_columns[columnId];
            column.strings.push_back(strings[s]);
            strings[s].GetChildNodes("Rows", rows);
            for (int r = 0; r < rows.GetSize(); ++r) {
                rows[r].GetChildNodes("CellString", cells);
                // emplace keeps the node already stored, so of two cells for one row the first in
                // document order stays and the second only sets m_duplicates. Cells without a
                // RowId are passed over.
                for (int c = 0; c < cells.GetSize(); ++c)
                    if (cells[c].GetProperty("RowId", rowId) && !column.cells.emplace(rowId, cells[c]).second)
                        m_duplicates = true;
            }
        }
    }
    m_revision = revision;
    m_built = true;
    ++m_builds;
}

bool StringDocumentIndex::FindCell(const XMLParser& document, const std::u16string& columnId,
                                   const std::u16string& rowId, XMLNode& cell) {
    Refresh(document);
    const auto column = m_columns.find(columnId);
    if (column == m_columns.end())
        return false;
    const auto found = column->second.cells.find(rowId);
    if (found == column->second.cells.end())
        return false;
    cell = found->second;
    return true;
}

bool StringDocumentIndex::FindProperty(const XMLParser& document, const std::u16string& columnId,
                                       const std::u16string& property, XMLNode& element) {
    Refresh(document);
    const auto column = m_columns.find(columnId);
    if (column == m_columns.end())
        return false;
    for (const XMLNode& strings : column->second.strings)
        if (strings.FindChildElement(property, element))
            return true;
    return false;
}

void StringDocumentIndex::NoteOtherWrite(const XMLParser& document, uint64_t before) noexcept {
    // With the index at revision 7 and `before` also 7, nothing was missed and the new revision
    // can be adopted. With `before` at 8 an earlier write went unnoted, so the index keeps 7 and
    // the next lookup rebuilds.
    if (CurrentAt(before))
        m_revision = document.GetRevision();
}

void StringDocumentIndex::NoteColumnStringsAdded(const XMLParser& document, uint64_t before,
                                                 const std::u16string& columnId, const XMLNode& strings) noexcept {
    if (!CurrentAt(before))
        return;
    try {
        // The column's other ColumnStrings, if any, are in later Tables: the new one comes first
        // in document order only if the first Table holds none of them, which only a rebuild knows.
        Column& column = m_columns[columnId];
        if (!column.strings.empty())
            return Invalidate();
        column.strings.push_back(strings);
        m_revision = document.GetRevision();
    } catch (...) {
        Invalidate();
    }
}

void StringDocumentIndex::NoteCellAdded(const XMLParser& document, uint64_t before, const std::u16string& columnId,
                                        const std::u16string& rowId, const XMLNode& cell) noexcept {
    if (!CurrentAt(before))
        return;
    try {
        // With a CellString of that row elsewhere, which one comes first is not known here.
        Column& column = m_columns[columnId];
        if (!column.cells.emplace(rowId, cell).second)
            return Invalidate();
        m_revision = document.GetRevision();
    } catch (...) {
        Invalidate();
    }
}

void StringDocumentIndex::NoteCellRemoved(const XMLParser& document, uint64_t before, const std::u16string& columnId,
                                          const std::u16string& rowId, const XMLNode& cell) noexcept {
    if (!CurrentAt(before))
        return;
    const auto column = m_columns.find(columnId);
    if (column != m_columns.end()) {
        const auto found = column->second.cells.find(rowId);
        // The node is compared because the removed cell may be a later duplicate of the row; the
        // indexed first one then still answers and must stay.
        if (found != column->second.cells.end() && found->second.IsSameNode(cell)) {
            // A later CellString of the row would now answer; only a rebuild finds it.
            if (m_duplicates)
                return Invalidate();
            column->second.cells.erase(found);
        }
    }
    m_revision = document.GetRevision();
}

} // namespace partfam
