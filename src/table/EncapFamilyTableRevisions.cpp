// Columns that the family's link and revision work adds and removes.
#include <algorithm>
#include <memory>

#include "cache/ValueStore.h"
#include "family/EncapFamily.h"
#include "table/EncapFamilyTable.h"
#include "text/Text.h"

namespace {
const char16_t kMemberRevisionColumn[] = u"MEMBER_REVISION";
const char16_t kSourceMemberRevisionColumn[] = u"SOURCE_MEMBER_REVISION";
} // namespace

CEncapFamilyColumn* CEncapFamilyTable::InsertNewColumn(int index, const std::u16string& columnId) {
    XMLNode columns = m_node.GetOrAddNode("Columns");
    if (!columns.IsNode() || GetFamilyColumnIndexByID(columnId) >= 0)
        return nullptr;
    const int count = static_cast<int>(m_columnIds.size());
    const int position = index < 0 || index >= count ? count : index;
    // Before the element of the column now at that position, so document and list agree.
    XMLNode element = position < count
                          ? GetFamilyColumnByIndex(position)->GetXMLNode().AddNodeBefore(
                                "Column", nullptr, "ColumnId", columnId.c_str(), "Title", columnId.c_str())
                          : columns.AddNode("Column", nullptr, "ColumnId", columnId.c_str(), "Title", columnId.c_str());
    if (!element.IsNode())
        return nullptr;
    auto owned = std::make_unique<CEncapFamilyColumn>(element, this);
    CEncapFamilyColumn* column = owned.get();
    m_columnsById.SetAt(columnId, std::move(owned));
    m_columnIds.insert(m_columnIds.begin() + position, columnId);
    column->SetKeyWeight(0);
    column->SetIsHidden(false);
    return column;
}

bool CEncapFamilyTable::DeleteColumn(int index) {
    CEncapFamilyColumn* column = GetFamilyColumnByIndex(index);
    if (!column)
        return false;
    if (column->ChangeInColumnCausesRefresh())
        BumpAllMemberRevisions(nullptr);
    column->InvalidateCache(std::u16string(), std::u16string());
    RemoveColumnDependencies(column);
    const int weight = column->GetKeyWeight();
    if (weight > 0)
        for (auto& entry : m_columnsById)
            if (entry.second->GetKeyWeight() > weight)
                entry.second->SetKeyWeight(entry.second->GetKeyWeight() - 1);
    column->GetXMLNode().RemoveThisNode(false);
    const std::u16string id = column->ColumnID();
    for (auto& entry : m_rowsById)
        entry.second->DeleteCellsColumnValues(id, true);
    if (m_family)
        m_family->RemoveAllColumnMapping(column);
    m_columnIds.erase(m_columnIds.begin() + index);
    if (m_statusColumnId == id)
        m_statusColumnId.clear();
    if (m_valueStore)
        m_valueStore->RemoveColumnFromAllRows(id);
    m_columnsById.RemoveKey(id);
    return true;
}

CEncapFamilyColumn* CEncapFamilyTable::CreateSourceMemberRevisionColumn() {
    CEncapFamilyColumn* revisions = GetFamilyColumnByID(kMemberRevisionColumn);
    if (!revisions)
        return nullptr;
    CEncapFamilyColumn* column = InsertNewColumn(static_cast<int>(m_columnIds.size()), kSourceMemberRevisionColumn);
    if (!column)
        return nullptr;
    column->SetIsHidden(true);
    column->SetDataType(DataTypes::String);
    column->SetTitle(std::u16string());
    std::u16string formula;
    revisions->GetFormula(formula);
    column->SetFormula(formula);
    const std::vector<std::u16string> rowIds = m_rowIds;
    for (const std::u16string& rowId : rowIds) {
        std::u16string value;
        if (revisions->GetValue(rowId, value) != CTableEvaluator::EvalSuccess)
            return nullptr;
        column->SetValue(rowId, value, false);
    }
    return column;
}
