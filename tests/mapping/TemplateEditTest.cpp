// Adding a template to a family and tying columns to its parameters, as a host (or the tool's
// add-template) does it.
#include <gtest/gtest.h>

#include "mapping/MappingFixtures.h"

namespace {

using partfam::test::Count;
using partfam::test::LoadFamily;
using partfam::test::Reload;
using partfam::test::RootOf;

// Which element names the family root holds, in order.
std::u16string RootChildren(CEncapFamily& family) {
    // Joins the names with single spaces, so that a whole section order can be compared as one
    // string.
    std::u16string names, name;
    XMLNodeArray children;
    // The star selects elements alone, so text between the sections does not count.
    RootOf(family).SelectChildNodes("*", children);
    for (int i = 0; i < children.GetSize(); ++i) {
        children[i].GetNodeName(name);
        names += (names.empty() ? u"" : u" ") + name;
    }
    return names;
}

// The sections must stand in a fixed order: FamilyTemplates, then ParameterMap, then FamilyTable,
// after any Categories. The cases lack both, the first of the two, or the second, so a new section
// has to be placed before, between or after existing ones.
TEST(TemplateEdit, MissingSectionsAreAddedWhereLoadingLooksForThem) {
    struct Case {
        const char16_t* family;
        const char16_t* children; // after AddMissingSections
    } const cases[] = {
        {u"<Family><FamilyTable><Columns><Column ColumnId='d' ValueType='double' UnitType='mm'/></Columns>"
         u"<Rows/></FamilyTable></Family>",
         u"FamilyTemplates ParameterMap FamilyTable"},
        {u"<Family><Categories/><ParameterMap/><FamilyTable><Columns><Column ColumnId='d' ValueType='double'/>"
         u"</Columns><Rows/></FamilyTable></Family>",
         u"Categories FamilyTemplates ParameterMap FamilyTable"},
        {u"<Family><FamilyTemplates/><FamilyTable><Columns><Column ColumnId='d' ValueType='double'/></Columns>"
         u"<Rows/></FamilyTable></Family>",
         u"FamilyTemplates ParameterMap FamilyTable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(partfam::ToUtf8(c.family));
        auto family = LoadFamily(c.family);
        CEncapFamilyMapping* mapping = family->GetEncapFamilyMapping();
        // Comes before the template and tie are added, because both need a section to be written
        // into.
        ASSERT_TRUE(mapping->AddMissingSections());
        ASSERT_TRUE(mapping->AddMissingSections()) << "a second call adds nothing and still succeeds";
        EXPECT_EQ(RootChildren(*family), c.children);

        CEncapFamilyTemplate* added = mapping->AddFamilyTemplate(u"Pin");
        ASSERT_TRUE(added && added->SetFileName(u"pin.FCStd"));
        CEncapFamilyTemplateParameter* parameter = added->AddParameter(u"D", u"");
        ASSERT_TRUE(parameter);
        // Set before the column is tied, because the parameter's object type is what decides the
        // column's classification: a user parameter makes it geometry.
        parameter->SetObjectType(u"kUserParameterObject");
        CEncapFamilyColumn* d = family->GetEncapFamilyTable()->GetFamilyColumnByID(u"d");
        ASSERT_TRUE(mapping->MapColumnToParameter(d, u"pin", parameter->GetId()));
        EXPECT_TRUE(d->IsGeometryColumn()) << "classified at once, as loading would";

        // The reloaded family is built from the document alone, so what follows proves that the
        // edits were written and not just kept in memory.
        auto reloaded = Reload(*family);
        CEncapFamilyMapping* again = reloaded->GetEncapFamilyMapping();
        std::u16string file;
        again->GetTemplateFileName(file);
        EXPECT_EQ(file, u"pin.FCStd");
        std::vector<std::u16string> columns;
        ASSERT_TRUE(again->GetParameterColumns(u"Pin", parameter->GetId(), columns));
        EXPECT_EQ(columns, std::vector<std::u16string>{u"d"});
        EXPECT_TRUE(reloaded->GetEncapFamilyTable()->GetFamilyColumnByID(u"d")->IsGeometryColumn());
        std::vector<CEncapFamilyMapping::BrokenTie> broken;
        EXPECT_FALSE(again->GetBrokenTies(broken));
    }
}

// Column, template and parameter must all exist. The three refusals below each lack one of them,
// in that order, and the check comes before anything is written.
TEST(TemplateEdit, ATieIsMadeOnceAndOnlyToWhatExists) {
    auto family = LoadFamily(uR"(<Family><FamilyTemplates><FamilyTemplate Name="Pin">
        <GeneralizedParameter Id="4" ObjectType="kPropertyObject" ObjectReferenceKey="Title" SubObjectId=""/>
      </FamilyTemplate></FamilyTemplates><ParameterMap/><FamilyTable><Columns>
        <Column ColumnId="t" ValueType="string"/></Columns><Rows/></FamilyTable></Family>)");
    CEncapFamilyMapping* mapping = family->GetEncapFamilyMapping();
    CEncapFamilyColumn* t = family->GetEncapFamilyTable()->GetFamilyColumnByID(u"t");
    EXPECT_FALSE(mapping->MapColumnToParameter(nullptr, u"Pin", 4));
    EXPECT_FALSE(mapping->MapColumnToParameter(t, u"Sleeve", 4));
    EXPECT_FALSE(mapping->MapColumnToParameter(t, u"Pin", 5));
    EXPECT_EQ(Count(*family, "//ColumnToTemplate"), 0) << "a refused tie leaves no record behind";

    // The template is found ignoring case, but the tie stores its own spelling, Pin, as the query
    // below requires. The second pass finds the tie and still reports success.
    for (int pass = 0; pass < 2; ++pass)
        ASSERT_TRUE(mapping->MapColumnToParameter(t, u"PIN", 4));
    EXPECT_EQ(Count(*family, "//ColumnToTemplate[@TableColumn='t']/TemplatesParameter/"
                             "TemplateParameter[@TemplateName='Pin' and @ParameterId='4']"),
              1);
    // The record is there without a reload and takes its key from parameter 4.
    ASSERT_TRUE(t->ColRavikData()) << "a property parameter makes a host-property column";
    EXPECT_EQ(t->ColRavikData()->ObjectRefKey(), u"Title");
}

// Both calls need an element to write into. The mapping has no document and the template no
// element, so they report false.
TEST(TemplateEdit, AFamilyWithoutADocumentGetsNoSections) {
    CEncapFamilyMapping detached;
    EXPECT_FALSE(detached.AddMissingSections());
    CEncapFamilyTemplate bare;
    EXPECT_FALSE(bare.SetFileName(u"x.FCStd"));
}

} // namespace
