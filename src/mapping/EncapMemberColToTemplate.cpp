/*
 * Keeps the ties of one column as TemplateParameter children in the XML, with no copy in memory.
 * Adding and deleting share one TieQuery lookup, so both agree on what counts as the same tie.
 */
#include "mapping/EncapMemberColToTemplate.h"

#include "mapping/detail/MappingQueries.h"

using partfam::mapping::TieQuery;

CEncapMemberColToTemplate::CEncapMemberColToTemplate(const XMLNode& element, CEncapFamilyMapping* mapping)
    : m_element(element), m_mapping(mapping) {}

CEncapMemberColToTemplate::CEncapMemberColToTemplate() = default;

CEncapMemberColToTemplate::~CEncapMemberColToTemplate() = default;

bool CEncapMemberColToTemplate::GetColumnName(std::u16string& column) const {
    return m_element.GetProperty("TableColumn", column);
}

void CEncapMemberColToTemplate::AddMapping(const std::u16string& templateName, int parameterId) {
    XMLNode existing;
    // The record scope is the empty prefix, so the same tie under another column does not stop
    // this one from being added.
    if (TieQuery(templateName, parameterId).First(m_element, partfam::mapping::kInRecord, existing))
        return;
    const std::u16string id = partfam::mapping::IdText(parameterId);
    m_element.GetOrAddNode("TemplatesParameter")
        .AddNode("TemplateParameter", nullptr, "TemplateName", templateName.c_str(), "ParameterId", id.c_str());
}

void CEncapMemberColToTemplate::DeleteMapping(const std::u16string& templateName, int parameterId) {
    XMLNode tie;
    if (TieQuery(templateName, parameterId).First(m_element, partfam::mapping::kInRecord, tie))
        tie.RemoveThisNode(true);
}

void CEncapMemberColToTemplate::DeleteAllMapping() {
    XMLNodeArray ties;
    m_element.GetOrAddNode("TemplatesParameter").GetChildNodes("TemplateParameter", ties);
    // The ties were collected before the first removal, so the loop walks the array and not the
    // children it is deleting.
    for (int i = 0; i < ties.GetSize(); ++i)
        ties[i].RemoveThisNode(true);
}

void CEncapMemberColToTemplate::RemoveNodeFromXML() {
    m_element.RemoveThisNode(false);
}

// Selects by path and not through GetOrAddNode, so reading does not add a TemplatesParameter.
bool CEncapMemberColToTemplate::GetTies(XMLNodeArray& ties) const {
    return m_element.SelectChildNodes("TemplatesParameter/TemplateParameter", ties);
}
