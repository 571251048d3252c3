#include "family/StringDocumentIndex.h"

namespace partfam {

void StringDocumentIndex::Refresh(const XMLParser& document) {
    const uint64_t revision = document.GetRevision();
    if (m_built && revision == m_revision)
        return;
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
                for (int c = 0; c < cells.GetSize(); ++c)
                    if (cells[c].GetProperty("RowId", rowId))
                        column.cells.emplace(rowId, cells[c]);
            }
        }
    }
    m_revision = revision;
    m_built = true;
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

} // namespace partfam
