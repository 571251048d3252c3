/*
 * Ties the columns of a family table to the template parameters and category parameters they feed,
 * both in the family's XML and in records held beside it. The constructor reads the templates, the
 * column ties and the category references into maps, and later edits change the elements and the
 * maps together, so the two must not be changed apart. InitializeColumnData marks a column from
 * its ties, while UpdateColumnMapping goes the other way and rewrites ties and parameters from the
 * column. Before a tie is removed, UpdateTemplateParameters must see it still in the document,
 * since it counts ties to decide the parameter's fate. Questions about localization, category
 * columns and parameter columns are answered from indexes that are rebuilt when the document's
 * revision differs.
 */
#include "mapping/EncapFamilyMapping.h"

#include <algorithm>

#include "family/EncapFamily.h"
#include "mapping/detail/MappingQueries.h"
#include "table/EncapFamilyColumn.h"
#include "table/EncapFamilyTable.h"
#include "text/Text.h"
#include "util/DataTypes.h"
#include "util/detail/Guarded.h"

using partfam::EqualsNoCase;
using partfam::ToUpper;
using partfam::mapping::FindByKey;
using partfam::mapping::KeyMatch;
using partfam::mapping::SelectByKey;
using partfam::mapping::TieQuery;

namespace {

// These paths start below the ParameterMap element. The category key is matched relative to the
// ParamToColumn or ParamTemplateValue element that a query selects.
const char kColumnsToTemplatePath[] = "MemberParametersMap/ColumnsToTemplate";
const char kColumnToTemplatePath[] = "MemberParametersMap/ColumnsToTemplate/ColumnToTemplate";
const char kParamToColumnPath[] = "MemberParametersMap/ParamsToColumn/ParamToColumn";
const char kParamTemplateValuePath[] = "FamilyParametersMap/ParamsToTemplate/ParamTemplateValue";
const char kCategoryParameterKey[] = "CategoryParameterRef/@CategoryParameter";
const char16_t kUserParameter[] = u"kUserParameterObject";

// One TemplateParameter element read: the template and parameter it names, when both exist.
struct Tie {
    // The parameter belongs to its template, not to the tie. UpdateTemplateParameters may delete
    // it, so after that call use just the template name and the parameter ID, which are copies.
    XMLNode element;
    std::u16string templateName;
    int parameterId = 0;
    CEncapFamilyTemplateParameter* parameter = nullptr;
};

// Ties of these types give their column a property record at load, and UpdateRavikMapping removes
// and remakes them when the property changes. Both places must agree on the list, or a type read
// at load would leave old ties behind on a change.
bool IsHostPropertyType(const std::u16string& type) {
    return EqualsNoCase(type, u"kPropertyObject") || EqualsNoCase(type, u"kPartDocumentObject") ||
           EqualsNoCase(type, u"kRenderStyleObject");
}

// Of the component definition's sub-objects just Material counts as a property: a tie with any
// other sub-object gives the column no record at load and is not treated as a property tie later.
bool IsMaterialParameter(const std::u16string& type, const std::u16string& subObject) {
    return EqualsNoCase(type, u"kPartComponentDefinitionObject") && EqualsNoCase(subObject, u"Material");
}

// Used in both directions: at load such a sub-object of a part feature makes the column a geometry
// column, and UpdateRavikMapping writes the type kPartFeatureObject for it, so that the next load
// reads it that way.
bool IsFeatureVisibility(const std::u16string& subObject) {
    return EqualsNoCase(subObject, u"Visible") || EqualsNoCase(subObject, u"Suppressed");
}

} // namespace

// ---- Loading --------------------------------------------------------------------------------

CEncapFamilyMapping::CEncapFamilyMapping(const XMLNode& templates, const XMLNode& parameterMap, CEncapFamily* family)
    : m_templatesElement(templates), m_parameterMapElement(parameterMap), m_family(family) {
    ClearData();
    XMLNode element;
    std::u16string name;
    for (bool more = m_templatesElement.FindChildElement("FamilyTemplate", element); more;
         more = element.GetNextSiblingElement("FamilyTemplate", element)) {
        // A template without a name could not be looked up or named by a tie, so it gets no
        // record; its element stays in the document.
        if (!element.GetProperty("Name", name))
            continue;
        m_templates.SetAt(name, std::make_unique<CEncapFamilyTemplate>(element, this));
        // The names are kept in document order beside the map, because the first template has a
        // meaning of its own: GetTemplateFileName answers with its file.
        m_templateNames.push_back(name);
    }
    XMLNodeArray nodes;
    m_parameterMapElement.SelectChildNodes(kColumnToTemplatePath, nodes);
    for (int i = 0; i < nodes.GetSize(); ++i)
        if (nodes[i].GetProperty("TableColumn", name))
            m_columnToTemplate.SetAt(name, std::make_unique<CEncapMemberColToTemplate>(nodes[i], this));
    m_parameterMapElement.SelectChildNodes(kParamToColumnPath, nodes);
    for (int i = 0; i < nodes.GetSize(); ++i) {
        if (!nodes[i].GetProperty("TableColumn", name))
            continue;
        // Several ParamToColumn elements may name one column, one for each category parameter it
        // feeds. The first creates the record and the later ones join it: two elements naming
        // "Len" give one record holding both.
        if (auto* record = m_columnToParam.Find(name))
            (*record)->AddCategoryParam(nodes[i]);
        else
            m_columnToParam.SetAt(name, std::make_unique<CEncapMemberColToParam>(nodes[i], this));
    }
}

CEncapFamilyMapping::CEncapFamilyMapping() = default;

CEncapFamilyMapping::~CEncapFamilyMapping() = default;

// Drops the records and the indexes but leaves the XML alone. The known flags must fall together
// with their maps, or an emptied index would pass for a complete one that found nothing.
void CEncapFamilyMapping::ClearData() {
    m_templates.RemoveAll();
    m_templateNames.clear();
    m_columnToTemplate.RemoveAll();
    m_columnToParam.RemoveAll();
    m_localizedColumns.clear();
    m_visibleStringColumns.clear();
    m_visibleStringColumnsKnown = false;
    m_parameterColumns.clear();
    m_parameterColumnsKnown = false;
    m_categoryColumnsExact.clear();
    m_categoryColumnsNoCase.clear();
    m_categoryColumnsKnown = false;
}

// Null for a mapping without a family, so each caller has to test the result.
CEncapFamilyTable* CEncapFamilyMapping::Table() const {
    return m_family ? m_family->GetEncapFamilyTable() : nullptr;
}

// A starting point inside the document for the tie query of UpdateTemplateParameters: the
// parameter map, or the templates element while the document has no map.
const XMLNode& CEncapFamilyMapping::AnyNode() const {
    return m_parameterMapElement.IsNode() ? m_parameterMapElement : m_templatesElement;
}

// ---- Templates --------------------------------------------------------------------------------

CEncapFamilyTemplate* CEncapFamilyMapping::GetFamilyTemplate(const std::u16string& name) const {
    return partfam::Guarded(nullptr, [&]() -> CEncapFamilyTemplate* {
        const auto* found = m_templates.Find(name);
        return found ? found->get() : nullptr;
    });
}

CEncapFamilyTemplate* CEncapFamilyMapping::AddFamilyTemplate(const std::u16string& name) {
    return partfam::Guarded(nullptr, [&]() -> CEncapFamilyTemplate* {
        // An empty name could not be told from a tie that names no template, so it is refused.
        if (name.empty())
            return nullptr;
        // Adding a known name returns the template already there, so no second FamilyTemplate
        // element with that name appears and its parameters are kept.
        if (CEncapFamilyTemplate* existing = GetFamilyTemplate(name))
            return existing;
        // Without a FamilyTemplates element the template is known here but has nowhere to go.
        const XMLNode element = m_templatesElement.AddNode("FamilyTemplate", nullptr, "Name", name.c_str());
        auto added = std::make_unique<CEncapFamilyTemplate>(element, this);
        // The pointer is taken before the map receives ownership, since the move leaves the local
        // one empty.
        CEncapFamilyTemplate* result = added.get();
        m_templates.SetAt(name, std::move(added));
        // The list has to grow with the map: the loops that create parameters in every template
        // walk these names, and a template left out would get none.
        m_templateNames.push_back(name);
        return result;
    });
}

void CEncapFamilyMapping::GetTemplateFileName(std::u16string& fileName) const {
    partfam::Guarded([&] {
        // Without a template the caller's text stays as it was passed in.
        if (m_templateNames.empty())
            return;
        if (const CEncapFamilyTemplate* first = GetFamilyTemplate(m_templateNames.front()))
            first->GetFileName(fileName);
    });
}

bool CEncapFamilyMapping::AddMissingSections() {
    return partfam::Guarded(false, [&]() -> bool {
        if (!m_family)
            return false;
        XMLNode root;
        if (!m_family->GetFamilyXML().GetNode(root) || !root.IsNode())
            return false;
        XMLNode table;
        root.GetChildNode(u"FamilyTable", table);
        // Each new section goes before the first of the elements that follow it in a family
        // document, or last when it has none of them.
        auto addBefore = [&](const char* name, std::initializer_list<const char16_t*> followers) {
            for (const char16_t* follower : followers) {
                XMLNode next;
                if (root.GetChildNode(follower, next))
                    return next.AddNodeBefore(name);
            }
            return root.AddNode(name);
        };
        // The order of these two steps gives the order of the sections. In a document with just a
        // FamilyTable, FamilyTemplates goes in before it, and then ParameterMap goes in before
        // FamilyTable too, which puts it between the two. A section that exists is left alone, so
        // a second call adds nothing.
        if (!m_templatesElement.IsNode())
            m_templatesElement = addBefore("FamilyTemplates", {u"ParameterMap", u"FamilyTable"});
        if (!m_parameterMapElement.IsNode())
            m_parameterMapElement = addBefore("ParameterMap", {u"FamilyTable"});
        return m_templatesElement.IsNode() && m_parameterMapElement.IsNode();
    });
}

bool CEncapFamilyMapping::MapColumnToParameter(CEncapFamilyColumn* column, const std::u16string& templateName,
                                               int parameterId) {
    return partfam::Guarded(false, [&]() -> bool {
        if (!column)
            return false;
        const CEncapFamilyTemplate* owner = GetFamilyTemplate(templateName);
        // The template needs an element of its own, not just a record: one added while there was
        // no FamilyTemplates section lives in memory alone, and a tie written to the document
        // would name a template that the document lacks.
        if (!owner || !owner->GetParameter(parameterId) || !owner->GetXMLNode().IsNode())
            return false;
        CEncapMemberColToTemplate* record = ColumnToTemplateFor(column);
        if (!record)
            return false;
        std::u16string name;
        owner->GetName(name); // the template's own spelling, which the ties' exact queries compare
        record->AddMapping(name, parameterId);
        // The column is classified anew so that its flags match the new tie at once and not just
        // after the next load. This adds flags and never clears one, which suits a call that only
        // adds a tie.
        InitializeColumnData(column);
        return true;
    });
}

// ---- Records ----------------------------------------------------------------------------------

CEncapMemberColToTemplate* CEncapFamilyMapping::GetColumnToTemplate(const std::u16string& columnId) const {
    return partfam::Guarded(nullptr, [&]() -> CEncapMemberColToTemplate* {
        const auto* found = m_columnToTemplate.Find(columnId);
        return found ? found->get() : nullptr;
    });
}

CEncapMemberColToParam* CEncapFamilyMapping::GetColumnToParam(const std::u16string& columnId) const {
    return partfam::Guarded(nullptr, [&]() -> CEncapMemberColToParam* {
        const auto* found = m_columnToParam.Find(columnId);
        return found ? found->get() : nullptr;
    });
}

// Finds or creates the record of a column. Element and record are created as a pair, and the
// record is stored only once its element exists; on null no record was added, so callers must stop
// there.
CEncapMemberColToTemplate* CEncapFamilyMapping::ColumnToTemplateFor(CEncapFamilyColumn* column) {
    if (CEncapMemberColToTemplate* existing = GetColumnToTemplate(column->ColumnID()))
        return existing;
    // A family whose map has no ColumnsToTemplate yet gets one: the ties need somewhere to live.
    XMLNode holder;
    // The path is tried first because the usual family has it; otherwise both levels are created
    // as needed, which leaves an existing MemberParametersMap and its other sections in place.
    if (!m_parameterMapElement.GetChildNode(kColumnsToTemplatePath, holder))
        holder = m_parameterMapElement.GetOrAddNode("MemberParametersMap").GetOrAddNode("ColumnsToTemplate");
    const XMLNode element = holder.AddNode("ColumnToTemplate", nullptr, "TableColumn", column->ColumnID().c_str());
    if (!element.IsNode())
        return nullptr;
    auto record = std::make_unique<CEncapMemberColToTemplate>(element, this);
    CEncapMemberColToTemplate* result = record.get();
    m_columnToTemplate.SetAt(column->ColumnID(), std::move(record));
    return result;
}

// The ties of a record whose template and parameter both exist, in document order.
static std::vector<Tie> LiveTies(const CEncapFamilyMapping& mapping, const CEncapMemberColToTemplate& record) {
    // The result is a list of its own, so callers may delete mappings while they walk it. Ties
    // whose template or parameter is gone are left out here and reported by GetBrokenTies.
    std::vector<Tie> live;
    XMLNodeArray elements;
    record.GetTies(elements);
    for (int i = 0; i < elements.GetSize(); ++i) {
        Tie tie;
        tie.element = elements[i];
        if (!tie.element.GetProperty("TemplateName", tie.templateName) ||
            !tie.element.GetProperty("ParameterId", tie.parameterId))
            continue;
        const CEncapFamilyTemplate* owner = mapping.GetFamilyTemplate(tie.templateName);
        tie.parameter = owner ? owner->GetParameter(tie.parameterId) : nullptr;
        if (tie.parameter)
            live.push_back(std::move(tie));
    }
    return live;
}

// ---- Classification at load -------------------------------------------------------------------

void CEncapFamilyMapping::InitializeColumnData(CEncapFamilyColumn* column) {
    if (!column)
        return;
    const CEncapMemberColToTemplate* record = GetColumnToTemplate(column->ColumnID());
    if (!record)
        return;
    std::u16string type, subObject, key;
    for (const Tie& tie : LiveTies(*this, *record)) {
        tie.parameter->GetObjectType(type);
        tie.parameter->GetSubObjectId(subObject);
        if (EqualsNoCase(type, kUserParameter)) {
            column->SetIsGeometryColumn(true);
        } else if (IsHostPropertyType(type)) {
            tie.parameter->GetObjectReferenceKey(key);
            // The column takes ownership of the new record, as in every call of SetColRavikData
            // here.
            column->SetColRavikData(
                new CEncapFamilyColRavikData(key, subObject, CEncapFamilyColRavikData::StringToColPropObjType(type)));
        } else if (EqualsNoCase(type, u"kPartComponentDefinitionObject")) {
            if (IsMaterialParameter(type, subObject))
                column->SetColRavikData(new CEncapFamilyColRavikData(
                    u"", subObject, CEncapFamilyColRavikData::kPartComponentDefinitionObject));
        } else if (EqualsNoCase(type, u"kPartFeatureObject")) {
            if (IsFeatureVisibility(subObject))
                column->SetIsGeometryColumn(true);
        } else if (!EqualsNoCase(type, u"kModelParameterObject")) {
            // The rest, including an unknown type, marks a property column. Model parameters are
            // excluded by the test above, and component or feature ties with other sub-objects
            // were already caught by their own branches, so none of those marks anything.
            column->SetIsPropertyColumn(true);
        }
    }
}

// ---- Changing what a column feeds ---------------------------------------------------------------

void CEncapFamilyMapping::UpdateColumnMapping(CEncapFamilyColumn* column, const std::u16string& objectRefKey,
                                              const std::u16string& subObjectId, ColPropertyObjectType type) {
    partfam::Guarded([&] {
        if (!column)
            return;
        // Read before the first change, because the steps below can alter the very state this asks
        // about.
        const bool refreshedBefore = column->ChangeInColumnCausesRefresh();
        // The property has to be set first: UpdateRavikMapping below reads it back from the column
        // to decide which ties to make. GetColRavikData may give null, and then the column is
        // handed no property and the ties of its old one go.
        column->SetColRavikData(GetColRavikData(objectRefKey, subObjectId, type).release());
        UpdateColumnGeometry(column);
        UpdateRavikMapping(column);
        UpdateThreadFeatureColumn(column);
        std::u16string category;
        if (GetColumnCategory(column->ColumnID(), category))
            column->UpdateColumnType(category);
        // Either state is enough. A column that stops feeding the model changes the members just
        // as one that starts does, so testing only the new state would leave members with an old
        // revision.
        if (refreshedBefore || column->ChangeInColumnCausesRefresh())
            if (CEncapFamilyTable* table = Table())
                table->BumpAllMemberRevisions(nullptr);
    });
}

std::unique_ptr<CEncapFamilyColRavikData> CEncapFamilyMapping::GetColRavikData(const std::u16string& objectRefKey,
                                                                               const std::u16string& subObjectId,
                                                                               ColPropertyObjectType type) const {
    return partfam::Guarded(nullptr, [&]() -> std::unique_ptr<CEncapFamilyColRavikData> {
        // One of the two names is enough: the material is addressed by an empty key and the
        // sub-object "Material". With both empty there is no property to name, and one that a
        // column already feeds is not given out again.
        if ((objectRefKey.empty() && subObjectId.empty()) || IsPropertyAlreadyUsed(objectRefKey, subObjectId))
            return nullptr;
        return std::make_unique<CEncapFamilyColRavikData>(objectRefKey, subObjectId, type);
    });
}

bool CEncapFamilyMapping::IsPropertyAlreadyUsed(const std::u16string& objectRefKey,
                                                const std::u16string& subObjectId) const {
    return partfam::Guarded(false, [&]() -> bool {
        // Only the letters A to Z fold, as the stored keys were always compared.
        auto asciiLower = [](std::u16string text) {
            for (char16_t& c : text)
                if (c >= u'A' && c <= u'Z')
                    c = static_cast<char16_t>(c - u'A' + u'a');
            return text;
        };
        XMLNode parameter;
        // XPath 1.0 has no lower-case function, so translate folds the stored attributes, over the
        // same 26 letters as asciiLower folds the arguments; the two must stay alike or equal keys
        // would stop matching. The texts go in as variables, so a quote inside a key cannot break
        // the expression.
        if (!m_templatesElement.GetChildNode(
                "FamilyTemplate/GeneralizedParameter[translate(@ObjectReferenceKey, $upper, $lower) = $key and "
                "translate(@SubObjectId, $upper, $lower) = $sub]",
                parameter,
                {{"upper", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
                 {"lower", u"abcdefghijklmnopqrstuvwxyz"},
                 {"key", asciiLower(objectRefKey)},
                 {"sub", asciiLower(subObjectId)}}))
            return false;
        // A parameter that merely exists does not count as used; some column must have a tie to
        // it. A tie names its parameter by template name and ID together, so both are read from
        // the element found, whose parent is the FamilyTemplate.
        int id = 0;
        parameter.GetProperty("Id", id);
        std::u16string templateName;
        parameter.GetParentNode().GetProperty("Name", templateName);
        XMLNode tie;
        return TieQuery(templateName, id).First(parameter, partfam::mapping::kColumnTies, tie);
    });
}

// Brings the user parameters in line with the column's geometry flag. A column that lost the flag
// but still has a user parameter gives up its ties; one that has the flag without such a parameter
// gets one in each template; in the two remaining cases the state already fits and nothing
// changes.
void CEncapFamilyMapping::UpdateColumnGeometry(CEncapFamilyColumn* column) {
    if (!column)
        return;
    // A family without templates gets a first one here, since a parameter can only be created
    // inside a template.
    if (m_templates.IsEmpty())
        AddFamilyTemplate(u"Template1");
    CEncapMemberColToTemplate* record = GetColumnToTemplate(column->ColumnID());
    std::vector<Tie> ties;
    bool hasUserParameter = false;
    if (record) {
        ties = LiveTies(*this, *record);
        std::u16string type;
        for (const Tie& tie : ties) {
            tie.parameter->GetObjectType(type);
            if (EqualsNoCase(type, kUserParameter)) {
                hasUserParameter = true;
                break;
            }
        }
    }
    if (!column->IsGeometryColumn() && hasUserParameter) {
        // The parameters are settled before the ties go, because UpdateTemplateParameters counts
        // the ties still in the document, this column's among them. Done the other way round, a
        // parameter shared with one other column would show a count of 1 and be deleted while that
        // column still feeds it.
        for (const Tie& tie : ties)
            UpdateTemplateParameters(tie.templateName, tie.parameterId);
        // This drops every tie of the column, not just those to user parameters, which is why the
        // loop above settles the parameters of all live ties.
        record->DeleteAllMapping();
        return;
    }
    if (!column->IsGeometryColumn() || hasUserParameter)
        return;
    record = ColumnToTemplateFor(column);
    if (!record)
        return;
    // The loop walks a copy, so it does not depend on the member list staying unchanged while
    // templates are edited.
    const std::vector<std::u16string> names = m_templateNames;
    for (const std::u16string& name : names) {
        CEncapFamilyTemplate* owner = GetFamilyTemplate(name);
        if (!owner)
            continue;
        // The user parameter is keyed by the column ID and has no sub-object.
        CEncapFamilyTemplateParameter* parameter = owner->AddParameter(column->ColumnID(), u"");
        // A failure ends the work for the remaining templates too; those handled before it keep
        // their new parameter and tie.
        if (!parameter)
            return;
        parameter->SetValueType(DataTypes::DataTypeNum2Str(column->GetDataType()));
        parameter->SetUnitType(column->UnitType());
        parameter->SetObjectType(kUserParameter);
        record->AddMapping(name, parameter->GetId());
    }
}

// Replaces the ties to host properties. The old ones go first whatever the new property is, then a
// column that has a property gets a parameter and a tie in each template. Ties to user parameters
// are left to UpdateColumnGeometry, which runs before this.
void CEncapFamilyMapping::UpdateRavikMapping(CEncapFamilyColumn* column) {
    if (!column)
        return;
    if (m_templates.IsEmpty())
        AddFamilyTemplate(u"Template1");
    CEncapMemberColToTemplate* record = GetColumnToTemplate(column->ColumnID());
    bool removedPropertyTie = false;
    std::vector<int> userParameters;
    if (record) {
        std::u16string type, subObject;
        for (const Tie& tie : LiveTies(*this, *record)) {
            tie.parameter->GetObjectType(type);
            tie.parameter->GetSubObjectId(subObject);
            if (IsHostPropertyType(type) || IsMaterialParameter(type, subObject)) {
                // The parameter is settled before the tie is deleted, as the count in
                // UpdateTemplateParameters includes this tie.
                UpdateTemplateParameters(tie.templateName, tie.parameterId);
                record->DeleteMapping(tie.templateName, tie.parameterId);
                removedPropertyTie = true;
            } else if (EqualsNoCase(type, kUserParameter)) {
                // Remembered so that the second pass below spares them.
                userParameters.push_back(tie.parameterId);
            }
        }
    }
    if (!column->IsDuloPropertyColumn()) {
        // A column that just lost its property gives up its other ties as well, save those to user
        // parameters. With ties to 3 (a property), 5 (a user parameter) and 7 (a model parameter),
        // the first pass removes 3, this one removes 7, and 5 stays. Had there been no property
        // tie, 7 would stay too.
        if (record && removedPropertyTie)
            for (const Tie& tie : LiveTies(*this, *record)) {
                if (std::find(userParameters.begin(), userParameters.end(), tie.parameterId) != userParameters.end())
                    continue;
                UpdateTemplateParameters(tie.templateName, tie.parameterId);
                record->DeleteMapping(tie.templateName, tie.parameterId);
            }
        return;
    }
    const CEncapFamilyColRavikData* property = column->ColRavikData();
    if (!property)
        return;
    record = ColumnToTemplateFor(column);
    if (!record)
        return;
    // Copies, so that the loop does not lean on the record the column owns.
    const std::u16string key = property->ObjectRefKey(), subObject = property->SubObjectId();
    const std::u16string typeText = property->PropObjTypeStr();
    const std::vector<std::u16string> names = m_templateNames;
    for (const std::u16string& name : names) {
        CEncapFamilyTemplate* owner = GetFamilyTemplate(name);
        if (!owner)
            continue;
        CEncapFamilyTemplateParameter* parameter = owner->AddParameter(key, subObject);
        if (!parameter)
            return;
        record->AddMapping(name, parameter->GetId());
        // A document property is written as a string with the unit "ul" whatever the column holds;
        // the other kinds take the column's own data type and unit.
        if (EqualsNoCase(typeText, u"kPropertyObject")) {
            parameter->SetValueType(u"string");
            parameter->SetUnitType(u"ul");
        } else {
            parameter->SetValueType(DataTypes::DataTypeNum2Str(column->GetDataType()));
            parameter->SetUnitType(column->UnitType());
        }
        // Visible and Suppressed are stored as feature settings even when the property came with
        // another type, which makes InitializeColumnData read the column as geometry at the next
        // load.
        parameter->SetObjectType(IsFeatureVisibility(subObject) ? u"kPartFeatureObject" : typeText);
    }
}

// Thread features feed nothing the library keeps.
void CEncapFamilyMapping::UpdateThreadFeatureColumn(CEncapFamilyColumn*) {}

// Settles a parameter that is about to lose one tie. Call it while that tie is still in the
// document: a count of 1 then means that the departing tie is the last, and the parameter is
// deleted. With 2 or more, something else still feeds it, so it stays but is reset to a string
// with the unit "ul". An unknown template or parameter is left alone.
void CEncapFamilyMapping::UpdateTemplateParameters(const std::u16string& templateName, int parameterId) {
    XMLNodeArray ties;
    TieQuery(templateName, parameterId).All(AnyNode(), partfam::mapping::kAnywhere, ties);
    CEncapFamilyTemplate* owner = GetFamilyTemplate(templateName);
    CEncapFamilyTemplateParameter* parameter = owner ? owner->GetParameter(parameterId) : nullptr;
    if (!parameter)
        return;
    if (ties.GetSize() < 2) {
        owner->DeleteParameter(parameterId);
        return;
    }
    parameter->SetUnitType(u"ul");
    parameter->SetValueType(DataTypes::DataTypeNum2Str(DataTypes::String));
}

// ---- Category parameters ----------------------------------------------------------------------

bool CEncapFamilyMapping::AddParamToColumnMapping(CEncapFamilyColumn* column, const std::u16string& category,
                                                  const std::u16string& categoryParameter) {
    return partfam::Guarded(false, [&]() -> bool {
        if (!column)
            return false;
        CEncapMemberColToParam* record = GetColumnToParam(column->ColumnID());
        // A column already mapped to the parameter counts as success, which keeps repeated calls
        // from adding elements. The category itself is not compared.
        if (record && record->IsMappedForCatParam(categoryParameter))
            return true;
        // Each category parameter gets a ParamToColumn element of its own, even when the column
        // has one already; the constructor gathers such elements into one record again.
        XMLNode element = m_parameterMapElement.GetOrAddNode("MemberParametersMap")
                              .GetOrAddNode("ParamsToColumn")
                              .AddNode("ParamToColumn", nullptr, "TableColumn", column->ColumnID().c_str());
        XMLNode reference = element.AddNode("CategoryParameterRef", nullptr, "Category", category.c_str());
        // The record is changed only after the reference is complete, so a failure here leaves the
        // map as it was.
        if (!reference.IsNode() || !reference.SetProperty("CategoryParameter", categoryParameter))
            return false;
        if (record)
            record->AddCategoryParam(element);
        else
            m_columnToParam.SetAt(column->ColumnID(), std::make_unique<CEncapMemberColToParam>(element, this));
        return true;
    });
}

bool CEncapFamilyMapping::GetColumnCategory(const std::u16string& columnId, std::u16string& categoryParameter) const {
    return partfam::Guarded(false, [&]() -> bool {
        const CEncapMemberColToParam* record = GetColumnToParam(columnId);
        if (!record)
            return false;
        // The record is found ignoring case; the answer is for elements naming the column exactly.
        const XMLNodeArray& elements = record->GetElements();
        std::u16string column;
        XMLNode reference;
        for (int i = 0; i < elements.GetSize(); ++i) {
            if (!elements[i].GetProperty("TableColumn", column) || column != columnId ||
                !elements[i].FindChildElement("CategoryParameterRef", reference))
                continue;
            // The first element that fits decides, so a column feeding several category parameters
            // reports the first in the record's order. True means that a reference exists, even if
            // it carries no CategoryParameter.
            reference.GetProperty("CategoryParameter", categoryParameter);
            return true;
        }
        return false;
    });
}

bool CEncapFamilyMapping::GetCategoryParamColumn(const std::u16string& categoryParameter,
                                                 std::u16string& columnId) const {
    // With a family, the document's revision tells whether the index still holds. Without one
    // there is nothing to compare, so the two queries further down run on each call.
    if (m_family) {
        const uint64_t revision = m_family->GetFamilyXML().GetRevision();
        if (!m_categoryColumnsKnown || revision != m_categoryColumnsRevision)
            IndexCategoryColumns(revision);
        auto found = m_categoryColumnsExact.find(categoryParameter);
        // An exact match wins over document order: if one column is mapped to "DIAMETER" and a
        // later one to "Diameter", asking for "Diameter" gives the later one. The folded index is
        // consulted only when no spelling matches exactly.
        if (found == m_categoryColumnsExact.end()) {
            found = m_categoryColumnsNoCase.find(ToUpper(categoryParameter));
            if (found == m_categoryColumnsNoCase.end())
                return false;
        }
        columnId = found->second;
        return true;
    }
    XMLNode element;
    if (!FindByKey(m_parameterMapElement, kParamToColumnPath, kCategoryParameterKey, categoryParameter, KeyMatch::Exact,
                   element) &&
        !FindByKey(m_parameterMapElement, kParamToColumnPath, kCategoryParameterKey, categoryParameter,
                   KeyMatch::IgnoreCase, element))
        return false;
    // Read into a fresh text, so an element without TableColumn yields an empty ID and not
    // whatever the caller had in columnId.
    std::u16string found;
    element.GetProperty("TableColumn", found);
    columnId = found;
    return true;
}

void CEncapFamilyMapping::IndexCategoryColumns(uint64_t revision) const {
    // The answers of the two queries above for every parameter, from one walk: the first holder
    // with a reference naming the parameter exactly, else the first whose first reference names
    // it without regard to case (what the case-blind comparison of a node set reads).
    m_categoryColumnsExact.clear();
    m_categoryColumnsNoCase.clear();
    XMLNodeArray holders;
    m_parameterMapElement.SelectChildNodes(kParamToColumnPath, holders);
    XMLNode reference;
    std::u16string column, parameter;
    for (int i = 0; i < holders.GetSize(); ++i) {
        // Cleared for each holder, so one without TableColumn is indexed with an empty column and
        // not with the one before it.
        column.clear();
        holders[i].GetProperty("TableColumn", column);
        bool first = true;
        for (bool more = holders[i].FindChildElement("CategoryParameterRef", reference); more;
             more = reference.GetNextSiblingElement("CategoryParameterRef", reference)) {
            if (!reference.GetProperty("CategoryParameter", parameter))
                continue;
            // emplace keeps an entry that is already there, which is how the first holder wins.
            // Say column A refers to "Len" and "Dia", and a later column B to "DIA". The exact
            // index gets Len and Dia for A and DIA for B; the folded one gets LEN for A and DIA
            // for B, since A's second reference is not entered there. Asking for "dia" therefore
            // gives B.
            m_categoryColumnsExact.emplace(parameter, column);
            if (first)
                m_categoryColumnsNoCase.emplace(ToUpper(parameter), column);
            first = false;
        }
        if (first) // no reference: the comparison reads an empty text
            m_categoryColumnsNoCase.emplace(std::u16string(), column);
    }
    // Revision and flag are set last, so a walk that is cut short does not pass for a complete
    // index of this revision.
    m_categoryColumnsRevision = revision;
    m_categoryColumnsKnown = true;
}

bool CEncapFamilyMapping::RemoveParamToColumnMapping(const std::u16string& categoryParameter) {
    std::u16string columnId;
    if (!GetCategoryParamColumn(categoryParameter, columnId))
        return false;
    // The column found may have no record in the map; the call still succeeds, since a column was
    // found for the parameter.
    if (CEncapMemberColToParam* record = GetColumnToParam(columnId)) {
        record->RemoveCategoryParam(categoryParameter);
        // An emptied record must not stay. IsFamilyColumnLocalized takes the presence of a record
        // to mean that category parameters decide, and with none left it would answer false
        // without looking at the column's own type.
        if (record->ParamCount() == 0)
            m_columnToParam.RemoveKey(columnId);
    }
    return true;
}

// Removes each constant mapped to the parameter. Constants spelled exactly like the name are taken
// first, and only when there are none are those differing in case. It returns true even when
// nothing matched, so the result does not tell whether a constant existed.
bool CEncapFamilyMapping::RemoveParamToConstantMapping(const std::u16string& categoryParameter) {
    XMLNodeArray nodes;
    if (!SelectByKey(m_parameterMapElement, kParamTemplateValuePath, kCategoryParameterKey, categoryParameter,
                     KeyMatch::Exact, nodes))
        SelectByKey(m_parameterMapElement, kParamTemplateValuePath, kCategoryParameterKey, categoryParameter,
                    KeyMatch::IgnoreCase, nodes);
    for (int i = 0; i < nodes.GetSize(); ++i)
        nodes[i].RemoveThisNode(true);
    return true;
}

// Forgets all that a column feeds: its template ties first, then its category references. Either
// part may be missing.
void CEncapFamilyMapping::RemoveColumnMapping(const std::u16string& columnId) {
    if (CEncapMemberColToTemplate* record = GetColumnToTemplate(columnId)) {
        XMLNodeArray ties;
        record->GetTies(ties);
        int parameterId = 0;
        std::u16string templateName;
        // All ties are visited here, not just the live ones, and a dead one is harmless because
        // UpdateTemplateParameters does nothing without a parameter. The loop has to come before
        // the element is removed, or the ties would no longer be counted.
        for (int i = 0; i < ties.GetSize(); ++i)
            if (ties[i].GetProperty("TemplateName", templateName) && ties[i].GetProperty("ParameterId", parameterId))
                UpdateTemplateParameters(templateName, parameterId);
        // The record removes its own elements, so it must do this before RemoveKey takes it out of
        // the map that owns it.
        record->RemoveNodeFromXML();
        m_columnToTemplate.RemoveKey(columnId);
    }
    if (CEncapMemberColToParam* record = GetColumnToParam(columnId)) {
        record->RemoveNodesFromXML();
        m_columnToParam.RemoveKey(columnId);
    }
}

// ---- Localization ---------------------------------------------------------------------------

bool CEncapFamilyMapping::IsFamilyColumnLocalized(const std::u16string& columnId) const {
    return partfam::Guarded(false, [&]() -> bool {
        if (!m_family)
            return false;
        XMLParser& document = m_family->GetFamilyXML();
        // An edit anywhere in the document may change an answer, so a new revision empties both
        // the answers and the index of visible string columns they draw on.
        if (document.GetRevision() != m_localizedRevision) {
            m_localizedColumns.clear();
            m_visibleStringColumns.clear();
            m_visibleStringColumnsKnown = false;
            m_localizedRevision = document.GetRevision();
        }
        const auto cached = m_localizedColumns.find(columnId);
        if (cached != m_localizedColumns.end())
            return cached->second;
        bool localized = false;
        // A column that feeds category parameters is localized as soon as one of them is; its own
        // type is not asked. Only a column without such a record is judged by being a visible
        // string column.
        if (const CEncapMemberColToParam* record = GetColumnToParam(columnId)) {
            std::vector<std::u16string> parameters;
            record->GetCategoryParams(parameters);
            for (const std::u16string& parameter : parameters)
                if ((localized = m_family->IsCatParamLocalized(parameter)))
                    break;
        } else {
            if (!m_visibleStringColumnsKnown)
                IndexVisibleStringColumns(document);
            const auto visible = m_visibleStringColumns.find(columnId);
            // A column missing from the index is hidden or does not say that it is visible, and
            // counts as not localized.
            localized = visible != m_visibleStringColumns.end() && visible->second;
        }
        // The answer false is kept as well, so columns that are not localized are not worked out
        // again at this revision.
        m_localizedColumns.emplace(columnId, localized);
        return localized;
    });
}

void CEncapFamilyMapping::IndexVisibleStringColumns(XMLParser& document) const {
    // One walk in document order answers for every column what asking for the first column with
    // the ID and Hidden reading literally "false" would: asking per column made a load quadratic
    // in the number of columns.
    XMLNode root, table, columns, column;
    document.GetNode(root);
    std::u16string id, hidden, type;
    for (bool t = root.FindChildElement("FamilyTable", table); t; t = table.GetNextSiblingElement("FamilyTable", table))
        for (bool l = table.FindChildElement("Columns", columns); l;
             l = columns.GetNextSiblingElement("Columns", columns))
            for (bool c = columns.FindChildElement("Column", column); c;
                 c = column.GetNextSiblingElement("Column", column)) {
                // The comparison is literal: "False", "0" or a missing attribute does not make a
                // column visible. A skipped column leaves room for a later one with the same ID,
                // while emplace below keeps the first that passes.
                if (!column.GetProperty("ColumnId", id) || !column.GetProperty("Hidden", hidden) || hidden != u"false")
                    continue;
                // The text is shared by all turns of the loop; without clearing it, a column that
                // has no ValueType could take over the type of the one before.
                type.clear();
                column.GetProperty("ValueType", type);
                m_visibleStringColumns.emplace(id, EqualsNoCase(type, u"string"));
            }
    m_visibleStringColumnsKnown = true;
}

// ---- What the tool and hosts ask ----------------------------------------------------------------

std::u16string CEncapFamilyMapping::TieKey(const std::u16string& templateName, const std::u16string& parameterId) {
    // The null character cannot occur in XML text, so it separates the parts without doubt.
    // Without it, template "T1" with parameter 2 and template "T" with parameter 12 would both
    // give "T12".
    std::u16string key = templateName;
    key += u'\0';
    key += parameterId;
    return key;
}

void CEncapFamilyMapping::IndexParameterColumns(uint64_t revision) const {
    // Hosts and the tool ask for every parameter of a template in turn; one query each over all
    // the ties made that quadratic in the number of columns. One walk gives every parameter's
    // columns, in document order, each holder once per tie it holds.
    m_parameterColumns.clear();
    XMLNodeArray holders, ties;
    m_parameterMapElement.SelectChildNodes(kColumnToTemplatePath, holders);
    std::u16string column, templateName, parameterId;
    std::vector<std::u16string> keys;
    for (int i = 0; i < holders.GetSize(); ++i) {
        if (!holders[i].GetProperty("TableColumn", column))
            continue;
        holders[i].SelectChildNodes("TemplatesParameter/TemplateParameter", ties);
        // The keys are gathered per holder, so a holder with two ties to the same parameter lists
        // its column once for it. Two holders naming the same column still list it twice.
        keys.clear();
        for (int t = 0; t < ties.GetSize(); ++t) {
            // The ID is kept as text here, and GetParameterColumns looks it up as IdText writes
            // the number, so both must spell an ID alike.
            if (!ties[t].GetProperty("TemplateName", templateName) || !ties[t].GetProperty("ParameterId", parameterId))
                continue;
            std::u16string key = TieKey(templateName, parameterId);
            if (std::find(keys.begin(), keys.end(), key) == keys.end())
                keys.push_back(std::move(key));
        }
        for (const std::u16string& key : keys)
            m_parameterColumns[key].push_back(column);
    }
    m_parameterColumnsRevision = revision;
    m_parameterColumnsKnown = true;
}

bool CEncapFamilyMapping::GetParameterColumns(const std::u16string& templateName, int parameterId,
                                              std::vector<std::u16string>& columnIds) const {
    return partfam::Guarded(false, [&]() -> bool {
        columnIds.clear();
        const uint64_t revision = m_family ? m_family->GetFamilyXML().GetRevision() : 0;
        // Without a family there is no revision to watch, so the index is built anew for each
        // question.
        if (!m_family || !m_parameterColumnsKnown || revision != m_parameterColumnsRevision)
            IndexParameterColumns(revision);
        const auto found = m_parameterColumns.find(TieKey(templateName, partfam::mapping::IdText(parameterId)));
        if (found != m_parameterColumns.end())
            columnIds = found->second;
        // False means that no column feeds the parameter; columnIds is then empty, whatever it
        // held before the call.
        return !columnIds.empty();
    });
}

bool CEncapFamilyMapping::GetBrokenTies(std::vector<BrokenTie>& ties) const {
    return partfam::Guarded(false, [&]() -> bool {
        ties.clear();
        const CEncapFamilyTable* table = Table();
        // Checks the ties below one holder, be it a column or a constant. The template is tested
        // first, because a parameter can only be sought in a template that exists; a sound tie
        // moves on without an entry.
        auto templateTies = [&](const XMLNode& holder, const std::u16string& source, bool fromConstant) {
            XMLNodeArray elements;
            holder.SelectChildNodes("TemplatesParameter/TemplateParameter", elements);
            for (int i = 0; i < elements.GetSize(); ++i) {
                BrokenTie tie;
                tie.source = source;
                tie.fromConstant = fromConstant;
                elements[i].GetProperty("TemplateName", tie.templateName);
                elements[i].GetProperty("ParameterId", tie.parameterId);
                // The ID is read a second time, as a number. One that is absent or does not read
                // as a number is reported as a missing parameter.
                int id = 0;
                const CEncapFamilyTemplate* owner = GetFamilyTemplate(tie.templateName);
                if (!owner)
                    tie.problem = BrokenTie::MissingTemplate;
                else if (!elements[i].GetProperty("ParameterId", id) || !owner->GetParameter(id))
                    tie.problem = BrokenTie::MissingParameter;
                else
                    continue;
                ties.push_back(tie);
            }
        };
        // Without a table no column can be called missing; the ties are still checked against the
        // templates.
        auto missingColumn = [&](const std::u16string& column) { return table && !table->GetFamilyColumnByID(column); };

        XMLNodeArray nodes;
        std::u16string name;
        m_parameterMapElement.SelectChildNodes(kColumnToTemplatePath, nodes);
        for (int i = 0; i < nodes.GetSize(); ++i) {
            // A holder that names no column is passed over together with its ties.
            if (!nodes[i].GetProperty("TableColumn", name))
                continue;
            if (missingColumn(name)) {
                BrokenTie tie;
                tie.source = name;
                ties.push_back(tie);
            }
            // The ties are checked even when the column is missing, so one holder can add several
            // entries: a missing column with two dead ties among three gives three.
            templateTies(nodes[i], name, false);
        }
        // Category references have no template ties, so only their column is checked here.
        m_parameterMapElement.SelectChildNodes(kParamToColumnPath, nodes);
        for (int i = 0; i < nodes.GetSize(); ++i) {
            if (nodes[i].GetProperty("TableColumn", name) && missingColumn(name)) {
                BrokenTie tie;
                tie.source = name;
                ties.push_back(tie);
            }
        }
        m_parameterMapElement.SelectChildNodes(kParamTemplateValuePath, nodes);
        XMLNode reference;
        for (int i = 0; i < nodes.GetSize(); ++i) {
            // Cleared for each constant, so one without a category reference is reported with an
            // empty source and not under the name of the one before.
            name.clear();
            if (nodes[i].FindChildElement("CategoryParameterRef", reference))
                reference.GetProperty("CategoryParameter", name);
            templateTies(nodes[i], name, true);
        }
        return !ties.empty();
    });
}
