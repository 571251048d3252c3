#include "mapping/EncapFamilyMapping.h"

#include "family/EncapFamily.h"
#include "text/Text.h"

CEncapFamilyMapping::CEncapFamilyMapping(const XMLNode& templates, const XMLNode& parameterMap, CEncapFamily* family)
    : m_templates(templates), m_parameterMap(parameterMap), m_family(family) {}

CEncapFamilyMapping::~CEncapFamilyMapping() = default;

// The template records and the column ties come with the template mapping; until then a family
// answers as one whose columns feed nothing: no template file name, no category, no mapping
// data for its columns.
void CEncapFamilyMapping::GetTemplateFileName(std::u16string&) const {}

bool CEncapFamilyMapping::GetColumnCategory(const std::u16string&, std::u16string&) const {
    return false;
}

void CEncapFamilyMapping::InitializeColumnData(CEncapFamilyColumn*) {}

bool CEncapFamilyMapping::IsFamilyColumnLocalized(const std::u16string& columnId) const {
    const auto cached = m_localizedColumns.find(columnId);
    if (cached != m_localizedColumns.end())
        return cached->second;
    // A column that feeds no category parameter is localized when it is a visible string
    // column: its Hidden attribute reads literally "false" and its type is "string".
    bool localized = false;
    if (m_family) {
        XMLNode root, column;
        m_family->GetFamilyXML().GetNode(root);
        if (root.GetChildNode(u"FamilyTable/Columns/Column[@ColumnId = $c and @Hidden = \"false\"]", column,
                              {{"c", columnId}})) {
            std::u16string type;
            column.GetProperty("ValueType", type);
            localized = partfam::EqualsNoCase(type, u"string");
        }
    }
    m_localizedColumns.emplace(columnId, localized);
    return localized;
}

// Parameter names written by hand differ in letter case now and then: an exact match wins, the
// first match ignoring case serves otherwise.
bool CEncapFamilyMapping::GetCategoryParamColumn(const std::u16string& categoryParameter,
                                                 std::u16string& columnId) const {
    XMLNode tie;
    if (!m_parameterMap.GetChildNode(u"MemberParametersMap/ParamsToColumn/"
                                     u"ParamToColumn[CategoryParameterRef/@CategoryParameter = $p]",
                                     tie, {{"p", categoryParameter}}) &&
        !m_parameterMap.GetChildNode(u"MemberParametersMap/ParamsToColumn/ParamToColumn[ms:string-compare("
                                     u"CategoryParameterRef/@CategoryParameter, $p, '', 'i') = 0]",
                                     tie, {{"p", categoryParameter}}))
        return false;
    std::u16string id;
    tie.GetProperty("TableColumn", id);
    columnId = id;
    return true;
}
