/*
 * Wraps one template element of the family document and the tree of parameters nested in it.
 * Construction loads the tree, and the ids met there set the counter from which new parameters are
 * numbered. Names and file names go straight to the element, while adding a parameter changes both
 * the document and the tree, so the two stay in step.
 */
#include "mapping/EncapFamilyTemplate.h"

#include <climits>

#include "text/Text.h"
#include "text/Utf.h"

CEncapFamilyTemplate::CEncapFamilyTemplate(const XMLNode& element, CEncapFamilyMapping* mapping)
    : m_element(element), m_mapping(mapping) {
    CEncapFamilyTemplateParameter::LoadTree(m_element, this, m_parameters);
}

CEncapFamilyTemplate::CEncapFamilyTemplate() = default;

CEncapFamilyTemplate::~CEncapFamilyTemplate() = default;

bool CEncapFamilyTemplate::GetName(std::u16string& name) const {
    return m_element.GetProperty("Name", name);
}

bool CEncapFamilyTemplate::GetFileName(std::u16string& fileName) const {
    return m_element.GetProperty("FileName", fileName);
}

bool CEncapFamilyTemplate::SetFileName(const std::u16string& fileName) {
    return m_element.SetProperty("FileName", fileName);
}

CEncapFamilyTemplateParameter* CEncapFamilyTemplate::GetParameter(int id) const {
    return CEncapFamilyTemplateParameter::FindInTree(m_parameters, id);
}

// Only direct parameters are candidates for reuse, tried in ascending id order, so an earlier
// material parameter wins over a later exact match. A reused parameter keeps its own key.
CEncapFamilyTemplateParameter* CEncapFamilyTemplate::AddParameter(const std::u16string& objectRefKey,
                                                                  const std::u16string& subObjectId) {
    const bool material = partfam::EqualsNoCase(subObjectId, u"Material");
    std::u16string key, subObject, type;
    for (const auto& entry : m_parameters) {
        CEncapFamilyTemplateParameter& parameter = *entry.second;
        parameter.GetObjectReferenceKey(key);
        parameter.GetSubObjectId(subObject);
        if (partfam::EqualsNoCase(key, objectRefKey) && partfam::EqualsNoCase(subObject, subObjectId))
            return &parameter;
        // A template has one material: whatever key it is asked for under, it is that parameter.
        if (material && partfam::EqualsNoCase(subObject, u"Material")) {
            parameter.GetObjectType(type);
            if (partfam::EqualsNoCase(type, u"kPartComponentDefinitionObject"))
                return &parameter;
        }
    }
    // The check covers nested parameters too, because ids are unique across the whole tree.
    const int id = m_nextParameterId;
    // Only a document whose ids reach INT_MAX gets here with an id in use; it gets no more.
    if (GetParameter(id))
        return nullptr;
    const std::u16string idText = partfam::ToUtf16(std::to_string(id));
    XMLNode element = m_element.AddNode("GeneralizedParameter", nullptr, "Id", idText.c_str());
    if (!element.IsNode())
        return nullptr;
    auto parameter = std::make_unique<CEncapFamilyTemplateParameter>(element, this);
    parameter->SetObjectReferenceKey(objectRefKey);
    parameter->SetSubObjectId(subObjectId);
    // Taken before the move, which leaves the unique_ptr null.
    CEncapFamilyTemplateParameter* added = parameter.get();
    m_parameters[id] = std::move(parameter);
    NoteParameterId(id);
    return added;
}

// The counter is not lowered, so while this object lives a deleted id below INT_MAX is not given
// out again, and ties still naming it cannot attach to a new parameter.
bool CEncapFamilyTemplate::DeleteParameter(int id) {
    return CEncapFamilyTemplateParameter::DeleteFromTree(m_parameters, id);
}

void CEncapFamilyTemplate::GetParameterIds(std::vector<int>& ids) const {
    ids.clear();
    for (const auto& entry : m_parameters)
        ids.push_back(entry.first);
}

// Ids 3, 9, 4 leave the counter at 10. At INT_MAX it stays put, since adding one would overflow.
void CEncapFamilyTemplate::NoteParameterId(int id) {
    if (id >= m_nextParameterId)
        m_nextParameterId = id < INT_MAX ? id + 1 : id;
}
