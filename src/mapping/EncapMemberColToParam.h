// CEncapMemberColToParam: the category parameters one table column feeds, as the ParamToColumn
// elements that name the column, one per category parameter, in the order they were added.
// Created and owned by the mapping.
#pragma once

#include <string>
#include <vector>

#include "xml/XMLParser.h"

class CEncapFamilyMapping;

class CEncapMemberColToParam {
public:
    // Holds the first element whatever it holds; later ones go through AddCategoryParam.
    CEncapMemberColToParam(const XMLNode& element, CEncapFamilyMapping* mapping);
    CEncapMemberColToParam();
    CEncapMemberColToParam(const CEncapMemberColToParam&) = delete;
    CEncapMemberColToParam& operator=(const CEncapMemberColToParam&) = delete;
    virtual ~CEncapMemberColToParam();

    int ParamCount() const { return m_elements.GetSize(); }
    // TableColumn of the first element; untouched (false) when none is held.
    bool GetColumnName(std::u16string& column) const;
    // Whether a held element names this category parameter (exactly).
    bool IsMappedForCatParam(const std::u16string& categoryParameter) const;
    // The category parameters of the held elements, in order; false when there are none.
    bool GetCategoryParams(std::vector<std::u16string>& categoryParameters) const;
    // Adds an element that names a category parameter not held yet.
    bool AddCategoryParam(const XMLNode& element);
    // Removes every held element naming that parameter (ignoring case), from the document too.
    bool RemoveCategoryParam(const std::u16string& categoryParameter);
    void RemoveNodesFromXML();

    // The held elements, in order.
    const XMLNodeArray& GetElements() const { return m_elements; }
    CEncapFamilyMapping* GetMapping() const { return m_mapping; }

private:
    XMLNodeArray m_elements;
    CEncapFamilyMapping* m_mapping = nullptr; // not owned
};
