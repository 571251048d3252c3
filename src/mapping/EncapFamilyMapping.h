// CEncapFamilyMapping: the family's part templates and the ties of table columns and constants
// to template parameters, category parameters and host document properties.
//
// This is the part of the mapping that the family and its table call while they load and
// evaluate: which category parameter a column feeds, the column's mapping data and whether a
// column is localized. A family without FamilyTemplates and ParameterMap ties answers as an
// unmapped family does: no category, no mapping data.
#pragma once

#include <map>
#include <string>

#include "xml/XMLParser.h"

class CEncapFamily;
class CEncapFamilyColumn;

class CEncapFamilyMapping {
public:
    CEncapFamilyMapping(const XMLNode& templates, const XMLNode& parameterMap, CEncapFamily* family);
    CEncapFamilyMapping(const CEncapFamilyMapping&) = delete;
    CEncapFamilyMapping& operator=(const CEncapFamilyMapping&) = delete;
    virtual ~CEncapFamilyMapping();

    // The file name of the default template; untouched when there is none.
    void GetTemplateFileName(std::u16string& fileName) const;
    // The category parameter the column feeds; false when it feeds none.
    bool GetColumnCategory(const std::u16string& columnId, std::u16string& category) const;
    // Sets the column's geometry flag and mapping record from its ties.
    void InitializeColumnData(CEncapFamilyColumn* column);
    bool IsFamilyColumnLocalized(const std::u16string& columnId) const;
    // The ID of the table column that feeds the category parameter; false, ID untouched, when
    // no column feeds it.
    bool GetCategoryParamColumn(const std::u16string& categoryParameter, std::u16string& columnId) const;

private:
    XMLNode m_templates;
    XMLNode m_parameterMap;
    CEncapFamily* m_family; // not owned
    mutable std::map<std::u16string, bool> m_localizedColumns;
};

// A host document property that a column feeds. The mapping creates these records; a column
// owns its record.
class CEncapFamilyColRavikData {
public:
    enum ColPropertyObjectType {
        kUnknown = 0,
        kUserParameterObject = 1,
        kPropertyObject = 2,
        kPartComponentDefinitionObject = 3,
        kPartDocumentObject = 4,
        kModelParameterObject = 5,
        kPartFeatureObject = 6,
        kRenderStyleObject = 7,
    };

    CEncapFamilyColRavikData() = default;
    CEncapFamilyColRavikData(const std::u16string& objectReferenceKey, const std::u16string& subObjectId,
                             ColPropertyObjectType type)
        : m_objectReferenceKey(objectReferenceKey), m_subObjectId(subObjectId), m_type(type) {}

    const std::u16string& GetObjectReferenceKey() const { return m_objectReferenceKey; }
    const std::u16string& GetSubObjectId() const { return m_subObjectId; }
    ColPropertyObjectType GetPropObjType() const { return m_type; }
    void SetPropObjType(ColPropertyObjectType type) { m_type = type; }

private:
    std::u16string m_objectReferenceKey;
    std::u16string m_subObjectId;
    ColPropertyObjectType m_type = kUnknown;
};
