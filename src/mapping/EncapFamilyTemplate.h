// CEncapFamilyTemplate: one part template of the family, over its FamilyTemplate element, with
// its tree of parameters. Created and owned by the mapping.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mapping/EncapFamilyTemplateParameter.h"
#include "xml/XMLParser.h"

class CEncapFamilyMapping;

class CEncapFamilyTemplate {
public:
    CEncapFamilyTemplate(const XMLNode& element, CEncapFamilyMapping* mapping);
    CEncapFamilyTemplate();
    CEncapFamilyTemplate(const CEncapFamilyTemplate&) = delete;
    CEncapFamilyTemplate& operator=(const CEncapFamilyTemplate&) = delete;
    virtual ~CEncapFamilyTemplate();

    // Attributes Name and FileName; empty (and false) when absent.
    bool GetName(std::u16string& name) const;
    bool GetFileName(std::u16string& fileName) const;
    // False when the template has no element to hold it.
    bool SetFileName(const std::u16string& fileName);

    // The parameter with that id anywhere in the tree, or null.
    CEncapFamilyTemplateParameter* GetParameter(int id) const;
    // The direct parameter with that key and sub-object (ignoring case), or the template's one
    // material parameter for the sub-object "Material"; otherwise a new parameter with the next
    // id. Null when its element cannot be added. The caller sets its types.
    CEncapFamilyTemplateParameter* AddParameter(const std::u16string& objectRefKey, const std::u16string& subObjectId);
    // Removes the parameter with that id (at any depth) from the document and destroys it. Ties
    // that name it stay in the parameter map.
    bool DeleteParameter(int id);

    // The ids of the direct parameters, ascending.
    void GetParameterIds(std::vector<int>& ids) const;
    // The id the next added parameter gets.
    int GetNextParameterId() const { return m_nextParameterId; }
    CEncapFamilyMapping* GetMapping() const { return m_mapping; }
    const XMLNode& GetXMLNode() const { return m_element; }

private:
    friend class CEncapFamilyTemplateParameter;
    void NoteParameterId(int id);

    int m_nextParameterId = 0;
    XMLNode m_element;
    CEncapFamilyMapping* m_mapping = nullptr; // not owned
    CEncapFamilyTemplateParameter::Tree m_parameters;
};
