// Category parameters answered by table columns or constants, template parameter values, and
// the hidden domains a renamed family no longer needs.
#include "family/EncapFamily.h"
#include "mapping/EncapFamilyMapping.h"
#include "table/EncapFamilyColumn.h"
#include "table/EncapFamilyTable.h"

CEncapFamilyColumn* CEncapFamily::GetCategoryParamColumn(const std::u16string& categoryParameter) {
    if (!m_mapping)
        return nullptr;
    if (std::unique_ptr<CEncapConstFamilyColumn>* constant = m_categoryParamColumns.Find(categoryParameter))
        return constant->get();
    // A table column is looked up afresh each time, so a deleted column is never handed out.
    std::u16string columnId;
    if (m_mapping->GetCategoryParamColumn(categoryParameter, columnId))
        return m_table ? m_table->GetFamilyColumnByID(columnId) : nullptr;
    std::u16string value;
    if (!GetCatParamConstValue(categoryParameter, value))
        return nullptr;
    auto column = std::make_unique<CEncapConstFamilyColumn>(categoryParameter, value, GetEncapFamilyTable());
    CEncapConstFamilyColumn* handedOut = column.get();
    m_categoryParamColumns.SetAt(categoryParameter, std::move(column));
    return handedOut;
}

int CEncapFamily::SetTemplateParameterValue(const std::u16string& templateName, const std::u16string& parameterId,
                                            const std::u16string& value) {
    XMLNode paramsToTemplate, tie;
    if (!Root().GetChildNode(u"ParameterMap/FamilyParametersMap/ParamsToTemplate", paramsToTemplate))
        return 1;
    if (!paramsToTemplate.GetChildNode(u"ParamTemplateValue/TemplatesParameter[TemplateParameter/@ParameterId = $i]"
                                       u"[TemplateParameter/@TemplateName = $n]",
                                       tie, {{"i", parameterId}, {"n", templateName}}))
        return 1;
    tie.SetProperty("ConstantValue", value);
    BumpAllMemberRevisions();
    return 0;
}

void CEncapFamily::RemoveAllColumnMapping(CEncapFamilyColumn* column) {
    if (!column)
        return;
    std::vector<std::u16string> dropped;
    for (auto& entry : m_categoryParamColumns)
        if (entry.second.get() == column) {
            m_droppedConstColumns.push_back(std::move(entry.second));
            dropped.push_back(entry.first);
        }
    for (const std::u16string& key : dropped)
        m_categoryParamColumns.RemoveKey(key);
    if (m_mapping)
        m_mapping->RemoveColumnMapping(column->ColumnID());
}

// Hidden domains (hidden top-level categories and what only they needed) are trimmed together
// with the column ties they hold; until the mapping can remove those ties, a family keeps its
// categories as they are.
void CEncapFamily::RemoveUnnecessaryHiddenDomains() {}
