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
#include "util/OrderedIdList.h"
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
    const std::vector<std::u16string>& GetAllColumnIDs() const { return m_columnIds.List(); }
    const std::vector<std::u16string>& GetAllRowIDs() const { return m_rowIds.List(); }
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
    const std::u16string& ActualLanguage() const noexcept; // the same without a copy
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

    // Editing. Indexes are positions in the ID lists; the document's Columns and Rows sections
    // keep their loaded elements in the same order. Every operation refuses what it cannot do
    // (null or false) and then leaves the table and the document as they were.
    // A new row before the row at the index (a negative index counts as 0), else last; an empty
    // ID gets a new GUID. Null when a row has that ID already.
    CEncapFamilyRow* InsertNewRow(int index, const std::u16string& rowId);
    bool DeleteRow(int index);
    // A new last row holding the source's values of the columns it has cells for.
    CEncapFamilyRow* CopyRow(const std::u16string& rowId);
    // Writes the source row's evaluated values of every column into the target row.
    bool PasteRow(int targetIndex, int sourceIndex);
    // A new string column before the column at the index, else last. Null when a column has the
    // ID already; IsValidNewColumnName is the caller's check of the ID itself.
    CEncapFamilyColumn* InsertNewColumn(int index, const std::u16string& columnId);
    bool DeleteColumn(int index);
    // A copy of the source column's attributes and raw cells under a new ID.
    CEncapFamilyColumn* DuplicateColumn(int index, const std::u16string& sourceColumnId,
                                        const std::u16string& newColumnId);
    // Moves the column or row whose ID is spelled exactly so; an index past the end becomes the
    // last position and a negative one the first, and the caller sees the index used.
    void ChangeColumnIndex(const std::u16string& columnId, int& newIndex);
    void ChangeRowIndex(const std::u16string& rowId, int& newIndex);
    // A letter, then letters, decimal digits, "_" or "-", and no column of that ID in any case.
    bool IsValidNewColumnName(const std::u16string& name) const;
    // Re-evaluates the column in every row and deletes the cells whose values it refuses.
    void ValidateAndRepairColumnData(CEncapFamilyColumn* column);

    // The text the member's own cell holds, as the document has it (a value, an expression, a
    // formula); false, the text untouched, when the member has no cell of the column (the column's
    // own ID, as GetFamilyColumnByID spells it).
    bool GetCellText(const std::u16string& rowId, const std::u16string& columnId, std::u16string& text) const;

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

    // Member revisions. Each member carries a revision GUID in the "MEMBER_REVISION" column that
    // is renewed whenever a change reaches template geometry or a host document property; a
    // family copied from a source keeps the source's revisions in a hidden
    // "SOURCE_MEMBER_REVISION" column, created at the first bump. Writes into the revision
    // columns themselves never bump.
    // Null: one new GUID for every member. Any other text is written as it stands (empty
    // removes the revision cells).
    void BumpAllMemberRevisions(const char16_t* revision);
    // The hidden column holding the current revisions; null without a "MEMBER_REVISION" column,
    // when the column exists already, or at the first revision that cannot be read (the column
    // then stays, filled so far).
    CEncapFamilyColumn* CreateSourceMemberRevisionColumn();

    // Materials, translated by the host's evaluator; empty without one.
    std::u16string GetMaterialName(const std::u16string& text) const;
    std::u16string GetMaterialRefKey(const std::u16string& text) const;
    // The member's raw material cell, else the material column's column-wide value (the
    // default of every member); false when the table has no material column.
    bool GetMemberMaterialRefId(const std::u16string& rowId, std::u16string& refId) const;

    // Custom parts: members whose custom columns take any value within the column's range.
    bool HasCustomColumns() const;
    // True when the file name formula depends on every custom column, so that each choice of
    // values has its own file name. Otherwise false with the titles of the custom columns it
    // misses (all of them when the file name column has no formula or a member overrides it;
    // none when there is no file name column or its formula cannot be analysed).
    bool FileNameOfCustomPartIsUnique(std::vector<std::u16string>& missingTitles);

    // Validation. Whether the value suits the column's data type and, for a custom column, its
    // range in that row; a value given as an expression is rewritten as its number ("%.8g").
    // False for a column ID that names no column.
    bool IsCellValueValid(const std::u16string& rowId, const std::u16string& columnId, std::u16string& value);
    // The one check of a value against its column, which every write path (and the table's
    // check) applies before a cell is written: the data type (a number, an integer, one of the
    // logical words), a custom column's range and step in that member, the units of a quantity
    // (the evaluator must read it in the column's unit) and, for a formula with column
    // references, its syntax, the columns it names and that it does not reach its own column.
    // An empty value (which removes the cell) and any text of a string or raw column pass; a
    // literal that yields a value only without units passes too (a warning, not a refusal).
    // The member need not exist yet: a range bound that reads its cells then sets no bound.
    // On refusal, reason (when given) says why in a few words, e.g. "not an integer". Changes
    // neither the documents nor any cached value the table would not compute anyway.
    bool CheckCellValue(const std::u16string& rowId, const std::u16string& columnId, const std::u16string& value,
                        std::string* reason = nullptr);
    // The same check for a column of this table already at hand: a check of every cell finds
    // each column once instead of once per cell.
    bool CheckCellValue(const std::u16string& rowId, const CEncapFamilyColumn& column, const std::u16string& value,
                        std::string* reason = nullptr);
    // The index of the first member whose value does not suit the column, -1 when all do; 0
    // when no column has that ID. A range text checks the members against that range instead
    // of the column's own (null: the column's).
    int CheckRangeColumnData(const std::u16string& columnId, const char16_t* range);
    // A separate XML text of the FamilyTable element in which every cell holds its evaluated
    // value and every member has a cell for every column that evaluates; the family document
    // is not changed. False, the text untouched, when a Row lacks RowId or a Cell lacks ColumnId.
    bool GetEvaluatedXml(std::u16string& xml);

private:
    friend class CEncapFamily;
    friend class CEncapConstFamilyColumn;
    friend class CEncapFamilyColumn;
    friend class CEncapFamilyRow;
    friend class CTableEvaluator;
    friend class partfam::CellRow;

    void InitializeData();
    void ClearData() noexcept;
    void LoadColumns();
    void LoadRows();

    // The row of a read whose ID has that slot in the value store (kNoSlot: none yet); null
    // when the table has no row of that ID.
    CEncapFamilyRow* RowOfRead(const std::u16string& rowId, uint32_t storeSlot) const;
    // Tells RowOfRead that the row, found under its own spelling of its ID, now has that slot.
    void RememberRowOfSlot(uint32_t storeSlot, CEncapFamilyRow* row) const;
    // The value store keeps rows by their exact ID, the table ignores letter case: values are
    // kept under the table's own spelling of a row's ID, so that a read, a write and a deletion
    // under different spellings meet. The spelling to keep values under: the table's own, copied
    // into own, when it spells the row's ID otherwise; rowId itself when not, or for a row the
    // table does not have.
    const std::u16string& StoreRowId(const std::u16string& rowId, std::u16string& own) const;
    // The store slot a read found for this row ID before, when the ID is the table's own string
    // as GetAllRowIDs handed it out and neither the list nor the store's slots changed since;
    // kNoSlot otherwise. A host that walks the list then finds each row without reading its ID,
    // which for a large table lies in a cache line of its own.
    uint32_t KnownStoreSlot(const std::u16string& rowId) const;
    void RememberStoreSlot(const std::u16string& rowId, uint32_t storeSlot) const;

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

    // One member's revision (for the columns' writes and the editing operations).
    void BumpMemberRevision(const std::u16string& rowId);
    // What both bumps do first; false when there is nothing to bump.
    bool PrepareRevisionBump(CEncapFamilyColumn*& revisionColumn);
    // An expression given as the value is read as its number, which goes to rewritten when given.
    bool IsValueValid(const std::u16string& rowId, const CEncapFamilyColumn& column, const std::u16string* range,
                      const std::u16string& value, std::u16string* rewritten = nullptr);

    // Editing helpers.
    CEncapFamilyRow* InsertNewRowUnguarded(int index, const std::u16string& rowId);
    void DeleteColumnAt(size_t index);
    // Enters a column placed in the document into the lookup and the list.
    CEncapFamilyColumn* AdoptColumn(std::unique_ptr<CEncapFamilyColumn> column, const std::u16string& id,
                                    size_t position);
    // Formulas that referenced a deleted column register again when a column of that ID returns.
    void ResolveAwaitingFormulas(const std::u16string& columnId);
    // Moves the element of the list entry at position to the new index, for either list.
    bool MoveElement(partfam::OrderedIdList& ids, XMLNode element, const char* section, size_t position, int& newIndex);
    XMLNode ElementOfId(const std::u16string& id, bool column) const;
    void DisableDiskCache();

    // Evaluated values follow the documents they came from. The stamp is the newest revision of
    // the family document and its string documents (revisions are unique across documents, so any
    // edit anywhere moves it) at which the values were last known to fit. The library's own writes
    // keep the values in step and move the stamp along (OwnWrite); any other change, such as a
    // host editing a node, drops every value and the disk cache at the next read.
    class OwnWrite {
    public:
        // Writes nest (a cell write renews a member's revision, which is a cell write); only the
        // outermost one compares and stamps, and reads in between never drop values.
        explicit OwnWrite(CEncapFamilyTable* table) : m_table(table) {
            if (m_table) {
                m_table->DropValuesIfDocumentsChanged();
                ++m_table->m_ownWrites;
            }
        }
        ~OwnWrite() {
            if (m_table && --m_table->m_ownWrites == 0)
                m_table->StampValues();
        }
        OwnWrite(const OwnWrite&) = delete;
        OwnWrite& operator=(const OwnWrite&) = delete;

    private:
        CEncapFamilyTable* m_table;
    };
    // Whether a cell holds a formula of its own (a text with a brace). The dependency graph knows
    // only the columns' formulas, so such a cell's value is dropped with everything of its row
    // whenever a value it could read is invalidated. Found by one query of the document when
    // first asked; a write of such a text sets it, a load or a change by the host asks again.
    enum class FormulaCells { Unknown, None, Some };
    FormulaCells m_formulaCells = FormulaCells::Unknown;
    bool HasFormulaCells();
    uint64_t DocumentsStamp() const noexcept;
    // Renewed whenever a column is added, removed or replaced (see CStringMapTo::Generation).
    uint64_t ColumnsGeneration() const noexcept { return m_columnsById.Generation(); }
    void DropValuesIfDocumentsChanged() noexcept;
    void StampValues() noexcept { m_valuesStamp = DocumentsStamp(); }
    uint64_t m_valuesStamp = 0;
    int m_ownWrites = 0;

    XMLNode m_node;
    std::map<std::u16string, std::u16string> m_rangeValues;
    CEncapFamily* m_family = nullptr;
    std::unique_ptr<CTableEvaluator> m_evaluator;
    // Evaluated values, keyed on row, column and language. Not (yet) keyed on the document
    // revision: the library's own writes drop what they invalidate (CEncapFamilyColumn::
    // InvalidateCache, through the dependency graph); a host that edits cells through node
    // handles clears what it changed (ClearCachedValue).
    std::unique_ptr<CValueStore> m_valueStore;
    CStringMapTo<std::unique_ptr<CEncapFamilyColumn>> m_columnsById;
    CStringMapTo<std::unique_ptr<CEncapFamilyRow>> m_rowsById;
    // The rows by the value store's slot of their exact ID, filled as reads find them: a read
    // knows its slot already, and a second lookup of the ID ignoring letter case cost as much.
    // Emptied when the store renews its slots or the rows are dropped; a deleted row leaves its slot.
    mutable std::vector<CEncapFamilyRow*> m_rowsByStoreSlot;
    mutable uint64_t m_rowSlotGeneration = 0;
    // KnownStoreSlot's slots by row index, and what they were found under. An entry holds while
    // its stamp is the current one: a change of the list or of the store's slots moves the stamp
    // on, rather than clearing every entry at every edit of the rows.
    struct StoreSlotsByRow {
        struct Entry {
            uint32_t slot;
            uint32_t stamp;
        };
        std::vector<Entry> entries;
        uint32_t stamp = 0; // 0: none holds
        uint64_t layout = 0;
        uint64_t slotGeneration = 0;
        uint64_t slotsRetired = 0;
    };
    mutable StoreSlotsByRow m_storeSlotsByRow;
    partfam::OrderedIdList m_columnIds;
    partfam::OrderedIdList m_rowIds;
    std::u16string m_statusColumnId;
    // By the ID of a deleted column: the columns whose formulas referenced it.
    CStringMapTo<std::set<CEncapFamilyColumn*>> m_awaitingColumns;
};
