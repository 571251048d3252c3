// CEncapFamilyMapping: the family's part templates and the ties of table columns and constants
// to template parameters, category parameters and host document properties, over the family's
// FamilyTemplates and ParameterMap elements. The family creates and owns it; it owns its
// templates and its records. Everything it says is read from and written to those elements, so
// the document always holds the current state.
//
// A tie to a column, template or parameter that does not exist is skipped by every walk and left
// in the document as it is; GetBrokenTies lists such ties.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mapping/EncapFamilyColRavikData.h"
#include "mapping/EncapFamilyTemplate.h"
#include "mapping/EncapFamilyTemplateParameter.h"
#include "mapping/EncapMemberColToParam.h"
#include "mapping/EncapMemberColToTemplate.h"
#include "util/StringMapTo.h"
#include "xml/XMLParser.h"

class CEncapFamily;
class CEncapFamilyColumn;
class CEncapFamilyTable;

namespace partfam::test {
struct MappingAccess;
} // namespace partfam::test

class CEncapFamilyMapping {
public:
    using ColPropertyObjectType = CEncapFamilyColRavikData::ColPropertyObjectType;

    // Loads the templates, then the column-to-template records, then the column-to-parameter
    // records. Either element may be empty.
    CEncapFamilyMapping(const XMLNode& templates, const XMLNode& parameterMap, CEncapFamily* family);
    // An empty mapping: no elements, no family.
    CEncapFamilyMapping();
    CEncapFamilyMapping(const CEncapFamilyMapping&) = delete;
    CEncapFamilyMapping& operator=(const CEncapFamilyMapping&) = delete;
    virtual ~CEncapFamilyMapping();

    // Templates, by name ignoring case. The first name in load order is the default template.
    CEncapFamilyTemplate* GetFamilyTemplate(const std::u16string& name) const;
    // The existing template of that name, or a new one; null for an empty name.
    CEncapFamilyTemplate* AddFamilyTemplate(const std::u16string& name);
    // FileName of the default template; untouched when there is none.
    void GetTemplateFileName(std::u16string& fileName) const;
    // Template names in load order, then in order of addition (a name may appear twice).
    const std::vector<std::u16string>& GetTemplateNames() const { return m_templateNames; }
    // Gives the family document the FamilyTemplates and ParameterMap sections it lacks, ahead of
    // its FamilyTable as loading expects them, so that templates and ties added afterwards have a
    // place. False when there is no family document to hold them.
    bool AddMissingSections();
    // Ties the column to one parameter of a template (once) and classifies the column by that
    // parameter as loading would. False for a column, template or parameter that does not exist
    // or a tie that has nowhere to go; nothing changes then.
    bool MapColumnToParameter(CEncapFamilyColumn* column, const std::u16string& templateName, int parameterId);

    // What the column feeds after the user chose a host property for it (key and sub-object
    // both empty for none): its record, flags, template ties and type; member revisions are
    // renewed when the change reaches geometry or a property.
    void UpdateColumnMapping(CEncapFamilyColumn* column, const std::u16string& objectRefKey,
                             const std::u16string& subObjectId, ColPropertyObjectType type);
    // Ties the column to a category parameter (once); false when an element cannot be made.
    bool AddParamToColumnMapping(CEncapFamilyColumn* column, const std::u16string& category,
                                 const std::u16string& categoryParameter);
    // A new record for that property; null for none, or when a column already feeds it.
    std::unique_ptr<CEncapFamilyColRavikData> GetColRavikData(const std::u16string& objectRefKey,
                                                              const std::u16string& subObjectId,
                                                              ColPropertyObjectType type) const;
    // Whether a column is tied to a template's direct parameter with that key and sub-object
    // (letters A to Z compared without regard to case).
    bool IsPropertyAlreadyUsed(const std::u16string& objectRefKey, const std::u16string& subObjectId) const;
    // The first category parameter the column (ID compared exactly) feeds; false for none.
    bool GetColumnCategory(const std::u16string& columnId, std::u16string& categoryParameter) const;
    // A visible string column that feeds no category parameter, or a column that feeds a
    // localized category parameter.
    bool IsFamilyColumnLocalized(const std::u16string& columnId) const;

    // The records of a column (ID ignoring case); null when it has none.
    CEncapMemberColToTemplate* GetColumnToTemplate(const std::u16string& columnId) const;
    CEncapMemberColToParam* GetColumnToParam(const std::u16string& columnId) const;
    // The columns whose ties name this template parameter, in document order; false for none.
    bool GetParameterColumns(const std::u16string& templateName, int parameterId,
                             std::vector<std::u16string>& columnIds) const;

    // A tie whose column, template or parameter does not exist.
    struct BrokenTie {
        enum Problem { MissingColumn, MissingTemplate, MissingParameter };
        Problem problem = MissingColumn;
        // The tied column's ID, or for a constant tie the category parameter it answers.
        std::u16string source;
        bool fromConstant = false;
        std::u16string templateName; // as written; empty for a missing column
        std::u16string parameterId;  // as written
    };
    // Every broken tie of the parameter map, in document order; false when there is none.
    bool GetBrokenTies(std::vector<BrokenTie>& ties) const;

private:
    friend class CEncapFamily;
    friend class CEncapFamilyTable;
    friend struct partfam::test::MappingAccess;

    void ClearData();
    CEncapFamilyTable* Table() const;

    // Sets the column's flags and record from the parameters it is tied to.
    void InitializeColumnData(CEncapFamilyColumn* column);
    void UpdateColumnGeometry(CEncapFamilyColumn* column);
    void UpdateRavikMapping(CEncapFamilyColumn* column);
    void UpdateThreadFeatureColumn(CEncapFamilyColumn* column);
    // A parameter that is about to lose one of its ties: deleted when it was the last one,
    // otherwise made neutral.
    void UpdateTemplateParameters(const std::u16string& templateName, int parameterId);
    void RemoveColumnMapping(const std::u16string& columnId);
    bool RemoveParamToColumnMapping(const std::u16string& categoryParameter);
    bool RemoveParamToConstantMapping(const std::u16string& categoryParameter);
    // The ID of the table column that feeds the category parameter (an exact match first, then
    // one ignoring case); false, ID untouched, when no column feeds it.
    bool GetCategoryParamColumn(const std::u16string& categoryParameter, std::u16string& columnId) const;

    // The record of the column, made over a new ColumnToTemplate when it has none; null when
    // the parameter map has no element to hold one.
    CEncapMemberColToTemplate* ColumnToTemplateFor(CEncapFamilyColumn* column);
    // Any node of the family document, for queries over the whole of it.
    const XMLNode& AnyNode() const;
    void IndexVisibleStringColumns(XMLParser& document) const;
    static std::u16string TieKey(const std::u16string& templateName, const std::u16string& parameterId);
    void IndexParameterColumns(uint64_t revision) const;
    void IndexCategoryColumns(uint64_t revision) const;

    XMLNode m_templatesElement;
    XMLNode m_parameterMapElement;
    CEncapFamily* m_family = nullptr; // not owned
    CStringMapTo<std::unique_ptr<CEncapFamilyTemplate>> m_templates;
    std::vector<std::u16string> m_templateNames;
    CStringMapTo<std::unique_ptr<CEncapMemberColToTemplate>> m_columnToTemplate;
    CStringMapTo<std::unique_ptr<CEncapMemberColToParam>> m_columnToParam;
    // Answers of IsFamilyColumnLocalized, valid for one revision of the family document: every
    // edit of it (a column's Hidden or type, a parameter's ValueLocalized, a tie) starts afresh.
    mutable std::map<std::u16string, bool> m_localizedColumns;
    mutable uint64_t m_localizedRevision = 0;
    // Visible columns (Hidden literally "false") by ID, first of an ID only, and whether their type
    // is string: built once per revision, on the first question about an unmapped column.
    mutable std::unordered_map<std::u16string, bool> m_visibleStringColumns;
    mutable bool m_visibleStringColumnsKnown = false;
    // GetParameterColumns' answers for every template parameter, keyed by TieKey; one revision.
    mutable std::unordered_map<std::u16string, std::vector<std::u16string>> m_parameterColumns;
    mutable uint64_t m_parameterColumnsRevision = 0;
    mutable bool m_parameterColumnsKnown = false;
    // GetCategoryParamColumn's answers: by parameter, and by its upper-case form; one revision.
    mutable std::unordered_map<std::u16string, std::u16string> m_categoryColumnsExact;
    mutable std::unordered_map<std::u16string, std::u16string> m_categoryColumnsNoCase;
    mutable uint64_t m_categoryColumnsRevision = 0;
    mutable bool m_categoryColumnsKnown = false;
};
