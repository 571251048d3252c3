// CEncapFamilyTable: the family table. Ordered columns and rows read from the FamilyTable
// element, lookups by ID (ignoring letter case), the status column, and every value read and
// write between the host, the columns and the rows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "table/EncapFamilyColumn.h"
#include "table/EncapFamilyRow.h"
#include "table/TableEvaluator.h"
#include "util/DataTypes.h"
#include "util/StringMapTo.h"
#include "xml/XMLParser.h"

class CEncapFamily;
class CValueStore;

class CEncapFamilyTable {
public:
    using EvaluateResult = CTableEvaluator::EvaluateResult;

    // A table over the FamilyTable element of the family; the cache folder (may be empty) is
    // where the value store keeps its disk cache.
    CEncapFamilyTable(const XMLNode& node, CEncapFamily* family, const std::u16string& cacheFolder);
    // A detached table: no element, no family, no value store.
    CEncapFamilyTable();
    CEncapFamilyTable(const CEncapFamilyTable&) = delete;
    CEncapFamilyTable& operator=(const CEncapFamilyTable&) = delete;
    virtual ~CEncapFamilyTable();

    // Access.
    CEncapFamily* GetFamily() const { return m_family; }
    CTableEvaluator* GetEvaluator() const { return m_evaluator.get(); }
    CValueStore* GetValueStore() const { return m_valueStore.get(); }
    bool GetXml(std::u16string& text) const;
    uint64_t GetColumnsCount() const { return m_columnIds.size(); }
    uint64_t GetRowsCount() const { return m_rowIds.size(); }
    const std::vector<std::u16string>& GetAllColumnIDs() const { return m_columnIds; }
    const std::vector<std::u16string>& GetAllRowIDs() const { return m_rowIds; }
    // Empty for an index outside the list.
    std::u16string GetFamilyColumnIDByIndex(int index) const;
    std::u16string GetRowIDByIndex(int index) const;
    CEncapFamilyColumn* GetFamilyColumnByID(const std::u16string& id) const;
    CEncapFamilyRow* GetFamilyRowByID(const std::u16string& id) const;
    CEncapFamilyColumn* GetFamilyColumnByIndex(int index) const;
    CEncapFamilyRow* GetFamilyRowByIndex(int index) const;
    int GetFamilyColumnIndexByID(const std::u16string& id) const;
    int GetFamilyRowIndexByID(const std::u16string& id) const;
    CEncapFamilyColumn* GetFamilyColumnByType(CEncapFamilyColumn::ColumnType type) const;
    std::set<CEncapFamilyColumn*>& GetAllColumns(std::set<CEncapFamilyColumn*>& columns) const;
    std::vector<CEncapFamilyColumn*> GetKeyColumns() const;
    bool IsColumnMaterial(const std::u16string& columnId) const;
    bool IsColumnLocalized(const std::u16string& columnId) const;
    // String for a column ID that names no column.
    DataTypes::ColumnDataType GetColumnDataType(const std::u16string& columnId) const;
    void SetColumnDataType(const std::u16string& columnId, DataTypes::ColumnDataType type);
    bool GetRangeColumnValue(const std::u16string& columnId, std::u16string& text) const;
    void SetRangeColumnValues(const std::map<std::u16string, std::u16string>& values);
    void SetRowStateOfAllRows(CEncapFamilyRow::RowState state);
    void GetActualLanguage(std::u16string& language) const;
    bool LocalizeDecimalSeparator() const;
    char16_t GetDecimalSeparator() const;

    // Evaluated values, by row and column ID.
    EvaluateResult GetValue(const std::u16string& rowId, const std::u16string& columnId, std::u16string& value);
    EvaluateResult GetValue(const std::u16string& rowId, const std::u16string& columnId, const std::u16string& language,
                            std::u16string& value);
    void SetValue(const std::u16string& rowId, const std::u16string& columnId, const std::u16string& value,
                  bool refresh);
    void SetValue(const std::u16string& rowId, const std::u16string& columnId, const std::u16string& language,
                  const std::u16string& value, bool refresh);
    void SetValue(int rowIndex, const std::u16string& columnId, const std::u16string& value, bool refresh);

    // Status.
    const std::u16string& GetStatusColIDStr() const { return m_statusColumnId; }
    void SetStatusColValue(int rowIndex, const std::u16string& text);
    bool IsRowSuppressed(const std::u16string& rowId) const;

    // Evaluation.
    EvaluateResult Evaluate(std::u16string rowId, std::u16string columnId, std::u16string language);
    EvaluateResult Evaluate(const std::u16string& text, DataTypes::ColumnFormulaType formulaType,
                            DataTypes::ColumnDataType dataType, const std::u16string& rowId, const std::u16string& unit,
                            std::u16string& value);
    EvaluateResult CheckFormulaSyntax(const std::u16string& formula, DataTypes::ColumnFormulaType formulaType,
                                      DataTypes::ColumnDataType dataType, const std::u16string& unit);
    EvaluateResult IsFormulaValid(const std::u16string& columnId, const std::u16string& formula);
    bool GetValueFromExpression(const std::u16string& expression, const std::u16string& unit, double& value);
    int GetLocalizedFormula(const std::u16string& columnId, const std::u16string& language,
                            std::u16string& formula) const;
    bool isCellOverride(const std::u16string& rowId, const std::u16string& columnId) const;
    bool hasColumnExpression(const std::u16string& columnId) const;
    bool HasColumnUniqueValues(const std::u16string& columnId, EvaluateResult& result);

    // Caches.
    void ClearCachedValue(const std::u16string& rowId, const std::u16string& columnId);
    void ClearCachedValue(const std::u16string& rowId, const std::u16string& columnId, const std::u16string& language);

    // Columns. InsertNewColumn refuses (null) an ID that exists, ignoring case; DeleteColumn
    // refuses (false) an index without a column.
    CEncapFamilyColumn* InsertNewColumn(int index, const std::u16string& columnId);
    bool DeleteColumn(int index);

    // Member revisions and materials.
    void BumpAllMemberRevisions(const char16_t* revision);
    // The hidden "SOURCE_MEMBER_REVISION" column, filled with each member's revision; null when
    // there is no "MEMBER_REVISION" column, the column exists already, or a revision cannot be
    // evaluated (the column then stays with the members filled so far).
    CEncapFamilyColumn* CreateSourceMemberRevisionColumn();
    std::u16string GetMaterialName(const std::u16string& text) const;
    std::u16string GetMaterialRefKey(const std::u16string& text) const;

private:
    friend class CEncapFamilyColumn;
    friend class CEncapFamilyRow;
    friend class CTableEvaluator;

    void InitializeData();
    void ClearData();
    void LoadColumns();
    void LoadRows();

    // Raw cells.
    int GetRawValue(const std::u16string& rowId, const std::u16string& columnId, std::u16string& value) const;
    void SetRawValue(const std::u16string& rowId, const std::u16string& columnId, const std::u16string& value);
    void SetRawValue(const std::u16string& rowId, const std::u16string& columnId, const std::u16string& language,
                     const std::u16string& value);
    void SetRawValue(int rowIndex, const std::u16string& columnId, const std::u16string& value);
    void SetRawValue(CEncapFamilyRow* row, const std::u16string& columnId, const std::u16string& language,
                     const std::u16string& value);

    // Localized values, kept by the family's string documents.
    int GetLocalizedCellValue(const std::u16string& rowId, const std::u16string& columnId,
                              const std::u16string& language, std::u16string& value) const;
    void SetLocalizedCellValue(const std::u16string& rowId, const std::u16string& columnId,
                               const std::u16string& language, const std::u16string& value);
    void SetLocalizedCellValue(const std::u16string& rowId, const std::u16string& columnId,
                               const std::u16string& value);
    void DeleteLocalizedCellsValues(const std::u16string& rowId, const std::u16string& columnId, bool allLanguages);

    // The dependency graph.
    EvaluateResult BuildColumnsDependency();
    EvaluateResult UpdateColumnsDependency(CEncapFamilyColumn* column, const std::u16string& formula);
    void RemoveColumnDependencies(CEncapFamilyColumn* column);

    void BumpMemberRevision(const std::u16string& rowId);

    XMLNode m_node;
    std::map<std::u16string, std::u16string> m_rangeValues;
    CEncapFamily* m_family = nullptr;
    std::unique_ptr<CTableEvaluator> m_evaluator;
    std::unique_ptr<CValueStore> m_valueStore;
    CStringMapTo<std::unique_ptr<CEncapFamilyColumn>> m_columnsById;
    CStringMapTo<std::unique_ptr<CEncapFamilyRow>> m_rowsById;
    std::vector<std::u16string> m_columnIds;
    std::vector<std::u16string> m_rowIds;
    std::u16string m_statusColumnId;
};
