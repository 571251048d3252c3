// CEncapFamilyColumn: one parameter of the family table, over one Column element.
// CEncapConstFamilyColumn: a column-shaped stand-in for a category parameter that has a
// constant value instead of a table column.
//
// A column keeps a copy of its element's attributes in fields; every setter writes the
// attribute and the field together, and the document stays the only persistent store.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "table/TableEvaluator.h"
#include "util/DataTypes.h"
#include "xml/XMLChildIndex.h"
#include "xml/XMLParser.h"

class CEncapFamily;
class CEncapFamilyTable;
class CEncapFamilyColRavikData;
class CValueStore;

namespace partfam {
class CellRow;
}

class CEncapFamilyColumn {
public:
    using EvaluateResult = CTableEvaluator::EvaluateResult;

    // Derived at load from the category parameter the column feeds; never stored.
    enum ColumnType {
        NormalColumn = 0,
        FileNameColumn = 1,
        MaterialColumn = 2,
        CategoryColumn3 = 3,
        CategoryColumn4 = 4,
        CategoryColumn5 = 5,
    };

    // A column of the table over its Column element; the fields are loaded from the attributes.
    CEncapFamilyColumn(const XMLNode& node, CEncapFamilyTable* table);
    // A column of the table without an element.
    explicit CEncapFamilyColumn(CEncapFamilyTable* table);
    // A detached column: no table, no element, no value store.
    CEncapFamilyColumn();
    // Copies refer to the same element, table and value store; the mapping record is copied,
    // so each column owns its own.
    CEncapFamilyColumn(const CEncapFamilyColumn& other);
    CEncapFamilyColumn& operator=(const CEncapFamilyColumn& other);
    virtual ~CEncapFamilyColumn();

    // Values. GetValue answers from the value store and evaluates the cell on a miss.
    virtual EvaluateResult GetValue(const std::u16string& rowId, const std::u16string& language, std::u16string& value);
    virtual EvaluateResult GetValue(const std::u16string& rowId, std::u16string& value);
    virtual void SetValue(const std::u16string& rowId, const std::u16string& language, const std::u16string& value,
                          bool refresh);
    virtual void SetValue(const std::u16string& rowId, const std::u16string& value, bool refresh);
    virtual void ClearCachedValue(const std::u16string& rowId, const std::u16string& language);
    virtual void ClearCachedValue(const std::u16string& rowId);

    // Attributes and flags.
    void GetColumnID(std::u16string& id) const;
    const std::u16string& ColumnID() const { return m_columnId; }
    void SetColumnID(const std::u16string& id);
    void GetTitle(std::u16string& title) const;
    void GetTitle(std::u16string& title, const std::u16string& language) const;
    void SetTitle(const std::u16string& title);
    void SetTitle(const std::u16string& title, const std::u16string& language);
    DataTypes::ColumnDataType GetDataType() const { return m_dataType; }
    void SetDataType(DataTypes::ColumnDataType type);
    void GetUnitType(std::u16string& unit) const;
    const std::u16string& UnitType() const { return m_unitType; }
    void SetUnitType(const std::u16string& unit);
    bool IsCustom() const { return m_custom; }
    void SetIsCustom(bool custom);
    bool IsHidden() const { return m_hidden; }
    void SetIsHidden(bool hidden);
    int GetKeyWeight() const { return m_keyWeight; }
    void SetKeyWeight(int weight);
    bool IsKeyColumn() const { return m_keyWeight > 0; }
    ColumnType GetColumnType() const { return m_columnType; }
    void SetColumnType(ColumnType type) { m_columnType = type; }
    void UpdateColumnType(const std::u16string& categoryParameterId);
    bool IsMaterial() const { return m_columnType == MaterialColumn; }
    bool IsRestrictedColumn() const { return m_columnType != NormalColumn; }
    bool IsGeometryColumn() const { return m_geometry; }
    void SetIsGeometryColumn(bool geometry);
    bool IsDuloPropertyColumn() const { return m_duloProperty; }
    void SetIsDuloPropertyColumn(bool duloProperty);
    bool IsPropertyColumn() const { return m_property; }
    void SetIsPropertyColumn(bool property) { m_property = property; }
    bool IsStatusColumn() const { return m_status; }
    void SetIsStatusColumn(bool status) { m_status = status; }
    CEncapFamilyColRavikData* ColRavikData() const { return m_ravikData.get(); }
    // Takes over the record (created with new; null for none).
    void SetColRavikData(CEncapFamilyColRavikData* record);
    bool IsLocalized() const;
    // The row ID ("RID") and the status ("STATUS") columns, whose cells are never evaluated.
    bool IsRawColumn() const { return m_rawColumn; }
    XMLNode& GetXMLNode() { return m_node; }
    bool IsLegacyMapColumn() const;
    void GetAllUniqueRawValues(std::set<std::u16string>& values);

    // Formulas.
    void GetFormula(std::u16string& formula) const;
    void GetFormula(std::u16string& formula, const std::u16string& language) const;
    EvaluateResult SetFormula(const std::u16string& formula);
    EvaluateResult SetFormula(const std::u16string& formula, const std::u16string& language);
    EvaluateResult SetEmptyFormula();
    EvaluateResult ValidateNormalFormula(const std::u16string& formula, const std::u16string& language);
    bool IsExpressionColumn() const;
    bool HasExpressionColumnOverrides() const;
    bool GetExpressionColumnOverrides(std::vector<std::u16string>& rowIds) const;
    bool HasUniqueValues(EvaluateResult& result);

    // The dependency graph: the columns whose formulas reference this one.
    std::set<CEncapFamilyColumn*>& GetDependantColumns() { return m_dependents; }
    bool IsReferencedByOther() const { return !m_dependents.empty(); }
    bool IsReferencedDirectlyBy(CEncapFamilyColumn* column) const;
    bool IsReferencedBy(CEncapFamilyColumn* column) const;
    std::set<CEncapFamilyColumn*>& GetAllDependentColumns(std::set<CEncapFamilyColumn*>& columns,
                                                          CEncapFamilyColumn* exclude = nullptr);
    EvaluateResult CheckCircularDependency(CEncapFamilyColumn* start = nullptr);
    bool ChangeInColumnCausesRefresh() const;

protected:
    // Drops the cached values of this column (one row and language, or every row when the row
    // ID is empty) and of everything that depends on it; switches the disk cache off.
    void InvalidateCache(const std::u16string& rowId, const std::u16string& language);

    CEncapFamilyTable* m_table = nullptr;

private:
    friend class CEncapFamilyTable;
    friend class CTableEvaluator;

    static constexpr uint32_t kNoSlot = 0xFFFFFFFF;

    void InitMemoryCache();
    void SetDefaults();
    CEncapFamily* Family() const;
    std::u16string CurrentLanguage() const;
    EvaluateResult ValidateFormulaBeforeSet(const std::u16string& formula, const std::u16string& language);
    void RestoreReferences(const std::set<CEncapFamilyColumn*>& references);
    bool GetOverrideRowIds(std::vector<std::u16string>& rowIds) const;
    bool IsReferencedBy2(CEncapFamilyColumn* column, int depth) const;
    // The one walk of the dependency graph: visits the start and every column that depends on it,
    // directly or not, each once; true when a visit said Stop.
    enum class Walk { Next, Prune, Stop }; // Prune: do not walk on from this column
    template <class Column, class Visit> static bool WalkDependents(Column* start, Visit&& visit);
    void AddDependentColumn(CEncapFamilyColumn* column);
    void RemoveDependentColumn(CEncapFamilyColumn* column);
    void SetCacheValue(const std::u16string& rowId, const std::u16string& value);
    void SetCacheValue(const std::u16string& rowId, const std::u16string& language, const std::u16string& value);
    void SetCacheValue(partfam::CellRow& row, const std::u16string& language, const std::u16string& value);
    // GetValue for a row resolved already: the read of a cell that a formula references.
    EvaluateResult ReadValue(partfam::CellRow& row, const std::u16string& language, std::u16string& value);
    bool ChangeRenewsRevisions() const;
    void BumpAllRevisionsIfRefreshing();
    // The column's slot in the value store, interned at the first read; asked at every read.
    uint32_t CacheSlot() { return m_cacheSlot != kNoSlot ? m_cacheSlot : InternCacheSlot(); }
    uint32_t InternCacheSlot();
    // GetFormula for a column whose IsLocalized answer the caller has at hand.
    void GetFormula(std::u16string& formula, const std::u16string& language, bool localized) const;
    // The ID as the rows' cell indexes look it up.
    const XMLChildIndex::Key& CellKey() const { return m_cellKey; }

    XMLNode m_node;
    CValueStore* m_valueStore = nullptr;
    uint32_t m_cacheSlot = kNoSlot;
    // IsLocalized's answer, asked of the mapping at every cell evaluated; keyed on the revision
    // of the family's documents, as the mapping's own memo is.
    mutable uint64_t m_localizedRevision = 0;
    mutable bool m_localized = false;
    mutable bool m_localizedKnown = false;
    // The evaluator's memo of this column's formula; a copy of the column starts without one.
    CTableEvaluator::FormulaMemo m_formulaMemo;

    bool m_rawColumn = false; // the row ID or the status: read as written, never evaluated
    void ColumnIdChanged();
    std::set<CEncapFamilyColumn*> m_dependents;
    std::set<CEncapFamilyColumn*> m_references; // the columns that hold this one as dependent
    ColumnType m_columnType = NormalColumn;
    bool m_geometry = false;
    bool m_duloProperty = false;
    bool m_property = false;
    std::unique_ptr<CEncapFamilyColRavikData> m_ravikData;
    bool m_status = false;
    DataTypes::ColumnDataType m_dataType = DataTypes::Real;
    std::u16string m_unitType;
    std::u16string m_columnwideValue;
    std::u16string m_columnId;
    // The ID prepared for the rows' cell indexes; made with every change of the ID (ColumnIdChanged).
    XMLChildIndex::Key m_cellKey;
    std::u16string m_title;
    bool m_custom = false;
    bool m_hidden = false;
    int m_keyWeight = 0;
};

class CEncapConstFamilyColumn : public CEncapFamilyColumn {
public:
    CEncapConstFamilyColumn(const std::u16string& categoryParameterId, const std::u16string& constantValue,
                            CEncapFamilyTable* table);
    CEncapConstFamilyColumn();
    ~CEncapConstFamilyColumn() override;

    using CEncapFamilyColumn::GetValue;
    using CEncapFamilyColumn::SetValue;
    // The constant, for any row and in every language.
    EvaluateResult GetValue(const std::u16string& rowId, const std::u16string& language,
                            std::u16string& value) override;
    EvaluateResult GetValue(const std::u16string& rowId, std::u16string& value) override;
    // Writes the category parameter's constant in the family (the one constant of every
    // language's read); reads answer the family's constant from then on.
    void SetValue(const std::u16string& rowId, const std::u16string& language, const std::u16string& value,
                  bool refresh) override;
    void SetValue(const std::u16string& rowId, const std::u16string& value, bool refresh) override;

    const std::u16string& GetCategoryParameterID() const { return m_categoryParameterId; }
    const std::u16string& GetConstantValue() const { return m_constantValue; }

private:
    std::u16string m_categoryParameterId;
    std::u16string m_constantValue;
};
