/*
 * These tests load small part-family documents from XML text and check how table columns are tied
 * to template parameters and to category parameters. Loading gives the family, from which a test
 * takes its mapping and its table; edits then go through the mapping, a template or a column.
 * Results are read twice where possible, once from the objects and once by an XPath query over the
 * document, because an edit has to reach both. Several tests share one large document through a
 * fixture, while the tests of UpdateColumnMapping use smaller ones that hold just the ties they
 * change.
 */
#include <gtest/gtest.h>

#include "mapping/MappingFixtures.h"

namespace {

using namespace partfam::test;
using Ravik = CEncapFamilyColRavikData;

const char16_t kFileNameParam[] = u"8b46a4cc-9585-4fed-90c3-899f57e09a73";

// Every kind of parameter a column may be tied to, a tie to a missing template, one to a
// missing parameter and one from a column the table does not have.
const char16_t kMapped[] = uR"(<Family InternalName="m">
  <Categories><Category InternalName="cat" Hidden="false">
    <CategoryParameter InternalName="p-loc" ValueLocalized="TRUE"/>
    <CategoryParameter InternalName="p-plain" ValueLocalized="false"/>
    <CategoryParameter InternalName="8b46a4cc-9585-4fed-90c3-899f57e09a73" ValueLocalized="false"/>
  </Category></Categories>
  <FamilyTemplates>
    <FamilyTemplate Name="Main" FileName="main.tpl">
      <GeneralizedParameter Id="3" ObjectType="kUserParameterObject" ObjectReferenceKey="D" SubObjectId=""/>
      <GeneralizedParameter Id="7" ObjectType="kPropertyObject" ObjectReferenceKey="PartNumber" SubObjectId="">
        <GeneralizedParameter Id="12" ObjectType="KPARTFEATUREOBJECT" ObjectReferenceKey="Hole" SubObjectId="visible"/>
      </GeneralizedParameter>
      <GeneralizedParameter Id="8" ObjectType="kPartComponentDefinitionObject" ObjectReferenceKey="" SubObjectId="Material"/>
      <GeneralizedParameter Id="9" ObjectType="kModelParameterObject" ObjectReferenceKey="m"/>
      <GeneralizedParameter Id="10" ObjectType="" ObjectReferenceKey="e"/>
      <GeneralizedParameter Id="11" ObjectType="kPartComponentDefinitionObject" SubObjectId="Color"/>
      <GeneralizedParameter Id="eleven" ObjectType="kUserParameterObject"/>
    </FamilyTemplate>
    <FamilyTemplate FileName="nameless.tpl"/>
    <FamilyTemplate Name="Second" FileName="second.tpl">
      <GeneralizedParameter Id="1" ObjectType="kUserParameterObject" ObjectReferenceKey="D" SubObjectId=""/>
    </FamilyTemplate>
  </FamilyTemplates>
  <ParameterMap>
    <MemberParametersMap>
      <ColumnsToTemplate>
        <ColumnToTemplate TableColumn="D"><TemplatesParameter>
          <TemplateParameter TemplateName="Main" ParameterId="3"/><TemplateParameter TemplateName="Second" ParameterId="1"/>
        </TemplatesParameter></ColumnToTemplate>
        <ColumnToTemplate TableColumn="PN"><TemplatesParameter><TemplateParameter TemplateName="Main" ParameterId="7"/></TemplatesParameter></ColumnToTemplate>
        <ColumnToTemplate TableColumn="VIS"><TemplatesParameter><TemplateParameter TemplateName="main" ParameterId="12"/></TemplatesParameter></ColumnToTemplate>
        <ColumnToTemplate TableColumn="MAT"><TemplatesParameter><TemplateParameter TemplateName="Main" ParameterId="8"/></TemplatesParameter></ColumnToTemplate>
        <ColumnToTemplate TableColumn="MODEL"><TemplatesParameter><TemplateParameter TemplateName="Main" ParameterId="9"/></TemplatesParameter></ColumnToTemplate>
        <ColumnToTemplate TableColumn="EMPTY"><TemplatesParameter><TemplateParameter TemplateName="Main" ParameterId="10"/></TemplatesParameter></ColumnToTemplate>
        <ColumnToTemplate TableColumn="COLOR"><TemplatesParameter><TemplateParameter TemplateName="Main" ParameterId="11"/></TemplatesParameter></ColumnToTemplate>
        <ColumnToTemplate TableColumn="BROKEN"><TemplatesParameter>
          <TemplateParameter TemplateName="Nope" ParameterId="3"/><TemplateParameter TemplateName="Main" ParameterId="99"/>
        </TemplatesParameter></ColumnToTemplate>
        <ColumnToTemplate TableColumn="GONE"><TemplatesParameter><TemplateParameter TemplateName="Main" ParameterId="3"/></TemplatesParameter></ColumnToTemplate>
      </ColumnsToTemplate>
      <ParamsToColumn>
        <ParamToColumn TableColumn="FILE"><CategoryParameterRef Category="cat" CategoryParameter="8b46a4cc-9585-4fed-90c3-899f57e09a73"/></ParamToColumn>
        <ParamToColumn TableColumn="NAME"><CategoryParameterRef Category="cat" CategoryParameter="p-plain"/></ParamToColumn>
        <ParamToColumn TableColumn="NAME"><CategoryParameterRef Category="cat" CategoryParameter="p-loc"/></ParamToColumn>
        <ParamToColumn TableColumn="PLAIN"><CategoryParameterRef Category="cat" CategoryParameter="Quote'&quot;Param"/></ParamToColumn>
      </ParamsToColumn>
    </MemberParametersMap>
    <FamilyParametersMap><ParamsToTemplate>
      <ParamTemplateValue ConstantValue="c"><CategoryParameterRef CategoryParameter="p-const"/>
        <TemplatesParameter><TemplateParameter TemplateName="Main" ParameterId="10"/><TemplateParameter TemplateName="Main" ParameterId="4"/></TemplatesParameter>
      </ParamTemplateValue>
    </ParamsToTemplate></FamilyParametersMap>
  </ParameterMap>
  <FamilyTable><Columns>
    <Column ColumnId="D" ValueType="double" UnitType="mm" Hidden="false"/>
    <Column ColumnId="PN" ValueType="string" Hidden="false"/>
    <Column ColumnId="VIS" ValueType="boolean" Hidden="false"/>
    <Column ColumnId="MAT" ValueType="string" Hidden="false"/>
    <Column ColumnId="MODEL" ValueType="double" Hidden="false"/>
    <Column ColumnId="EMPTY" ValueType="double" Hidden="false"/>
    <Column ColumnId="COLOR" ValueType="string" Hidden="false"/>
    <Column ColumnId="BROKEN" ValueType="double" Hidden="false"/>
    <Column ColumnId="FILE" ValueType="string" Hidden="false"/>
    <Column ColumnId="NAME" ValueType="string" Hidden="true"/>
    <Column ColumnId="PLAIN" ValueType="String" Hidden="false"/>
    <Column ColumnId="TXT" ValueType="STRING" Hidden="false"/>
    <Column ColumnId="NOHIDDEN" ValueType="string"/>
  </Columns><Rows><Row RowId="r1"><Cell ColumnId="D">3</Cell></Row></Rows></FamilyTable>
</Family>)";

// Loads kMapped afresh for each test, so a test may delete or retie whatever it likes without
// affecting the next. Many expected ids, counts and orders below come straight from that text, so
// a template, tie or column added there can change results in several tests.
class Mapped : public ::testing::Test {
protected:
    void SetUp() override {
        family = LoadFamily(kMapped);
        mapping = family->GetEncapFamilyMapping();
        table = family->GetEncapFamilyTable();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use both
        // pointers without checking them.
        ASSERT_TRUE(mapping && table);
    }
    // Gives null for an id the table lacks. Tests that dereference the result directly rely on the
    // id being a column of kMapped.
    CEncapFamilyColumn* Col(const char16_t* id) { return table->GetFamilyColumnByID(id); }

    // The owner. The two raw pointers below are obtained from it and must not be used once it has
    // been destroyed or replaced.
    std::unique_ptr<CEncapFamily> family;
    CEncapFamilyMapping* mapping = nullptr;
    CEncapFamilyTable* table = nullptr;
};

// The template without a Name is left out of the list, so Main and Second remain, in document
// order. Template lookup ignores case, as MAIN shows.
TEST_F(Mapped, LoadsTemplatesAndParameterTrees) {
    EXPECT_EQ(mapping->GetTemplateNames(), (std::vector<std::u16string>{u"Main", u"Second"}));
    CEncapFamilyTemplate* main = mapping->GetFamilyTemplate(u"MAIN");
    ASSERT_TRUE(main);
    std::vector<int> ids;
    // Lists top-level parameters in document order. Parameter 12 sits inside 7, so it is absent
    // here although GetParameter finds it.
    main->GetParameterIds(ids);
    EXPECT_EQ(ids, (std::vector<int>{3, 7, 8, 9, 10, 11})) << "a parameter without a numeric id is left out";
    // The next id is one above the highest at any depth: the top level ends at 11, but nested 12
    // makes it 13. Counting the top level alone would hand out 12 a second time.
    EXPECT_EQ(main->GetNextParameterId(), 13) << "nested ids count";
    ASSERT_TRUE(main->GetParameter(12));
    // Searching from the template and asking the parent for its child must give the same object,
    // not two copies of one element.
    EXPECT_EQ(main->GetParameter(12), main->GetParameter(7)->GetChild(12));
    EXPECT_EQ(main->GetParameter(12)->GetTemplate(), main);
    EXPECT_FALSE(main->GetParameter(99));

    std::u16string file = u"untouched";
    // The file name comes from the first template, Main, and not from Second.
    mapping->GetTemplateFileName(file);
    EXPECT_EQ(file, u"main.tpl");
    file = u"untouched";
    // With no template the output string is left as it was, so a caller has to set its own default
    // beforehand. The temporary family is gone after this statement, but the string belongs to the
    // test.
    LoadFamily(u"<Family><FamilyTable><Columns/><Rows/></FamilyTable></Family>")->GetTemplateFileName(file);
    EXPECT_EQ(file, u"untouched");
}

// AddParameter looks for a match before it appends. The match is on key and sub-object ignoring
// case, except that a material is found by its sub-object alone, whatever key is given.
TEST_F(Mapped, AddParameterFindsByKeyOrMaterialElseAppends) {
    CEncapFamilyTemplate* main = mapping->GetFamilyTemplate(u"Main");
    EXPECT_EQ(main->AddParameter(u"partnumber", u""), main->GetParameter(7)) << "key ignores case";
    EXPECT_EQ(main->AddParameter(u"AnyKey", u"material"), main->GetParameter(8)) << "one material per template";
    // Whichever call runs first appends a top-level parameter with id 13, and the other finds it.
    // Parameter 12 has the same key and sub-object but lies under 7, so it is passed over.
    EXPECT_EQ(main->AddParameter(u"Hole", u"Visible"), main->AddParameter(u"Hole", u"Visible"));
    EXPECT_EQ(main->GetParameter(13), main->AddParameter(u"Hole", u"Visible")) << "nested parameters are not matched";

    // The key holds both kinds of quote. XPath 1.0 has no escape for that inside a literal, so the
    // query below passes the key as the variable k.
    CEncapFamilyTemplateParameter* added = main->AddParameter(u"New'\"Key", u"sub");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->GetId(), 14);
    EXPECT_EQ(main->GetNextParameterId(), 15);
    EXPECT_EQ(Count(*family,
                    "FamilyTemplates/FamilyTemplate[@Name='Main']/GeneralizedParameter[@Id='14' and "
                    "@ObjectReferenceKey=$k and @SubObjectId='sub']",
                    {{"k", u"New'\"Key"}}),
              1);
}

// Deletion reaches nested parameters and removes the element from the document as well as the
// object from the tree. The parent stays, and an id that is absent, or already deleted, gives
// false.
TEST_F(Mapped, DeleteParameterAtAnyDepth) {
    CEncapFamilyTemplate* main = mapping->GetFamilyTemplate(u"Main");
    EXPECT_TRUE(main->DeleteParameter(12));
    EXPECT_FALSE(main->GetParameter(12));
    EXPECT_EQ(Count(*family, "//GeneralizedParameter[@Id='12']"), 0);
    EXPECT_TRUE(main->GetParameter(7));
    EXPECT_FALSE(main->DeleteParameter(12));
    EXPECT_FALSE(main->DeleteParameter(42));
    // Column VIS still names parameter 12 after the deletion. A caller that wants the tie gone too
    // has to remove it separately.
    EXPECT_EQ(Count(*family, "//TemplateParameter[@ParameterId='12']"), 1) << "ties are not touched";
}

// An existing template is returned whatever the case of the name, an empty name gives null, and a
// new name is appended after the others, in the list and in the document.
TEST_F(Mapped, AddFamilyTemplateFindsOrAppends) {
    EXPECT_EQ(mapping->AddFamilyTemplate(u"second"), mapping->GetFamilyTemplate(u"Second"));
    EXPECT_FALSE(mapping->AddFamilyTemplate(u""));
    CEncapFamilyTemplate* added = mapping->AddFamilyTemplate(u"Third");
    ASSERT_TRUE(added);
    EXPECT_EQ(mapping->GetTemplateNames().back(), u"Third");
    EXPECT_EQ(Count(*family, "FamilyTemplates/FamilyTemplate[@Name='Third']"), 1);
}

// A column's flags follow from the object types of the parameters it is tied to, and a record
// exists just for columns that feed a host property. The table below holds one column for each
// kind of tie in kMapped, plus TXT, which has none.
TEST_F(Mapped, ColumnsAreClassifiedByTheirTies) {
    // The three flags are independent columns of expectations: EMPTY, for instance, is a property
    // column without being geometry or having a record.
    struct Case {
        const char16_t* column;
        bool geometry, dulo, property;
        Ravik::ColPropertyObjectType record; // kUnknown: none
        const char16_t* key;
        const char16_t* subObject;
    };
    // D feeds user parameters, so it is geometry. VIS is geometry too, through a feature's
    // visibility, although its tie writes main for Main and the type is in capitals. PN and MAT
    // get records that repeat the parameter's key and sub-object. MODEL and COLOR resolve to
    // existing parameters whose kind gives no flag, while BROKEN resolves to nothing at all. FILE
    // has no template tie; its category parameter alone makes it a host-property column, without a
    // record.
    const Case cases[] = {
        {u"D", true, false, true, Ravik::kUnknown, u"", u""},
        {u"PN", false, true, true, Ravik::kPropertyObject, u"PartNumber", u""},
        {u"VIS", true, false, true, Ravik::kUnknown, u"", u""},
        {u"MAT", false, true, true, Ravik::kPartComponentDefinitionObject, u"", u"Material"},
        {u"MODEL", false, false, false, Ravik::kUnknown, u"", u""},
        {u"EMPTY", false, false, true, Ravik::kUnknown, u"", u""},
        {u"COLOR", false, false, false, Ravik::kUnknown, u"", u""},
        {u"BROKEN", false, false, false, Ravik::kUnknown, u"", u""},
        {u"FILE", false, true, true, Ravik::kUnknown, u"", u""},
        {u"TXT", false, false, false, Ravik::kUnknown, u"", u""},
    };
    for (const Case& c : cases) {
        // Names the column in a failure message, since the expectations inside the loop would
        // otherwise look alike for all cases.
        SCOPED_TRACE(partfam::ToUtf8(c.column));
        const CEncapFamilyColumn* column = Col(c.column);
        ASSERT_TRUE(column);
        EXPECT_EQ(column->IsGeometryColumn(), c.geometry);
        EXPECT_EQ(column->IsDuloPropertyColumn(), c.dulo);
        EXPECT_EQ(column->IsPropertyColumn(), c.property);
        const Ravik* record = column->ColRavikData();
        // An expected kUnknown means that the record pointer itself is null, not that a record of
        // unknown type exists.
        if (c.record == Ravik::kUnknown) {
            EXPECT_FALSE(record);
        } else {
            ASSERT_TRUE(record);
            EXPECT_EQ(record->PropObjType(), c.record);
            EXPECT_EQ(record->ObjectRefKey(), c.key);
            EXPECT_EQ(record->SubObjectId(), c.subObject);
        }
    }
    // FILE differs from PN in its column type as well as in lacking a record, so code that handles
    // host-property columns cannot assume that one is there.
    EXPECT_EQ(Col(u"FILE")->GetColumnType(), CEncapFamilyColumn::FileNameColumn);
    EXPECT_EQ(Col(u"D")->GetColumnType(), CEncapFamilyColumn::NormalColumn);
}

// Ties are reported in document order, column ties first and constants last. BROKEN gives two
// entries, one for each of its bad ties. GONE points at a template and parameter that both exist
// and is listed because the table has no such column. The constant's tie to parameter 10 is good,
// so just its tie to 4 appears.
TEST_F(Mapped, BrokenTiesAreListedAndKept) {
    std::vector<CEncapFamilyMapping::BrokenTie> ties;
    ASSERT_TRUE(mapping->GetBrokenTies(ties));
    using Tie = CEncapFamilyMapping::BrokenTie;
    // The indexes below depend on this size, hence the fatal check.
    ASSERT_EQ(ties.size(), 4u);
    EXPECT_EQ(ties[0].problem, Tie::MissingTemplate);
    EXPECT_EQ(ties[0].source, u"BROKEN");
    EXPECT_EQ(ties[0].templateName, u"Nope");
    EXPECT_EQ(ties[1].problem, Tie::MissingParameter);
    EXPECT_EQ(ties[1].parameterId, u"99");
    EXPECT_EQ(ties[2].problem, Tie::MissingColumn);
    EXPECT_EQ(ties[2].source, u"GONE");
    EXPECT_EQ(ties[3].problem, Tie::MissingParameter);
    EXPECT_TRUE(ties[3].fromConstant);
    EXPECT_EQ(ties[3].source, u"p-const");
    EXPECT_EQ(ties[3].parameterId, u"4");

    // Listing the ties must not drop them: saving still writes the bad template name and the
    // unknown column.
    std::u16string saved;
    family->GetFamilyXML().GetXml(saved);
    EXPECT_NE(saved.find(u"TemplateName=\"Nope\""), std::u16string::npos);
    EXPECT_NE(saved.find(u"TableColumn=\"GONE\""), std::u16string::npos);
    // The return value tells whether something was found, so a family without any ties gives false
    // rather than an empty success.
    EXPECT_FALSE(LoadFamily(u"<Family/>")->GetEncapFamilyMapping()->GetBrokenTies(ties));
}

// The two directions of lookup treat case differently. From column to category parameter the
// column id must match exactly; from category parameter to column an exact match is tried first
// and then one ignoring case.
TEST_F(Mapped, CategoriesAndLocalization) {
    std::u16string category;
    EXPECT_TRUE(mapping->GetColumnCategory(u"NAME", category));
    EXPECT_EQ(category, u"p-plain") << "the first parameter the column feeds";
    EXPECT_FALSE(mapping->GetColumnCategory(u"name", category)) << "column IDs compare exactly";
    EXPECT_FALSE(mapping->GetColumnCategory(u"D", category));

    std::u16string column;
    EXPECT_TRUE(MappingAccess::GetCategoryParamColumn(*mapping, u"P-LOC", column)) << "falls back to ignoring case";
    EXPECT_EQ(column, u"NAME");
    // The name contains both quote characters and differs in case from the document, so it must be
    // compared as plain text in the fallback as well.
    EXPECT_TRUE(MappingAccess::GetCategoryParamColumn(*mapping, u"quote'\"param", column));
    EXPECT_EQ(column, u"PLAIN");
    column = u"untouched";
    // The quotes belong to the name being looked for and must not alter the query. No parameter
    // has this name, so the answer is false and the output keeps its old value.
    EXPECT_FALSE(MappingAccess::GetCategoryParamColumn(*mapping, u"p-loc' or '1'='1", column));
    EXPECT_EQ(column, u"untouched");

    // A tie to a category parameter decides before the column's own type does. NAME feeds p-plain
    // and p-loc, and one localized parameter is enough. PLAIN is a visible string and would count
    // by itself, but its tie says otherwise. TXT has no tie, so being a visible string decides.
    // NOHIDDEN lacks the Hidden attribute and does not count as visible, and txt fails because ids
    // compare exactly.
    struct Case {
        const char16_t* column;
        bool localized;
    };
    for (const Case& c : {Case{u"NAME", true},   // hidden, but feeds a localized parameter
                          Case{u"PLAIN", false}, // visible string, feeds an unlocalized parameter
                          Case{u"TXT", true}, Case{u"D", false}, Case{u"NOHIDDEN", false}, Case{u"txt", false}})
        EXPECT_EQ(family->IsFamilyColumnLocalized(c.column), c.localized) << partfam::ToUtf8(c.column);
}

// Localization is worked out from the current state, so an answer given earlier must not outlive
// an edit. Each half asks once before editing, so that a remembered answer would show up.
TEST_F(Mapped, LocalizationFollowsEditsOfTheDocument) {
    ASSERT_TRUE(Col(u"TXT")->IsLocalized());
    Col(u"TXT")->SetIsHidden(true);
    EXPECT_FALSE(Col(u"TXT")->IsLocalized());
    Col(u"TXT")->SetIsHidden(false);
    EXPECT_TRUE(Col(u"TXT")->IsLocalized());

    ASSERT_TRUE(Col(u"NAME")->IsLocalized());
    XMLNode parameter;
    // This edit goes straight to the XML node and bypasses the mapping's own methods, and the
    // column must notice it all the same.
    ASSERT_TRUE(
        RootOf(*family).GetChildNode("Categories/Category/CategoryParameter[@InternalName='p-loc']", parameter));
    parameter.SetProperty("ValueLocalized", u"false");
    // NAME is hidden, so with p-loc no longer localized neither its ties nor its own type make it
    // localized.
    EXPECT_FALSE(Col(u"NAME")->IsLocalized());
}

// Adding a tie that exists already succeeds without a second element. Removal goes by parameter
// name rather than by column, so when two columns feed one parameter the document order picks
// which of them loses it.
TEST_F(Mapped, CategoryTiesAreAddedOnceAndRemoved) {
    CEncapFamilyColumn* d = Col(u"D");
    EXPECT_TRUE(mapping->AddParamToColumnMapping(d, u"cat", u"p-loc"));
    EXPECT_TRUE(mapping->AddParamToColumnMapping(d, u"cat", u"p-loc"));
    EXPECT_EQ(Count(*family, "//ParamToColumn[@TableColumn='D']"), 1);
    EXPECT_TRUE(d->IsLocalized()) << "the new tie counts at once";
    EXPECT_TRUE(mapping->AddParamToColumnMapping(d, u"cat", u"p-plain"));
    EXPECT_EQ(Count(*family, "//ParamToColumn[@TableColumn='D']"), 2);
    // This lookup ignores case, unlike GetColumnCategory, which compares column ids exactly.
    ASSERT_TRUE(mapping->GetColumnToParam(u"d"));
    EXPECT_EQ(mapping->GetColumnToParam(u"d")->ParamCount(), 2);
    EXPECT_FALSE(mapping->AddParamToColumnMapping(nullptr, u"cat", u"p-loc"));

    // By now NAME and D both feed p-plain. NAME comes first in the document and loses its tie,
    // going from two to one; the given name matches although its case differs.
    EXPECT_TRUE(MappingAccess::RemoveParamToColumnMapping(*mapping, u"P-PLAIN"));
    EXPECT_EQ(Count(*family, "//ParamToColumn[@TableColumn='NAME']"), 1) << "the first column feeding it loses it";
    // Again both columns feed the parameter and NAME is first. This was its last tie, so the
    // record for the column has to go along with the element.
    EXPECT_TRUE(MappingAccess::RemoveParamToColumnMapping(*mapping, u"p-loc"));
    std::u16string category;
    EXPECT_FALSE(mapping->GetColumnCategory(u"NAME", category));
    EXPECT_FALSE(mapping->GetColumnToParam(u"NAME")) << "an empty record goes";
    EXPECT_FALSE(MappingAccess::RemoveParamToColumnMapping(*mapping, u"nobody"));

    // The constant's removal differs in two ways from the column's above: the name must match in
    // case, and true does not mean that something was removed. The count in the document is what
    // tells.
    EXPECT_TRUE(MappingAccess::RemoveParamToConstantMapping(*mapping, u"P-CONST")) << "exact: nothing removed";
    EXPECT_EQ(Count(*family, "//ParamTemplateValue"), 1);
    EXPECT_TRUE(MappingAccess::RemoveParamToConstantMapping(*mapping, u"p-const"));
    EXPECT_EQ(Count(*family, "//ParamTemplateValue"), 0);
}

// Removing a column's mapping also settles the parameters it fed: one with no tie left is deleted,
// and one that something else still uses stays but loses the column's unit and value type.
TEST_F(Mapped, RemovingAColumnsMappingUpdatesItsParameters) {
    // Main/3 is tied from D and from GONE; Second/1 only from D.
    MappingAccess::RemoveColumnMapping(*mapping, u"d");
    // The column is stored as D and was given as d, so this removal ignores case.
    EXPECT_FALSE(mapping->GetColumnToTemplate(u"D"));
    EXPECT_EQ(Count(*family, "//ColumnToTemplate[@TableColumn='D']"), 0);
    EXPECT_FALSE(mapping->GetFamilyTemplate(u"Second")->GetParameter(1));
    CEncapFamilyTemplateParameter* shared = mapping->GetFamilyTemplate(u"Main")->GetParameter(3);
    ASSERT_TRUE(shared);
    std::u16string unit, type;
    shared->GetUnitType(unit);
    shared->GetValueType(type);
    // The values of a neutral parameter: unit ul and type string. GONE still names Main/3, and
    // that keeps it alive even though the table has no column GONE.
    EXPECT_EQ(unit, u"ul");
    EXPECT_EQ(type, u"string");

    // NAME has no template ties, just two category ties, and both go in one call.
    MappingAccess::RemoveColumnMapping(*mapping, u"NAME");
    EXPECT_EQ(Count(*family, "//ParamToColumn[@TableColumn='NAME']"), 0);
    std::u16string category;
    EXPECT_FALSE(mapping->GetColumnCategory(u"NAME", category));
}

// Columns are listed in document order from the ties alone, which is why GONE appears without
// being in the table. The output is replaced on each successful call: the second answer holds
// EMPTY and nothing left over from the first.
TEST_F(Mapped, TheInfoQueries) {
    std::vector<std::u16string> columns;
    EXPECT_TRUE(mapping->GetParameterColumns(u"Main", 3, columns));
    EXPECT_EQ(columns, (std::vector<std::u16string>{u"D", u"GONE"}));
    EXPECT_TRUE(mapping->GetParameterColumns(u"Main", 10, columns));
    EXPECT_EQ(columns, std::vector<std::u16string>{u"EMPTY"}) << "the constant tied to it is no column";
    // A quote in the template name is an ordinary character, so this names a template without ties
    // and the answer is false.
    EXPECT_FALSE(mapping->GetParameterColumns(u"Main\"", 3, columns));
}

// The answers come from indexes of the whole document; each edit must reach them.
TEST_F(Mapped, TheIndexedAnswersFollowEdits) {
    std::vector<std::u16string> columns;
    std::u16string column;
    // These first two questions make sure that answers exist before the edits. Without them an
    // index built after the edit would pass even if edits never refreshed it.
    ASSERT_TRUE(mapping->GetParameterColumns(u"Main", 3, columns));
    ASSERT_TRUE(MappingAccess::GetCategoryParamColumn(*mapping, u"p-loc", column));
    MappingAccess::RemoveColumnMapping(*mapping, u"D");
    EXPECT_TRUE(mapping->GetParameterColumns(u"Main", 3, columns));
    // Before the removal the answer was D and GONE.
    EXPECT_EQ(columns, std::vector<std::u16string>{u"GONE"});
    EXPECT_TRUE(MappingAccess::RemoveParamToColumnMapping(*mapping, u"p-loc"));
    EXPECT_FALSE(MappingAccess::GetCategoryParamColumn(*mapping, u"p-loc", column));
    // The tie is put back from another column, so the answer must change from none to TXT and not
    // return to the earlier NAME.
    EXPECT_TRUE(mapping->AddParamToColumnMapping(Col(u"TXT"), u"cat", u"p-loc"));
    EXPECT_TRUE(MappingAccess::GetCategoryParamColumn(*mapping, u"P-LOC", column));
    EXPECT_EQ(column, u"TXT");
}

// When an id occurs more than once, hidden columns are skipped and the first visible one settles
// the answer. For A the hidden double is passed over and the String counts, so the last double is
// not consulted. For C the double comes first, so the string after it cannot help.
TEST(MappingLocalization, TheFirstVisibleColumnOfAnIdDecides) {
    auto family = LoadFamily(uR"(<Family><FamilyTable><Columns>
        <Column ColumnId="A" Hidden="true" ValueType="double"/>
        <Column ColumnId="A" Hidden="false" ValueType="String"/>
        <Column ColumnId="A" Hidden="false" ValueType="double"/>
        <Column ColumnId="B" Hidden="False" ValueType="string"/>
        <Column ColumnId="C" Hidden="false" ValueType="double"/>
        <Column ColumnId="C" Hidden="false" ValueType="string"/>
      </Columns></FamilyTable><MemberParametersMap/></Family>)");
    // B fails because its Hidden value is written False, which does not count as the exact text
    // false, whereas A's String is accepted in spite of its capital. The lower-case a matches no
    // column.
    for (const char16_t* id : {u"A", u"B", u"C", u"a"})
        EXPECT_EQ(family->IsFamilyColumnLocalized(id), std::u16string(id) == u"A") << partfam::ToUtf8(id);
}

// ---- Changing what a column feeds -----------------------------------------------------------

const char16_t kTwoTemplates[] = uR"(<Family>
  <FamilyTemplates>
    <FamilyTemplate Name="A" FileName="a.tpl">
      <GeneralizedParameter Id="1" ObjectType="kPropertyObject" ObjectReferenceKey="PartNumber" SubObjectId=""/>
    </FamilyTemplate>
    <FamilyTemplate Name="B" FileName="b.tpl"/>
  </FamilyTemplates>
  <ParameterMap><MemberParametersMap><ColumnsToTemplate>
    <ColumnToTemplate TableColumn="PN"><TemplatesParameter><TemplateParameter TemplateName="A" ParameterId="1"/></TemplatesParameter></ColumnToTemplate>
  </ColumnsToTemplate></MemberParametersMap></ParameterMap>
  <FamilyTable><Columns>
    <Column ColumnId="LEN" ValueType="double" UnitType="mm"/>
    <Column ColumnId="PN" ValueType="string"/>
    <Column ColumnId="V" ValueType="boolean"/>
  </Columns><Rows><Row RowId="r1"><Cell ColumnId="LEN">5</Cell></Row></Rows></FamilyTable>
</Family>)";

// Template1 is created even though the column feeds nothing, but no parameter or tie follows,
// because the column is neither geometry nor given a property.
TEST(UpdateColumnMapping, AnUnmappedColumnOnAFamilyWithoutTemplatesGetsTheDefaultTemplateOnly) {
    auto family = LoadFamily(uR"(<Family><FamilyTemplates/><ParameterMap/><FamilyTable><Columns>
        <Column ColumnId="X" ValueType="double"/></Columns><Rows/></FamilyTable></Family>)");
    CEncapFamilyMapping* mapping = family->GetEncapFamilyMapping();
    mapping->UpdateColumnMapping(family->GetEncapFamilyTable()->GetFamilyColumnByID(u"X"), u"", u"", Ravik::kUnknown);
    EXPECT_EQ(mapping->GetTemplateNames(), std::vector<std::u16string>{u"Template1"});
    EXPECT_EQ(Count(*family, "FamilyTemplates/FamilyTemplate[@Name='Template1']"), 1);
    EXPECT_EQ(Count(*family, "//GeneralizedParameter | //ColumnToTemplate | //TemplateParameter"), 0);
    // A null column must simply be ignored; the call returning is all that is checked.
    mapping->UpdateColumnMapping(nullptr, u"k", u"s", Ravik::kPropertyObject);
}

// A geometry column gets a user parameter in each template, keyed by its column id and carrying
// its value type and unit, and one tie to each of them.
TEST(UpdateColumnMapping, AGeometryColumnIsTiedToEveryTemplateOnce) {
    auto family = LoadFamily(kTwoTemplates);
    CEncapFamilyMapping* mapping = family->GetEncapFamilyMapping();
    CEncapFamilyColumn* len = family->GetEncapFamilyTable()->GetFamilyColumnByID(u"LEN");
    len->SetIsGeometryColumn(true);
    // The second pass repeats the same request. With templates A and B both counts must stay at 2
    // rather than grow to 4.
    for (int pass = 0; pass < 2; ++pass) {
        mapping->UpdateColumnMapping(len, u"", u"", Ravik::kUnknown);
        EXPECT_EQ(Count(*family, "//GeneralizedParameter[@ObjectReferenceKey='LEN' and @SubObjectId='' and "
                                 "@ObjectType='kUserParameterObject' and @ValueType='double' and @UnitType='mm']"),
                  2);
        EXPECT_EQ(Count(*family, "//ColumnToTemplate[@TableColumn='LEN']/TemplatesParameter/TemplateParameter"), 2);
    }
    // Ids are numbered per template: A already holds 1, so the new parameter is 2, while the empty
    // B starts at 0. A tie therefore needs the template name as well as the id.
    EXPECT_EQ(Attribute(*family, "//FamilyTemplate[@Name='A']/GeneralizedParameter[@ObjectReferenceKey='LEN']", "Id"),
              u"2");
    EXPECT_EQ(Attribute(*family, "//FamilyTemplate[@Name='B']/GeneralizedParameter[@ObjectReferenceKey='LEN']", "Id"),
              u"0");

    // No longer geometry: every tie goes, and so does each parameter nothing else feeds.
    len->SetIsGeometryColumn(false);
    // An update applies the column's present state in both directions, so clearing the flag and
    // calling again is how ties are withdrawn. The emptied TemplatesParameter element stays
    // behind.
    mapping->UpdateColumnMapping(len, u"", u"", Ravik::kUnknown);
    EXPECT_EQ(Count(*family, "//GeneralizedParameter[@ObjectReferenceKey='LEN']"), 0);
    EXPECT_EQ(Count(*family, "//ColumnToTemplate[@TableColumn='LEN']/TemplatesParameter"), 1);
    EXPECT_EQ(Count(*family, "//ColumnToTemplate[@TableColumn='LEN']//TemplateParameter"), 0);
}

// The same withdrawal as above, but with a second user of one parameter. Whether a parameter may
// be deleted is decided for each template separately: A's is kept and made neutral, B's goes.
TEST(UpdateColumnMapping, AParameterStillTiedElsewhereIsNeutralised) {
    auto family = LoadFamily(kTwoTemplates);
    CEncapFamilyMapping* mapping = family->GetEncapFamilyMapping();
    CEncapFamilyColumn* len = family->GetEncapFamilyTable()->GetFamilyColumnByID(u"LEN");
    len->SetIsGeometryColumn(true);
    mapping->UpdateColumnMapping(len, u"", u"", Ravik::kUnknown);
    // A constant feeds A's parameter for LEN too.
    RootOf(*family)
        .GetOrAddNode("ParameterMap")
        .AddNode("FamilyParametersMap")
        .AddNode("ParamsToTemplate")
        .AddNode("ParamTemplateValue")
        .AddNode("TemplatesParameter")
        .AddNode("TemplateParameter", nullptr, "TemplateName", u"A", "ParameterId", u"2");
    len->SetIsGeometryColumn(false);
    mapping->UpdateColumnMapping(len, u"", u"", Ravik::kUnknown);
    EXPECT_EQ(Count(*family, "//FamilyTemplate[@Name='A']/GeneralizedParameter[@Id='2' and @UnitType='ul' and "
                             "@ValueType='string']"),
              1);
    EXPECT_EQ(Count(*family, "//FamilyTemplate[@Name='B']/GeneralizedParameter"), 0);
}

// One family goes through three changes in turn, and the later counts build on the earlier steps:
// PN gives up its property, V gains a feature's visibility, and LEN gains a text property.
TEST(UpdateColumnMapping, PropertyTiesAndFeatureVisibility) {
    auto family = LoadFamily(kTwoTemplates);
    CEncapFamilyMapping* mapping = family->GetEncapFamilyMapping();
    CEncapFamilyTable* table = family->GetEncapFamilyTable();

    EXPECT_TRUE(mapping->IsPropertyAlreadyUsed(u"PARTNUMBER", u""));
    EXPECT_FALSE(mapping->IsPropertyAlreadyUsed(u"PartNumber'", u""));
    // No record is made for an empty key or for a property that a column feeds already, compared
    // ignoring case. An unused one such as Title yields a record that carries the key.
    EXPECT_FALSE(mapping->GetColRavikData(u"", u"", Ravik::kPropertyObject));
    EXPECT_FALSE(mapping->GetColRavikData(u"partnumber", u"", Ravik::kPropertyObject));
    const auto record = mapping->GetColRavikData(u"Title", u"", Ravik::kPropertyObject);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->ObjectRefKey(), u"Title");

    // Given the property it already feeds, the column's record is cleared and its tie goes.
    CEncapFamilyColumn* pn = table->GetFamilyColumnByID(u"PN");
    ASSERT_TRUE(pn->ColRavikData());
    // Repeating the current property is therefore not a no-op: it unties the column. Nothing else
    // feeds the PartNumber parameter, so that is deleted too.
    mapping->UpdateColumnMapping(pn, u"PartNumber", u"", Ravik::kPropertyObject);
    EXPECT_FALSE(pn->ColRavikData());
    EXPECT_FALSE(pn->IsDuloPropertyColumn());
    EXPECT_EQ(Count(*family, "//ColumnToTemplate[@TableColumn='PN']//TemplateParameter"), 0);
    EXPECT_EQ(Count(*family, "//GeneralizedParameter[@ObjectReferenceKey='PartNumber']"), 0);

    // A feature's visibility is geometry once loaded again.
    CEncapFamilyColumn* v = table->GetFamilyColumnByID(u"V");
    // Until the family is loaded again the column keeps the record it was given here. Both
    // templates receive the parameter, with the type boolean.
    mapping->UpdateColumnMapping(v, u"Hole1", u"Visible", Ravik::kPartFeatureObject);
    ASSERT_TRUE(v->ColRavikData());
    EXPECT_EQ(Count(*family, "//GeneralizedParameter[@ObjectReferenceKey='Hole1' and @SubObjectId='Visible' and "
                             "@ObjectType='kPartFeatureObject' and @ValueType='boolean']"),
              2);
    // Loading classifies by the stored ties, so the record present a moment ago is gone and the
    // geometry flag is set in its place.
    auto reloaded = Reload(*family);
    const CEncapFamilyColumn* again = reloaded->GetEncapFamilyTable()->GetFamilyColumnByID(u"V");
    EXPECT_TRUE(again->IsGeometryColumn());
    EXPECT_FALSE(again->ColRavikData());

    // A text property gets a neutral parameter; the material is the template's one.
    CEncapFamilyColumn* len = table->GetFamilyColumnByID(u"LEN");
    // LEN is a double in mm, yet the parameter is written as a string with unit ul: for a text
    // property the column's own type and unit are not passed on.
    mapping->UpdateColumnMapping(len, u"Desc\"'", u"", Ravik::kPropertyObject);
    EXPECT_EQ(Count(*family,
                    "//GeneralizedParameter[@ObjectReferenceKey=$k and @ObjectType='kPropertyObject' and "
                    "@ValueType='string' and @UnitType='ul']",
                    {{"k", u"Desc\"'"}}),
              2);
}

// Without a ParameterMap there is nowhere to store a tie, so the update creates no parameter
// either, and adding a category tie reports false. Compare the empty ParameterMap element two
// tests earlier in kind, which is enough for a family to be complete.
TEST(UpdateColumnMapping, AFamilyWithoutAParameterMapGainsNoTies) {
    auto family = LoadFamily(uR"(<Family><FamilyTemplates/><FamilyTable><Columns>
        <Column ColumnId="X" ValueType="double"/></Columns><Rows/></FamilyTable></Family>)");
    CEncapFamilyColumn* x = family->GetEncapFamilyTable()->GetFamilyColumnByID(u"X");
    x->SetIsGeometryColumn(true);
    family->GetEncapFamilyMapping()->UpdateColumnMapping(x, u"", u"", Ravik::kUnknown);
    EXPECT_EQ(Count(*family, "//ColumnToTemplate | //GeneralizedParameter"), 0);
    EXPECT_FALSE(family->GetEncapFamilyMapping()->AddParamToColumnMapping(x, u"c", u"p"));
}

// ---- Records and values -----------------------------------------------------------------------

TEST(MemberColToTemplate, TiesAreAddedOnceAndDeleted) {
    XMLParser document(u"<ColumnToTemplate TableColumn='c'/>");
    CEncapMemberColToTemplate record(document.GetRootNode(), nullptr);
    const std::u16string name = u"T'\"1";
    record.AddMapping(name, 4);
    record.AddMapping(name, 4);
    record.AddMapping(u"T2", 4);
    XMLNodeArray ties;
    ASSERT_TRUE(record.GetTies(ties));
    EXPECT_EQ(ties.GetSize(), 2);
    // The name matches but the id does not, so this removes nothing; the next call removes the
    // pair. Exactly one tie, T2, must be left.
    record.DeleteMapping(name, 5);
    record.DeleteMapping(name, 4);
    record.GetTies(ties);
    ASSERT_EQ(ties.GetSize(), 1);
    std::u16string left;
    ties[0].GetProperty("TemplateName", left);
    EXPECT_EQ(left, u"T2");
    record.DeleteAllMapping();
    // Either answer is accepted for a record without ties: false, or true with an empty list.
    EXPECT_FALSE(record.GetTies(ties) && ties.GetSize() > 0);
    EXPECT_EQ(document.GetRootNode().GetChildCount(), 1) << "the emptied TemplatesParameter stays";
}

// Numbers that are no known type, such as 8 and -1, turn into Unknown instead of reading outside
// the names. In the other direction case is ignored, and a text that names no known type gives
// kUnknown.
TEST(ColRavikData, TypeTexts) {
    EXPECT_EQ(Ravik::ColPropObjTypeToString(Ravik::kUnknown), u"Unknown");
    EXPECT_EQ(Ravik::ColPropObjTypeToString(static_cast<Ravik::ColPropertyObjectType>(8)), u"Unknown");
    EXPECT_EQ(Ravik::ColPropObjTypeToString(static_cast<Ravik::ColPropertyObjectType>(-1)), u"Unknown");
    EXPECT_EQ(Ravik::ColPropObjTypeToString(Ravik::kRenderStyleObject), u"kRenderStyleObject");
    EXPECT_EQ(Ravik::StringToColPropObjType(u"KPROPERTYOBJECT"), Ravik::kPropertyObject);
    EXPECT_EQ(Ravik::StringToColPropObjType(u"kThreadFeatureObject"), Ravik::kUnknown);
    EXPECT_EQ(Ravik::StringToColPropObjType(u"Unknown"), Ravik::kUnknown);
    Ravik record;
    record.SetPropObjTypeStr(u"kpartdocumentobject");
    // The text is stored as a type and not as given, so it comes back in the standard spelling.
    EXPECT_EQ(record.PropObjTypeStr(), u"kPartDocumentObject");
}

// A mapping built without a family has no document behind it. Queries must answer false and leave
// their output alone instead of failing, and edits may change objects in memory but have no
// element to write to.
TEST(EmptyMapping, AnswersWithoutAFamilyOrElements) {
    CEncapFamilyMapping mapping;
    std::u16string text = u"untouched";
    mapping.GetTemplateFileName(text);
    EXPECT_EQ(text, u"untouched");
    EXPECT_FALSE(mapping.GetColumnCategory(u"x", text));
    EXPECT_FALSE(mapping.IsFamilyColumnLocalized(u"x"));
    EXPECT_FALSE(mapping.IsPropertyAlreadyUsed(u"k", u""));
    CEncapFamilyTemplate* added = mapping.AddFamilyTemplate(u"T");
    ASSERT_TRUE(added) << "known here though it has no element";
    // A parameter needs the template's element to be added to, and this template has none, so the
    // result is null.
    EXPECT_FALSE(added->AddParameter(u"k", u""));
    CEncapFamilyColumn detached;
    detached.SetIsGeometryColumn(true);
    // The column still receives its record, since that lives in the object; the step that would
    // write ties has nothing to work on.
    mapping.UpdateColumnMapping(&detached, u"k", u"s", Ravik::kPropertyObject);
    EXPECT_TRUE(detached.ColRavikData());
    std::vector<CEncapFamilyMapping::BrokenTie> ties;
    EXPECT_FALSE(mapping.GetBrokenTies(ties));
}

} // namespace
