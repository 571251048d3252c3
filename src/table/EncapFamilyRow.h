// CEncapFamilyRow: one member of the family, over one Row element. Its raw values are the
// Cell children of the element (attribute ColumnId, text the value); a column without a cell
// takes its value from the column's formula.
#pragma once

#include <string>

#include "xml/XMLChildIndex.h"
#include "xml/XMLParser.h"

class CEncapFamilyTable;

class CEncapFamilyRow {
public:
    enum RowState { RowUnchanged = 0, RowModified = 1, RowNew = 2 };

    // A detached row: no element, no table.
    CEncapFamilyRow();
    // A row of the table; reads its status cell to set the suppressed flag.
    CEncapFamilyRow(const XMLNode& node, CEncapFamilyTable* table);
    CEncapFamilyRow(const CEncapFamilyRow&) = default;
    CEncapFamilyRow& operator=(const CEncapFamilyRow&) = default;
    virtual ~CEncapFamilyRow();

    void GetRowID(std::u16string& id) const;
    void SetRowID(const std::u16string& id);
    XMLNode& GetXMLNode() { return m_node; }

    // The evaluated value in the current language, through the table.
    void GetValue(const std::u16string& columnId, std::u16string& value);
    void SetValue(const std::u16string& columnId, const std::u16string& value, bool refresh);

    // True when the row has a Cell for the column (exact, case-sensitive ID).
    bool HasRawValue(const std::u16string& columnId) const;
    // Removes the row's cell of the column and drops its cached and localized values.
    void DeleteCellsColumnValues(const std::u16string& columnId, bool allLanguages);

    bool IsSuppressed() const { return m_suppressed; }
    void SetIsSuppressed(bool suppressed) { m_suppressed = suppressed; }
    RowState GetRowState() const { return m_rowState; }
    void SetRowState(RowState state) { m_rowState = state; }
    bool IsRowModified() const { return m_rowState != RowUnchanged; }

private:
    friend class CEncapFamilyTable;
    friend class CEncapFamilyColumn;
    friend class CTableEvaluator;

    // 0 with the cell's text, 1 when the row has no cell for the column.
    int GetRawValue(const std::u16string& columnId, std::u16string& value) const;
    int GetRawValue(const XMLChildIndex::Key& columnId, std::u16string& value) const;
    void SetRawValue(const std::u16string& columnId, const std::u16string& value);
    bool GetCellNode(const std::u16string& columnId, XMLNode& cell) const;
    void InitializeData();

    XMLNode m_node;
    CEncapFamilyTable* m_table = nullptr;
    bool m_suppressed = false;
    RowState m_rowState = RowUnchanged;
    // The Cell children by column ID: an evaluation reads each of the row's cells, most of them
    // more than once, and a walk of the row per read cost more than the evaluation itself.
    mutable XMLChildIndex m_cells{"Cell", "ColumnId"};
};
