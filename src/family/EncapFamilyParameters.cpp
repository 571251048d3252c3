// Category parameters answered by table columns or constants, template parameter values, and
// the hidden domains a renamed family no longer needs.
#include "family/EncapFamily.h"
#include "mapping/EncapFamilyMapping.h"
#include "table/EncapFamilyColumn.h"
#include "table/EncapFamilyTable.h"
#include "text/Text.h"
#include "util/detail/Guarded.h"

CEncapFamilyColumn* CEncapFamily::GetCategoryParamColumn(const std::u16string& categoryParameter) {
    return partfam::Guarded(nullptr, [&]() -> CEncapFamilyColumn* {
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
    });
}

std::vector<CEncapFamily::CategoryParameterSource> CEncapFamily::GetCategoryParameterSources() const {
    return partfam::Guarded(std::vector<CategoryParameterSource>(), [&] {
        std::vector<CategoryParameterSource> list;
        XMLNodeArray parameters;
        if (!Root().SelectChildNodes(u"Categories/Category//CategoryParameter", parameters))
            return list;
        for (int i = 0; i < parameters.GetSize(); ++i) {
            CategoryParameterSource source;
            if (!parameters[i].GetProperty("InternalName", source.parameter))
                continue;
            // The nearest Category above it: categories nest.
            std::u16string name;
            for (XMLNode up = parameters[i].GetParentNode(); up.IsNode(); up = up.GetParentNode())
                if (up.GetNodeName(name) && name == u"Category") {
                    up.GetProperty("InternalName", source.category);
                    break;
                }
            std::u16string columnId;
            if (m_mapping && m_mapping->GetCategoryParamColumn(source.parameter, columnId)) {
                const CEncapFamilyColumn* column = m_table ? m_table->GetFamilyColumnByID(columnId) : nullptr;
                if (column) {
                    source.from = CategoryParameterSource::Column;
                    source.value = column->ColumnID();
                }
            } else if (m_mapping && GetCatParamConstValue(source.parameter, source.value)) {
                source.from = CategoryParameterSource::Constant;
            }
            list.push_back(std::move(source));
        }
        return list;
    });
}

int CEncapFamily::SetTemplateParameterValue(const std::u16string& templateName, const std::u16string& parameterId,
                                            const std::u16string& value) {
    return partfam::Guarded(1, [&]() -> int {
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
    });
}

void CEncapFamily::RemoveAllColumnMapping(CEncapFamilyColumn* column) {
    partfam::Guarded([&] {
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
    });
}

namespace {
// The hidden domain that holds what every family needs, whatever it is renamed to.
const char16_t kKeptHiddenDomain[] = u"23b78d0f-2648-40c6-8793-ca6db495c9e8";
} // namespace

// A renamed family no longer needs the hidden domains it inherited; each goes with the columns
// only it needed. Columns the user can see, or that others compute from, stay: only their tie
// to the removed parameter goes.
void CEncapFamily::RemoveUnnecessaryHiddenDomains() {
    XMLNode categories;
    XMLNodeArray domains;
    if (!Root().FindChildElement(u"Categories", categories) || !categories.SelectChildNodes(u"Category", domains))
        return;
    bool removed = false;
    for (int i = 0; i < domains.GetSize(); ++i) {
        XMLNode domain = domains[i];
        bool hidden = false;
        std::u16string name;
        if (!domain.GetProperty("Hidden", hidden) || !hidden || !domain.GetProperty("InternalName", name) ||
            partfam::EqualsNoCase(name, kKeptHiddenDomain))
            continue;
        XMLNodeArray parameters;
        if (!domain.SelectChildNodes(u"CategoryParameter", parameters))
            continue;
        for (int j = 0; j < parameters.GetSize(); ++j)
            if (parameters[j].GetProperty("InternalName", name))
                ReleaseHiddenDomainParameter(name);
        domain.RemoveThisNode(true);
        removed = true;
    }
    if (removed)
        IndexCategoryParameters();
}

void CEncapFamily::ReleaseHiddenDomainParameter(const std::u16string& categoryParameter) {
    // A constant column over a parameter that is gone would write its constant back; whoever
    // still holds it may keep using it.
    if (std::unique_ptr<CEncapConstFamilyColumn>* constant = m_categoryParamColumns.Find(categoryParameter)) {
        m_droppedConstColumns.push_back(std::move(*constant));
        m_categoryParamColumns.RemoveKey(categoryParameter);
    }
    if (!m_mapping)
        return;
    std::u16string columnId;
    if (!m_mapping->GetCategoryParamColumn(categoryParameter, columnId)) {
        m_mapping->RemoveParamToConstantMapping(categoryParameter);
        return;
    }
    CEncapFamilyColumn* column = m_table ? m_table->GetFamilyColumnByID(columnId) : nullptr;
    // Deleting the column also removes every tie it has.
    if (column && column->IsHidden() && !partfam::EqualsNoCase(columnId, u"RID") && !column->IsReferencedByOther() &&
        m_table->DeleteColumn(m_table->GetFamilyColumnIndexByID(columnId)))
        return;
    m_mapping->RemoveParamToColumnMapping(categoryParameter);
}
