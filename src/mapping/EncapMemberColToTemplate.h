// CEncapMemberColToTemplate: the template parameters one table column feeds, over the column's
// ColumnToTemplate element. Each TemplatesParameter/TemplateParameter child names a template
// (TemplateName) and one of its parameters (ParameterId). Created and owned by the mapping.
#pragma once

#include <string>

#include "xml/XMLParser.h"

class CEncapFamilyMapping;

class CEncapMemberColToTemplate {
public:
    CEncapMemberColToTemplate(const XMLNode& element, CEncapFamilyMapping* mapping);
    CEncapMemberColToTemplate();
    CEncapMemberColToTemplate(const CEncapMemberColToTemplate&) = delete;
    CEncapMemberColToTemplate& operator=(const CEncapMemberColToTemplate&) = delete;
    virtual ~CEncapMemberColToTemplate();

    // Attribute TableColumn; false when absent.
    bool GetColumnName(std::u16string& column) const;
    // Adds the tie unless it exists already.
    void AddMapping(const std::u16string& templateName, int parameterId);
    // Removes the first tie to that parameter, if any.
    void DeleteMapping(const std::u16string& templateName, int parameterId);
    // Removes every tie; the emptied TemplatesParameter stays.
    void DeleteAllMapping();
    void RemoveNodeFromXML();

    // The TemplateParameter elements, in document order.
    bool GetTies(XMLNodeArray& ties) const;
    CEncapFamilyMapping* GetMapping() const { return m_mapping; }
    const XMLNode& GetXMLNode() const { return m_element; }

private:
    XMLNode m_element;
    CEncapFamilyMapping* m_mapping = nullptr; // not owned
};
