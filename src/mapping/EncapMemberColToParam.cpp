/*
 * Gathers the elements that tie one table column to category parameters, so they can be queried
 * and removed as a group. The column name is read from the first element alone, so callers must
 * add only elements of that same column. Removal takes elements out of both the document and the
 * list; once the list is empty, no column name is available.
 */
#include "mapping/EncapMemberColToParam.h"

#include "text/Text.h"

namespace {

// Without a reference child the output keeps its old value, so callers test the result before
// using it.
bool CategoryParameterOf(const XMLNode& element, std::u16string& categoryParameter) {
    XMLNode reference;
    return element.FindChildElement("CategoryParameterRef", reference) &&
           reference.GetProperty("CategoryParameter", categoryParameter);
}

} // namespace

CEncapMemberColToParam::CEncapMemberColToParam(const XMLNode& element, CEncapFamilyMapping* mapping)
    : m_mapping(mapping) {
    m_elements.Add(element);
}

CEncapMemberColToParam::CEncapMemberColToParam() = default;

CEncapMemberColToParam::~CEncapMemberColToParam() = default;

bool CEncapMemberColToParam::GetColumnName(std::u16string& column) const {
    return !m_elements.IsEmpty() && m_elements[0].GetProperty("TableColumn", column);
}

bool CEncapMemberColToParam::IsMappedForCatParam(const std::u16string& categoryParameter) const {
    XMLNode reference;
    for (int i = 0; i < m_elements.GetSize(); ++i)
        if (m_elements[i].FindChildElement("CategoryParameterRef", "CategoryParameter", categoryParameter, reference))
            return true;
    return false;
}

bool CEncapMemberColToParam::GetCategoryParams(std::vector<std::u16string>& categoryParameters) const {
    categoryParameters.clear();
    std::u16string parameter;
    for (int i = 0; i < m_elements.GetSize(); ++i)
        if (CategoryParameterOf(m_elements[i], parameter))
            categoryParameters.push_back(parameter);
    return !categoryParameters.empty();
}

bool CEncapMemberColToParam::AddCategoryParam(const XMLNode& element) {
    std::u16string parameter;
    // A refused element is not recorded here, but it stays in the document.
    if (!CategoryParameterOf(element, parameter) || IsMappedForCatParam(parameter))
        return false;
    return m_elements.Add(element) >= 0;
}

bool CEncapMemberColToParam::RemoveCategoryParam(const std::u16string& categoryParameter) {
    std::u16string parameter;
    // Runs backwards because RemoveAt shifts later entries down: with matches at 1 and 2, a
    // forward walk would skip the second.
    for (int i = m_elements.GetSize() - 1; i >= 0; --i) {
        if (CategoryParameterOf(m_elements[i], parameter) && partfam::EqualsNoCase(parameter, categoryParameter)) {
            m_elements[i].RemoveThisNode(false);
            m_elements.RemoveAt(i);
        }
    }
    // True even when nothing matched, so the result does not tell whether a tie was removed.
    return true;
}

void CEncapMemberColToParam::RemoveNodesFromXML() {
    for (int i = 0; i < m_elements.GetSize(); ++i)
        m_elements[i].RemoveThisNode(false);
    // Emptied only after the loop, which needs the entries to reach their nodes.
    m_elements.RemoveAll();
}
