// CEncapFamilyTemplateParameter: one parameter of a part template, over its GeneralizedParameter
// element. Parameters nest; ids are unique within the template's whole tree. The accessors read
// and write the element's attributes directly, so the document always holds the current state.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "xml/XMLParser.h"

class CEncapFamilyTemplate;

class CEncapFamilyTemplateParameter {
public:
    // Loads the element's nested parameters too; every id met raises the template's next id.
    CEncapFamilyTemplateParameter(const XMLNode& element, CEncapFamilyTemplate* owner);
    CEncapFamilyTemplateParameter();
    CEncapFamilyTemplateParameter(const CEncapFamilyTemplateParameter&) = delete;
    CEncapFamilyTemplateParameter& operator=(const CEncapFamilyTemplateParameter&) = delete;
    virtual ~CEncapFamilyTemplateParameter();

    // Attribute Id; 0 when it is absent or not a number.
    int GetId() const;
    // The text getters empty the output first; false when the attribute is absent.
    bool GetObjectType(std::u16string& type) const;
    void SetObjectType(const std::u16string& type);
    bool GetObjectReferenceKey(std::u16string& key) const;
    void SetObjectReferenceKey(const std::u16string& key);
    bool GetSubObjectId(std::u16string& subObjectId) const;
    void SetSubObjectId(const std::u16string& subObjectId);
    bool GetValueType(std::u16string& type) const;
    void SetValueType(const std::u16string& type);
    bool GetUnitType(std::u16string& unit) const;
    void SetUnitType(const std::u16string& unit);

    // The parameter with that id among the descendants, or null.
    CEncapFamilyTemplateParameter* GetChild(int id) const;
    // Removes the descendant with that id (and its subtree) from the document and destroys it.
    bool DeleteChild(int id);
    // The ids of the direct children, ascending.
    void GetChildIds(std::vector<int>& ids) const;
    void RemoveNodeFromXML();

    CEncapFamilyTemplate* GetTemplate() const { return m_template; }
    const XMLNode& GetXMLNode() const { return m_element; }

private:
    friend class CEncapFamilyTemplate;
    using Tree = std::map<int, std::unique_ptr<CEncapFamilyTemplateParameter>>;

    // The walks a template and a parameter share over their direct parameters.
    static void LoadTree(const XMLNode& parent, CEncapFamilyTemplate* owner, Tree& tree);
    static CEncapFamilyTemplateParameter* FindInTree(const Tree& tree, int id);
    static bool DeleteFromTree(Tree& tree, int id);

    XMLNode m_element;
    CEncapFamilyTemplate* m_template = nullptr; // not owned
    Tree m_children;
};
