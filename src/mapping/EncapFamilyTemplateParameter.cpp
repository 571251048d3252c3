/*
 * Wraps parameter elements as a tree of objects that mirrors their nesting in the document.
 * Construction and loading call each other: LoadTree makes an object per element, and its
 * constructor loads the level below. Templates and parameters share the static walks, each passing
 * its own map of direct parameters. Deletion has to keep both sides in step, so it takes out the
 * element and the object together.
 */
#include "mapping/EncapFamilyTemplateParameter.h"

#include "mapping/EncapFamilyTemplate.h"

namespace {
const char kParameterElement[] = "GeneralizedParameter";
} // namespace

CEncapFamilyTemplateParameter::CEncapFamilyTemplateParameter(const XMLNode& element, CEncapFamilyTemplate* owner)
    : m_element(element), m_template(owner) {
    // The recursion ends at an element with no nested parameters, whose map stays empty.
    LoadTree(m_element, m_template, m_children);
}

CEncapFamilyTemplateParameter::CEncapFamilyTemplateParameter() = default;

CEncapFamilyTemplateParameter::~CEncapFamilyTemplateParameter() = default;

// A result of 0 does not prove the id is missing, because a template without parameters gives its
// first one id 0.
int CEncapFamilyTemplateParameter::GetId() const {
    int id = 0;
    m_element.GetProperty("Id", id);
    return id;
}

bool CEncapFamilyTemplateParameter::GetObjectType(std::u16string& type) const {
    return m_element.GetProperty("ObjectType", type);
}

void CEncapFamilyTemplateParameter::SetObjectType(const std::u16string& type) {
    m_element.SetProperty("ObjectType", type);
}

bool CEncapFamilyTemplateParameter::GetObjectReferenceKey(std::u16string& key) const {
    return m_element.GetProperty("ObjectReferenceKey", key);
}

void CEncapFamilyTemplateParameter::SetObjectReferenceKey(const std::u16string& key) {
    m_element.SetProperty("ObjectReferenceKey", key);
}

bool CEncapFamilyTemplateParameter::GetSubObjectId(std::u16string& subObjectId) const {
    return m_element.GetProperty("SubObjectId", subObjectId);
}

void CEncapFamilyTemplateParameter::SetSubObjectId(const std::u16string& subObjectId) {
    m_element.SetProperty("SubObjectId", subObjectId);
}

bool CEncapFamilyTemplateParameter::GetValueType(std::u16string& type) const {
    return m_element.GetProperty("ValueType", type);
}

void CEncapFamilyTemplateParameter::SetValueType(const std::u16string& type) {
    m_element.SetProperty("ValueType", type);
}

bool CEncapFamilyTemplateParameter::GetUnitType(std::u16string& unit) const {
    return m_element.GetProperty("UnitType", unit);
}

void CEncapFamilyTemplateParameter::SetUnitType(const std::u16string& unit) {
    m_element.SetProperty("UnitType", unit);
}

CEncapFamilyTemplateParameter* CEncapFamilyTemplateParameter::GetChild(int id) const {
    // The search starts below this parameter, so its own id is not found here.
    return FindInTree(m_children, id);
}

bool CEncapFamilyTemplateParameter::DeleteChild(int id) {
    return DeleteFromTree(m_children, id);
}

void CEncapFamilyTemplateParameter::GetChildIds(std::vector<int>& ids) const {
    ids.clear();
    for (const auto& entry : m_children)
        ids.push_back(entry.first);
}

// Takes only the element out of the document. The object stays in its owner's map, so use
// DeleteFromTree when both must go.
void CEncapFamilyTemplateParameter::RemoveNodeFromXML() {
    m_element.RemoveThisNode(false);
}

// ---- The parameter tree -----------------------------------------------------------------------

void CEncapFamilyTemplateParameter::LoadTree(const XMLNode& parent, CEncapFamilyTemplate* owner, Tree& tree) {
    tree.clear();
    XMLNode element;
    // Visits direct children only. The step to the next sibling sits in the loop header, so an
    // element skipped by continue still advances the walk.
    for (bool more = parent.FindChildElement(kParameterElement, element); more;
         more = element.GetNextSiblingElement(kParameterElement, element)) {
        int id = 0;
        // Without a readable id a parameter cannot be tied to; it is left out with its subtree.
        if (!element.GetProperty("Id", id))
            continue;
        // Ids are noted at every depth: a parameter 5 holding a child 9 moves the next id to 6 and
        // then to 10.
        if (owner)
            owner->NoteParameterId(id);
        // If two siblings carry the same id, the later object replaces the earlier one in the map,
        // while both elements stay in the document.
        tree[id] = std::make_unique<CEncapFamilyTemplateParameter>(element, owner);
    }
}

// Looks through the whole level first, then descends branch by branch in ascending id order.
CEncapFamilyTemplateParameter* CEncapFamilyTemplateParameter::FindInTree(const Tree& tree, int id) {
    const auto direct = tree.find(id);
    if (direct != tree.end())
        return direct->second.get();
    for (const auto& entry : tree)
        if (CEncapFamilyTemplateParameter* found = FindInTree(entry.second->m_children, id))
            return found;
    return nullptr;
}

bool CEncapFamilyTemplateParameter::DeleteFromTree(Tree& tree, int id) {
    const auto direct = tree.find(id);
    if (direct != tree.end()) {
        // The element must go first, because erasing destroys the object that holds it. Erasing
        // also destroys all its descendants, so pointers to any of them become invalid.
        direct->second->m_element.RemoveThisNode(false);
        tree.erase(direct);
        return true;
    }
    // The erase happens in a child's map, not the one being iterated, and the walk stops at the
    // first deletion.
    for (auto& entry : tree)
        if (DeleteFromTree(entry.second->m_children, id))
            return true;
    return false;
}
