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
    const std::vector<std::u16string> rowIds = m_rowIds.List();
    for (const std::u16string& rowId : rowIds) {
        std::u16string value;
        if (revisions->GetValue(rowId, value) != CTableEvaluator::EvalSuccess)
            return nullptr;
        column->SetValue(rowId, value, false);
    }
    return column;
}
