// Category-parameter columns and constants, template parameter values, links to a source family.
#include <gtest/gtest.h>

#include "table/TableFixtures.h"

namespace {

using namespace partfam::test;

// Both constants and the column tie are found by parameter name. One template name and one
// parameter name hold an apostrophe as well as double quotes, because an XPath 1.0 literal has no
// escape and cannot hold both kinds; a lookup that simply put the name between quotes would fail
// on them.
const char16_t kParameterMap[] = uR"(<ParameterMap>
  <MemberParametersMap><ParamsToColumn>
    <ParamToColumn TableColumn="LEN"><CategoryParameterRef CategoryParameter="p-len"/></ParamToColumn>
  </ParamsToColumn></MemberParametersMap>
  <FamilyParametersMap><ParamsToTemplate>
    <ParamTemplateValue ConstantValue="42"><CategoryParameterRef CategoryParameter="p-const"/>
      <TemplatesParameter>
        <TemplateParameter TemplateName="main" ParameterId="7"/>
      </TemplatesParameter>
      <TemplatesParameter>
        <TemplateParameter TemplateName="it's &quot;other&quot;" ParameterId="7"/>
      </TemplatesParameter>
    </ParamTemplateValue>
    <ParamTemplateValue ConstantValue="quoted"><CategoryParameterRef CategoryParameter="it's &quot;q&quot;"/>
    </ParamTemplateValue>
  </ParamsToTemplate></FamilyParametersMap>
</ParameterMap>)";

// Gives the whole document as text, so that comparing it before and after a call shows an edit
// anywhere in the family, not just in the parts a test thinks of.
std::u16string XmlOf(CEncapFamily& family) {
    std::u16string xml;
    family.GetFamilyXML().GetXml(xml);
    return xml;
}

std::unique_ptr<CEncapFamily> MappedFamily() {
    return Open(Family(Column(u"LEN", u"double", u"mm") + Column(u"W", u"double", u"mm"),
                       u"<Row RowId=\"r1\">" + Cell(u"LEN", u"10") + u"</Row>", kParameterMap));
}

// The list front ends show: every parameter of every (nested) category, in document order, with
// its category and what answers it.
TEST(CategoryParameters, ListedWithTheirCategoryAndSource) {
    auto family = Open(
        Family(Column(u"LEN", u"double", u"mm"), u"", std::u16string(uR"(<Categories><Category InternalName="outer">
  <CategoryParameter InternalName="p-len"/>
  <Category InternalName="inner"><CategoryParameter InternalName="p-const"/><CategoryParameter InternalName="p-none"/>
  </Category></Category></Categories>)") + kParameterMap));
    using Source = CEncapFamily::CategoryParameterSource;
    const auto sources = family->GetCategoryParameterSources();
    // The size is asserted first because the loop below indexes expected with it. The map's
    // constant for the quoted name adds no fourth entry, since no category lists that parameter.
    ASSERT_EQ(sources.size(), 3u);
    // The category is the nearest one around the parameter: p-const stands under inner, although
    // inner itself lies in outer. The map ties p-none to neither a column nor a constant, so it
    // has no source and an empty value.
    const struct {
        const char16_t* category;
        const char16_t* parameter;
        Source::From from;
        const char16_t* value;
    } expected[] = {{u"outer", u"p-len", Source::Column, u"LEN"},
                    {u"inner", u"p-const", Source::Constant, u"42"},
                    {u"inner", u"p-none", Source::Nothing, u""}};
    for (size_t i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(sources[i].category, expected[i].category) << i;
        EXPECT_EQ(sources[i].parameter, expected[i].parameter) << i;
        EXPECT_EQ(sources[i].from, expected[i].from) << i;
        EXPECT_EQ(sources[i].value, expected[i].value) << i;
    }
}

// A parameter fed by a table column is answered with that very column, while one with a constant
// gets a CEncapConstFamilyColumn that the family makes on the first request and hands out again
// later. The test follows both kinds through lookup, writing, forgetting and deletion.
TEST(CategoryParameters, AnsweredByTheFeedingColumnOrAnOwnedConstantColumn) {
    auto family = MappedFamily();
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    CEncapFamilyColumn* length = family->GetCategoryParamColumn(u"p-len");
    EXPECT_EQ(length, table->GetFamilyColumnByID(u"LEN"));
    EXPECT_EQ(family->GetCategoryParamColumn(u"P-LEN"), length) << "names match ignoring case as a fallback";

    CEncapFamilyColumn* constant = family->GetCategoryParamColumn(u"p-const");
    ASSERT_NE(constant, nullptr);
    EXPECT_NE(dynamic_cast<CEncapConstFamilyColumn*>(constant), nullptr);
    EXPECT_EQ(family->GetCategoryParamColumn(u"p-const"), constant) << "created once";
    std::u16string value;
    // The family has no row of this name; a constant column answers 42 for any row id, the empty
    // one used further down included.
    EXPECT_EQ(constant->GetValue(u"any row", value), CTableEvaluator::EvalSuccess);
    EXPECT_EQ(value, u"42");
    constant->SetValue(u"", u"43", false);
    EXPECT_TRUE(family->GetCatParamConstValue(u"p-const", value));
    EXPECT_EQ(value, u"43") << "writes the family's constant";

    CEncapFamilyColumn* quoted = family->GetCategoryParamColumn(u"it's \"q\"");
    ASSERT_NE(quoted, nullptr);
    quoted->GetValue(u"", value);
    EXPECT_EQ(value, u"quoted");
    EXPECT_EQ(family->GetCategoryParamColumn(u"p-none"), nullptr);
    // Pasted between single quotes in an XPath predicate, this name would turn into a condition
    // that is true for every node and select some tie. Null shows that it is compared as a plain
    // name.
    EXPECT_EQ(family->GetCategoryParamColumn(u"p-len' or '1'='1"), nullptr);

    // Forgetting a constant column makes the next call build a fresh one; the old one stays
    // usable by whoever still holds it.
    family->RemoveAllColumnMapping(constant);
    CEncapFamilyColumn* fresh = family->GetCategoryParamColumn(u"p-const");
    ASSERT_NE(fresh, nullptr);
    // Comparing the addresses proves something only because the old column is still alive; had it
    // been freed, the fresh one could have been given the same address.
    EXPECT_NE(fresh, constant);
    EXPECT_EQ(constant->GetValue(u"", value), CTableEvaluator::EvalSuccess);

    ASSERT_TRUE(table->DeleteColumn(table->GetFamilyColumnIndexByID(u"LEN")));
    EXPECT_EQ(family->GetCategoryParamColumn(u"p-len"), nullptr) << "a deleted column is never handed out";

    // This family has had no document loaded, so there is no map to search and the answer has to
    // be null.
    CEncapFamily unloaded(new CountingProvider, false);
    EXPECT_EQ(unloaded.GetCategoryParamColumn(u"p-const"), nullptr);
}

// The constant 42 of p-const is tied to parameter 7 of two templates. Setting a value for one
// template writes ConstantValue on that template's TemplatesParameter element, which leaves the
// shared constant and the other tie alone. The result is 0 when a tie matches both name and id,
// and 1 when none does.
TEST(CategoryParameters, TemplateParameterValuesGoOnTheirTieOnly) {
    auto family = MappedFamily();
    EXPECT_EQ(family->SetTemplateParameterValue(u"main", u"7", u"12.5"), 0);
    XMLNode root, tie, constant;
    family->GetFamilyXML().GetNode(root);
    ASSERT_TRUE(root.GetChildNode(u"//TemplatesParameter[TemplateParameter/@TemplateName = 'main']", tie));
    std::u16string value;
    EXPECT_TRUE(tie.GetProperty(u"ConstantValue", value));
    EXPECT_EQ(value, u"12.5");
    ASSERT_TRUE(family->GetCatParamConstValue(u"p-const", value));
    EXPECT_EQ(value, u"42") << "the constant itself is unchanged";

    // Both ties have parameter id 7, so the template name alone tells them apart. Reading main's
    // tie again, and still finding 12.5 there, shows that x did not land on it.
    EXPECT_EQ(family->SetTemplateParameterValue(u"it's \"other\"", u"7", u"x"), 0);
    ASSERT_TRUE(root.GetChildNode(u"//TemplatesParameter[TemplateParameter/@TemplateName = 'main']", tie));
    tie.GetProperty(u"ConstantValue", value);
    EXPECT_EQ(value, u"12.5") << "a quoted name selects its own tie, not another";

    // Taken after the successful writes, so that the comparison covers the misses alone: a known
    // name with a wrong id, an unknown name, and two texts that would match a real tie if they
    // were pasted into a query as conditions.
    const std::u16string before = XmlOf(*family);
    for (const auto& [name, id] : std::vector<std::pair<std::u16string, std::u16string>>{
             {u"main", u"8"}, {u"other", u"7"}, {u"main\" or \"1\"=\"1", u"7"}, {u"main", u"7' or '1'='1"}})
        EXPECT_EQ(family->SetTemplateParameterValue(name, id, u"y"), 1) << partfam::ToUtf8(name);
    EXPECT_EQ(XmlOf(*family), before);
    // Without a parameter map at all the call reports the same 1 as for a tie that is not found.
    auto bare = Open(Family(u"", u""));
    EXPECT_EQ(bare->SetTemplateParameterValue(u"main", u"7", u"y"), 1);
}

// A visible category, the hidden domain every family keeps (named here in upper case), a hidden
// domain without a name, and one hidden domain "old" whose direct parameters are fed by: a hidden
// unreferenced column, a hidden column another computes from, a visible column, the RID column,
// a constant, a column that does not exist; a parameter nested below it is fed by a hidden column.
const char16_t kDomains[] = uR"(<Categories>
  <Category InternalName="visible" Hidden="false"><CategoryParameter InternalName="p-vis"/></Category>
  <Category InternalName="23B78D0F-2648-40C6-8793-CA6DB495C9E8" Hidden="true">
    <CategoryParameter InternalName="p-kept"/></Category>
  <Category Hidden="true"><CategoryParameter InternalName="p-unnamed"/></Category>
  <Category InternalName="old" Hidden="TRUE">
    <CategoryParameter InternalName="p-hid"/><CategoryParameter InternalName="p-ref"/>
    <CategoryParameter InternalName="p-shown"/><CategoryParameter InternalName="p-rid"/>
    <CategoryParameter InternalName="p-const"/><CategoryParameter InternalName="p-missing"/>
    <Category InternalName="old-inner"><CategoryParameter InternalName="p-deep"/></Category>
  </Category>
</Categories>
<ParameterMap>
  <MemberParametersMap>
    <ColumnsToTemplate>
      <ColumnToTemplate TableColumn="HID"><TemplatesParameter><TemplateParameter TemplateName="main" ParameterId="3"/></TemplatesParameter></ColumnToTemplate>
    </ColumnsToTemplate>
    <ParamsToColumn>
      <ParamToColumn TableColumn="VIS"><CategoryParameterRef CategoryParameter="p-vis"/></ParamToColumn>
      <ParamToColumn TableColumn="KEPT"><CategoryParameterRef CategoryParameter="p-kept"/></ParamToColumn>
      <ParamToColumn TableColumn="UNNAMED"><CategoryParameterRef CategoryParameter="p-unnamed"/></ParamToColumn>
      <ParamToColumn TableColumn="HID"><CategoryParameterRef CategoryParameter="p-hid"/></ParamToColumn>
      <ParamToColumn TableColumn="REF"><CategoryParameterRef CategoryParameter="p-ref"/></ParamToColumn>
      <ParamToColumn TableColumn="SHOWN"><CategoryParameterRef CategoryParameter="p-shown"/></ParamToColumn>
      <ParamToColumn TableColumn="RID"><CategoryParameterRef CategoryParameter="p-rid"/></ParamToColumn>
      <ParamToColumn TableColumn="NOWHERE"><CategoryParameterRef CategoryParameter="p-missing"/></ParamToColumn>
      <ParamToColumn TableColumn="DEEP"><CategoryParameterRef CategoryParameter="p-deep"/></ParamToColumn>
    </ParamsToColumn>
  </MemberParametersMap>
  <FamilyParametersMap><ParamsToTemplate>
    <ParamTemplateValue ConstantValue="5"><CategoryParameterRef CategoryParameter="p-const"/></ParamTemplateValue>
  </ParamsToTemplate></FamilyParametersMap>
</ParameterMap>)";

// Setting the internal name is what starts the clean-up. Removing a domain also removes the ties
// and constants of its direct parameters, and a column that fed one goes too if it is hidden, no
// other column computes from it and it is not RID. The test checks the domains first, then each
// parameter, then the columns and their values.
TEST(HiddenDomains, RenamingRemovesUnneededDomainsWithWhatOnlyTheyNeeded) {
    const char16_t* hidden = u"Hidden=\"true\"";
    auto family =
        Open(Family(Column(u"VIS", u"double", u"mm") + Column(u"KEPT", u"double", u"mm", u"", hidden) +
                        Column(u"UNNAMED", u"double", u"mm", u"", hidden) +
                        Column(u"HID", u"double", u"mm", u"", hidden) + Column(u"REF", u"double", u"mm", u"", hidden) +
                        Column(u"USES_REF", u"double", u"mm", u"{REF}*2") + Column(u"SHOWN", u"double", u"mm") +
                        Column(u"RID", u"string", u"", u"", hidden) + Column(u"DEEP", u"double", u"mm", u"", hidden),
                    u"<Row RowId=\"r1\">" + Cell(u"HID", u"1") + Cell(u"REF", u"2") + u"</Row>", kDomains));
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    // Fetched before the renaming, so that the test holds a constant column while the constant
    // behind it is removed.
    CEncapFamilyColumn* constant = family->GetCategoryParamColumn(u"p-const");
    ASSERT_NE(constant, nullptr);

    family->SetInternalName(u"renamed");

    XMLNode root;
    family->GetFamilyXML().GetNode(root);
    XMLNodeArray domains;
    ASSERT_TRUE(root.SelectChildNodes(u"Categories/Category", domains));
    // Four categories stand directly under Categories and only old is dropped, which leaves three.
    // The path selects direct children, so old-inner would not be counted in any case.
    ASSERT_EQ(domains.GetSize(), 3);
    std::u16string name;
    for (int i = 0; i < domains.GetSize(); ++i)
        EXPECT_FALSE(domains[i].GetProperty(u"InternalName", name) && name == u"old") << "the unneeded domain is gone";

    struct Case {
        const char16_t* parameter;
        const char16_t* column; // what answers the parameter afterwards; null for nothing
        bool columnStays;       // of the column that fed it before
    };
    // Losing the tie and losing the column are separate outcomes. The parameters p-ref, p-shown
    // and p-rid end up without an answer although their columns remain, p-hid loses both, and
    // p-deep keeps its tie to DEEP because it is not a direct parameter of old.
    const Case cases[] = {
        {u"p-vis", u"VIS", true},     {u"p-kept", u"KEPT", true}, {u"p-unnamed", u"UNNAMED", true},
        {u"p-hid", nullptr, false},   {u"p-ref", nullptr, true},  {u"p-shown", nullptr, true},
        {u"p-rid", nullptr, true},    {u"p-deep", u"DEEP", true}, {u"p-missing", nullptr, false},
        {u"p-const", nullptr, false},
    };
    // One snapshot serves two purposes: the loop searches it for leftover ties, and the end of the
    // test compares it with the document after a second renaming.
    const std::u16string xml = XmlOf(*family);
    for (const Case& c : cases) {
        const std::string what = partfam::ToUtf8(c.parameter);
        CEncapFamilyColumn* answer = family->GetCategoryParamColumn(c.parameter);
        if (c.column) {
            ASSERT_NE(answer, nullptr) << what;
            EXPECT_EQ(answer, table->GetFamilyColumnByID(c.column)) << what;
        } else {
            EXPECT_EQ(answer, nullptr) << what;
            // The quotes around the name make the search match a whole attribute value, so a
            // longer name that merely contains this one is not taken for a leftover.
            EXPECT_EQ(xml.find(u"\"" + std::u16string(c.parameter) + u"\""), std::u16string::npos)
                << what << ": no tie of it is left";
        }
    }
    for (const char16_t* id : {u"VIS", u"KEPT", u"UNNAMED", u"REF", u"USES_REF", u"SHOWN", u"RID", u"DEEP"})
        EXPECT_NE(table->GetFamilyColumnByID(id), nullptr) << partfam::ToUtf8(id);
    EXPECT_EQ(table->GetFamilyColumnByID(u"HID"), nullptr);
    // The search is case-sensitive, so the many Hidden attributes do not match. HID stood in its
    // column definition, its cell in r1, its template tie and its parameter tie, and a leftover of
    // any of them would be found.
    EXPECT_EQ(xml.find(u"HID"), std::u16string::npos) << "its cells and template tie go with it";
    std::u16string value;
    // REF still has its cell with 2, so {REF}*2 gives 4; had REF been deleted as hidden, this
    // formula would have lost its input.
    EXPECT_EQ(table->GetValue(u"r1", u"USES_REF", value), CTableEvaluator::EvalSuccess);
    EXPECT_EQ(value, u"4");
    EXPECT_EQ(constant->GetValue(u"", value), CTableEvaluator::EvalSuccess) << "a held constant column stays usable";

    // The same name is used again so that the name itself cannot change the document, and any
    // difference would have to come from the clean-up.
    family->SetInternalName(u"renamed");
    EXPECT_EQ(XmlOf(*family), xml) << "nothing is left to remove the second time";
}

// The attributes go into the Family element as raw text, which lets a test name a library or mark
// the family as a link. Rows are written in the order given, so two families can hold the same
// members in different orders.
std::u16string RevisionFamily(const std::u16string& attributes,
                              const std::vector<std::pair<const char16_t*, const char16_t*>>& rows) {
    std::u16string rowXml;
    for (const auto& [id, revision] : rows)
        rowXml += u"<Row RowId=\"" + std::u16string(id) + u"\">" + Cell(u"MEMBER_REVISION", revision) + u"</Row>";
    return u"<Family " + attributes + u"><FamilyTable><Columns>" + Column(u"d", u"double", u"mm") +
           Column(u"MEMBER_REVISION", u"string", u"", u"", u"Hidden=\"true\"") + u"</Columns><Rows>" + rowXml +
           u"</Rows></FamilyTable></Family>";
}

// The target lists its members as b, a and the source as a, b. Copying by position would give a
// the revision rev-b, and copying the target's own column would give mine-a, so the expected
// values hold only when members are matched by id.
TEST(FamilyLinks, LinkCopiesSourceRevisionsByMemberAndClearLinkUndoesIt) {
    auto source = Open(RevisionFamily(u"InternalName=\"src\" Library=\"lib\"", {{u"a", u"rev-a"}, {u"b", u"rev-b"}}));
    auto target = Open(RevisionFamily(u"InternalName=\"copy\"", {{u"b", u"mine-b"}, {u"a", u"mine-a"}}));
    const std::u16string unlinked = XmlOf(*target);
    target->ClearLink();
    EXPECT_EQ(XmlOf(*target), unlinked) << "ClearLink of an unlinked family changes nothing";

    // The second argument ends up in IsSrcActive: true here, false at the second link. The
    // source's Library is read back through GetCopyFrom and its InternalName through
    // GetSourceMoniker.
    target->SetLink(source.get(), true);
    CEncapFamilyTable* table = target->GetEncapFamilyTable();
    CEncapFamilyColumn* revisions = table->GetFamilyColumnByID(u"SOURCE_MEMBER_REVISION");
    ASSERT_NE(revisions, nullptr);
    EXPECT_TRUE(revisions->IsHidden());
    std::u16string value;
    for (const auto& [row, expected] : {std::pair{u"a", u"rev-a"}, std::pair{u"b", u"rev-b"}}) {
        EXPECT_EQ(table->GetValue(row, u"SOURCE_MEMBER_REVISION", value), CTableEvaluator::EvalSuccess);
        EXPECT_EQ(value, expected);
    }
    EXPECT_TRUE(target->IsLinked());
    EXPECT_TRUE(target->IsSrcActive());
    target->GetCopyFrom(value);
    EXPECT_EQ(value, u"lib");
    target->GetSourceMoniker(value);
    EXPECT_EQ(value, u"src");

    // Linking again only updates the attributes; the revisions stay those of the first link.
    source->GetEncapFamilyTable()->SetValue(u"a", u"MEMBER_REVISION", u"rev-a2", false);
    // The source now says rev-a2 for member a. A link that copied the revisions again would bring
    // that value over, so still reading rev-a below proves that the first copy is kept.
    target->SetLink(source.get(), false);
    EXPECT_FALSE(target->IsSrcActive());
    table->GetValue(u"a", u"SOURCE_MEMBER_REVISION", value);
    EXPECT_EQ(value, u"rev-a");

    target->ClearLink();
    EXPECT_FALSE(target->IsLinked());
    EXPECT_EQ(table->GetFamilyColumnByID(u"SOURCE_MEMBER_REVISION"), nullptr);
    const std::u16string cleared = XmlOf(*target);
    EXPECT_EQ(cleared.find(u"SOURCE_MEMBER_REVISION"), std::u16string::npos) << "its cells go with it";
    EXPECT_EQ(cleared.find(u"SrcActive"), std::u16string::npos);
}

// Linking has several effects, namely attributes, a new column and a cell for each member, and a
// refusal must leave none of them behind. Comparing the whole document catches a link that was
// given up halfway.
TEST(FamilyLinks, ARefusedLinkChangesNothing) {
    // The FromSource attribute is what makes this family count as a link itself.
    auto linkedSource = Open(RevisionFamily(u"InternalName=\"s\" FromSource=\"other\"", {{u"a", u"rev-a"}}));
    // Member b has no revision cell, and the column's formula cannot be evaluated.
    auto partialSource =
        Open(Family(Column(u"MEMBER_REVISION", u"string", u"", u"{nope}", u"Hidden=\"true\""),
                    u"<Row RowId=\"a\">" + Cell(u"MEMBER_REVISION", u"rev-a") + u"</Row><Row RowId=\"b\"/>"));
    auto noRevisions = Open(Family(Column(u"d", u"double", u"mm"), u"<Row RowId=\"a\"/><Row RowId=\"b\"/>"));
    // The cases only borrow their sources; the unique_ptrs above own them and have to outlive the
    // loop.
    struct Case {
        const char* what;
        CEncapFamily* source;
    };
    const Case cases[] = {
        {"a source that is itself a link", linkedSource.get()},
        {"a source that cannot give member b's revision", partialSource.get()},
        {"a source without revisions", noRevisions.get()},
        {"no source", nullptr},
    };
    for (const Case& c : cases) {
        // A new target for each case keeps traces of one refusal out of the next. It has members a
        // and b, so the partial source can answer for a and fails at b, when a copy made row by
        // row would already have begun.
        auto target = Open(RevisionFamily(u"InternalName=\"copy\"", {{u"a", u"1"}, {u"b", u"2"}}));
        const std::u16string before = XmlOf(*target);
        target->SetLink(c.source, true);
        EXPECT_EQ(XmlOf(*target), before) << c.what;
        EXPECT_FALSE(target->IsLinked()) << c.what;
        EXPECT_EQ(target->GetEncapFamilyTable()->GetFamilyColumnByID(u"SOURCE_MEMBER_REVISION"), nullptr) << c.what;
    }
}

} // namespace
