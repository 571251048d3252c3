// partfam diff on pairs of families that differ in one way each.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CliFixture.h"

namespace {

using partfam::test::Cli;
using partfam::test::ToolRun;

// Runs the tool's diff command on pairs of family files and compares exit status and printed text:
// 1 when the two differ, 0 when they do not, 2 when one cannot be used. Most pairs start from the
// small family below, which the fixture writes to old.xml, with a copy altered by text replacement
// as the new side; the rest are spelled out in a test or taken from the example files. The
// replacements search this text literally and the expected lines quote its values, so rewording or
// respacing it can break tests further down.
const char kOld[] = R"(<Family DisplayName="Washers" Description="Plain"><FamilyTable><Columns>
  <Column ColumnId="d" ValueType="double" UnitType="mm" KeyWeight="1"/>
  <Column ColumnId="OD" ValueType="double" UnitType="mm" ColumnwideValue="{d}*2"/>
  <Column ColumnId="Note" ValueType="string"/>
</Columns><Rows>
  <Row RowId="w1"><Cell ColumnId="d">3</Cell><Cell ColumnId="Note">flat</Cell></Row>
  <Row RowId="w2"><Cell ColumnId="d">4.5</Cell></Row>
</Rows></FamilyTable></Family>)";

// Replaces the first occurrence of from in the base family. The text must occur there: otherwise
// find gives npos and replace throws std::out_of_range. Since the first match wins, patterns carry
// enough context to hit the right element: UnitType="mm" alone would change column d, while
// UnitType="mm" ColumnwideValue reaches OD.
std::string Changed(const std::string& from, const std::string& to) {
    std::string text = kOld;
    text.replace(text.find(from), from.size(), to);
    return text;
}

class Diff : public Cli {
protected:
    void SetUp() override {
        Cli::SetUp();
        m_old = Write("old.xml", kOld);
    }
    // Path of the unchanged base family, passed as the old side of a comparison.
    std::string m_old;
};

TEST_F(Diff, OneLinePerDifference) {
    // Each case makes one edit, from into to, and gives the complete output expected for it,
    // without the final newline. Taking out the Note column leaves w1's Note cell in its row, yet
    // the column line alone is expected.
    const struct {
        std::string from, to;
        const char* line;
    } cases[] = {
        {R"(DisplayName="Washers")", R"(DisplayName="Flat washers")",
         R"(property displayName: "Washers" -> "Flat washers")"},
        {R"( Description="Plain")", "", R"(property description: "Plain" -> "")"},
        {"</Columns>", R"(<Column ColumnId="Mass" ValueType="double" UnitType="g"/></Columns>)",
         "column added: Mass (double, g)"},
        {R"(<Column ColumnId="Note" ValueType="string"/>)", "", "column removed: Note"},
        {R"(ColumnId="Note" ValueType="string")", R"(ColumnId="Note" ValueType="integer")",
         R"(column Note type: "string" -> "integer")"},
        {R"(UnitType="mm" ColumnwideValue)", R"(UnitType="in" ColumnwideValue)", R"(column OD unit: "mm" -> "in")"},
        {"{d}*2", "{d}*2.2", R"(column OD formula: "{d}*2" -> "{d}*2.2")"},
        {"</Rows>", R"(<Row RowId="w3"><Cell ColumnId="d">5</Cell></Row></Rows>)", "member added: w3 (d=5)"},
        {R"(<Row RowId="w2"><Cell ColumnId="d">4.5</Cell></Row>)", "", "member removed: w2 (d=4.5)"},
        {">flat<", R"(>thin "x"<)", R"(cell w1 (d=3) Note: "flat" -> "thin \"x\"")"},
        {R"(<Cell ColumnId="Note">flat</Cell>)", "", R"(cell w1 (d=3) Note: "flat" -> (none))"},
        // Every column attribute a user can set.
        {R"(UnitType="mm" ColumnwideValue)", R"(UnitType="mm" KeyWeight="2" ColumnwideValue)",
         "column OD keyWeight: 0 -> 2"},
        {R"(ColumnId="Note" ValueType="string")", R"(ColumnId="Note" ValueType="string" Hidden="true")",
         "column Note hidden: false -> true"},
        {R"(ColumnId="Note" ValueType="string")", R"(ColumnId="Note" ValueType="string" Title="Notes")",
         R"(column Note title: "" -> "Notes")"},
        {R"(ColumnId="Note" ValueType="string")", R"(ColumnId="Note" ValueType="string" Custom="true")",
         "column Note custom: false -> true"},
        // Order: of columns, and of members (the one that left its neighbours is named).
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const ToolRun run = Partfam({"diff", m_old, Write("new.xml", Changed(c.from, c.to))});
        EXPECT_EQ(run.status, 1) << run.err;
        // The whole output is compared, so a side effect reported as a second line fails the case.
        // Changing the formula to {d}*2.2 moves w1's OD from 6 to 6.6, but without --evaluated
        // that must add no cell line.
        EXPECT_EQ(run.out, std::string(c.line) + "\n");
    }
    // Equal content under another file name counts as the same: status 0 and no output.
    const ToolRun same = Partfam({"diff", m_old, Write("same.xml", kOld)});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "");
}

TEST_F(Diff, EvaluatedComparesValues) {
    // A changed key changes the formula column's values too, and names the member by its new key.
    const std::string changed = Write("new.xml", Changed(">3<", ">4<"));
    // OD has no stored cell, so a plain diff reports just the edited d. The rows are still paired
    // although the key went from 3 to 4, because both carry RowId w1.
    EXPECT_EQ(Partfam({"diff", m_old, changed}).out, R"(cell w1 (d=4) d: "3" -> "4")"
                                                     "\n");
    const ToolRun evaluated = Partfam({"diff", "--evaluated", m_old, changed});
    EXPECT_EQ(evaluated.status, 1);
    // OD is {d}*2, so it goes from 3*2 = 6 to 4*2 = 8 and gets a line of its own after d.
    EXPECT_EQ(evaluated.out, "cell w1 (d=4) d: \"3\" -> \"4\"\ncell w1 (d=4) OD: \"6\" -> \"8\"\n");

    // The same values from another formula are no difference when evaluated.
    const std::string rewritten = Write("rewritten.xml", Changed("{d}*2", "{d}+{d}"));
    // 3+3 and 4.5+4.5 give the same 6 and 9 as doubling does, so no cell lines appear, but the
    // formula text itself is still reported. The option is accepted after the file names too.
    EXPECT_EQ(Partfam({"diff", m_old, rewritten, "--evaluated"}).out, "column OD formula: \"{d}*2\" -> \"{d}+{d}\"\n");
}

TEST_F(Diff, OrderOfColumnsAndMembers) {
    std::string reordered = Changed(R"(<Column ColumnId="Note" ValueType="string"/>)", "");
    // A replacement of length 0 inserts: Note, cut from the end of the columns on the line above,
    // goes in front of d. The row w1 is moved the same way, to just before the closing tag of the
    // rows.
    reordered.replace(reordered.find(R"(<Column ColumnId="d")"), 0, R"(<Column ColumnId="Note" ValueType="string"/>)");
    const std::string w1 = R"(<Row RowId="w1"><Cell ColumnId="d">3</Cell><Cell ColumnId="Note">flat</Cell></Row>)";
    reordered.replace(reordered.find(w1), w1.size(), "");
    reordered.replace(reordered.find("</Rows>"), 0, w1);
    const ToolRun run = Partfam({"diff", m_old, Write("new.xml", reordered)});
    EXPECT_EQ(run.status, 1);
    // Positions count from 1. Moving w1 behind w2 also shifts w2 from 2 to 1, but w2 gets no line.
    EXPECT_EQ(run.out, "column order: d, OD, Note -> Note, d, OD\nmember moved: w1 (d=3): position 1 -> 2\n");
}

// What the parameter map and the templates say, and each language's strings.
TEST_F(Diff, CategoriesTemplatesMappingsAndStrings) {
    // The old side maps category parameter p-d and parameter 1 of template Pin to column d. p-gone
    // is mapped to nothing, and template Old has no parameters.
    const std::string a = R"(<Family><Categories><Category InternalName="c">
  <CategoryParameter InternalName="p-d"/><CategoryParameter InternalName="p-gone"/></Category></Categories>
<FamilyTemplates><FamilyTemplate Name="Pin" FileName="pin.tpl">
  <GeneralizedParameter Id="1" ObjectType="kUserParameterObject" ObjectReferenceKey="d" SubObjectId=""/>
</FamilyTemplate><FamilyTemplate Name="Old" FileName="old.tpl"/></FamilyTemplates>
<ParameterMap><MemberParametersMap><ParamsToColumn>
  <ParamToColumn TableColumn="d"><CategoryParameterRef CategoryParameter="p-d"/></ParamToColumn>
</ParamsToColumn><ColumnsToTemplate><ColumnToTemplate TableColumn="d"><TemplatesParameter>
  <TemplateParameter TemplateName="Pin" ParameterId="1"/></TemplatesParameter></ColumnToTemplate>
</ColumnsToTemplate></MemberParametersMap></ParameterMap>
<FamilyTable><Columns><Column ColumnId="d" ValueType="double" UnitType="mm" KeyWeight="1"/></Columns>
<Rows><Row RowId="p1"><Cell ColumnId="d">3</Cell></Row></Rows></FamilyTable></Family>)";
    std::string b = a;
    // Edits b in place, so each call searches the result of the calls before it. As in Changed,
    // the text must be present and its first occurrence is replaced.
    const auto change = [&b](const std::string& from, const std::string& to) {
        b.replace(b.find(from), from.size(), to);
    };
    change(R"(<CategoryParameter InternalName="p-gone"/>)", R"(<CategoryParameter InternalName="p-new"/>)");
    change(R"(FileName="pin.tpl">)", R"(FileName="pin2.tpl">
  <GeneralizedParameter Id="2" ObjectType="kPartFeatureObject" ObjectReferenceKey="Chamfer" SubObjectId=""/>)");
    change(R"(<FamilyTemplate Name="Old" FileName="old.tpl"/>)", R"(<FamilyTemplate Name="New" FileName="new.tpl"/>)");
    // Moves the mapping of column d from Pin's parameter 1 to the parameter 2 inserted above.
    // Parameter 1 therefore ends up with no columns.
    change(R"(ParameterId="1")", R"(ParameterId="2")");
    // The family has no column named nope, so the diff must show p-d as mapped to nothing instead
    // of printing that name. The pattern includes the following tag to leave the template
    // mapping's TableColumn alone.
    change(R"(TableColumn="d"><CategoryParameterRef)", R"(TableColumn="nope"><CategoryParameterRef)");
    const ToolRun run = Partfam({"diff", Write("a.xml", a), Write("b.xml", b)});
    EXPECT_EQ(run.status, 1);
    // The order of the lines is part of the check: category parameters come before templates, and
    // within both the removed ones come first, then the changed, then the added.
    EXPECT_EQ(run.out, "category parameter removed: c/p-gone\n"
                       "category parameter c/p-d: column \"d\" -> nothing\n"
                       "category parameter added: c/p-new (nothing)\n"
                       "template removed: Old\n"
                       "template Pin file: \"pin.tpl\" -> \"pin2.tpl\"\n"
                       "template Pin parameter 1 columns: [\"d\"] -> []\n"
                       "template Pin parameter added: 2 (Chamfer)\n"
                       "template added: New (new.tpl)\n");

    const std::string family = Example("hexscrew.xml"), english = Example("hexscrew.en-US.xml");
    std::string renamed = partfam::test::ReadFileText(english);
    // 11 is the length of "Thread size"; a different search text needs a different count.
    renamed.replace(renamed.find("Thread size"), 11, "Nominal size");
    // The same family stands on both sides, so any difference must come from the strings. The new
    // side lists two documents separated by a comma, and de-DE is missing from the old side, which
    // makes it an added language.
    const ToolRun strings = Partfam({"diff", family, family, "--old-strings", english, "--new-strings",
                                     Write("en.xml", renamed) + "," + Example("hexscrew.de-DE.xml")});
    EXPECT_EQ(strings.status, 1);
    EXPECT_EQ(strings.out, "language added: de-DE\nstring en-US column d title: \"Thread size\" -> \"Nominal size\"\n");
}

// Every edit renews the member's revision; a user comparing content leaves that column out.
TEST_F(Diff, IgnoredColumnsAndQuiet) {
    const std::string family = Example("hexscrew.xml"), edited = m_dir + "/edited.xml";
    const std::string member = "c25445b4-4ed9-4127-b8fa-f6737981fb8c";
    ASSERT_EQ(Partfam({"set", family, "--member", member, "--column", "l", "12", "-o", edited}).status, 0);
    const ToolRun all = Partfam({"diff", family, edited});
    // The revision's new value is not spelled out here, so the test looks for the column's name
    // instead of comparing the whole output.
    EXPECT_NE(all.out.find(" MEMBER_REVISION: "), std::string::npos) << all.out;
    // The column is named in lower case on purpose: the option must match MEMBER_REVISION
    // regardless of case.
    const ToolRun ignored = Partfam({"diff", family, edited, "--ignore-column", "member_revision"});
    EXPECT_EQ(ignored.status, 1);
    // The label shows l=12, the key value after the edit, while the cell line gives both values.
    EXPECT_EQ(ignored.out, "cell " + member + " (d=3, l=12) l: \"10\" -> \"12\"\n");
    // Quiet drops the text but keeps the status, so a script can still tell that the files differ.
    const ToolRun quiet = Partfam({"diff", family, edited, "-q"});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
    // With both changed columns ignored nothing is left to report, and the status falls to 0.
    EXPECT_EQ(Partfam({"diff", family, edited, "--quiet", "--ignore-column", "MEMBER_REVISION,l"}).status, 0);
}

TEST_F(Diff, JsonAndUnusableInput) {
    const std::string changed = Write("new.xml", Changed(">flat<", ">thin<"));
    const ToolRun run = Partfam({"diff", m_old, changed, "--format", "json"});
    EXPECT_EQ(run.status, 1);
    // Parsed values are compared, so spacing and the order of members do not matter. Passing false
    // makes parse return a discarded value on malformed output instead of throwing, and the
    // comparison then fails with the output shown.
    EXPECT_EQ(nlohmann::json::parse(run.out, nullptr, false),
              nlohmann::json::parse(R"({"format": 2, "old": ")" + m_old + R"(", "new": ")" + changed +
                                    R"(", "same": false,
        "differences": [{"kind": "cell", "member": "w1", "keys": {"d": 3}, "column": "Note",
                         "old": "flat", "new": "thin"}]})"))
        << run.out;
    const ToolRun same = Partfam({"diff", m_old, m_old, "--format", "json"});
    EXPECT_EQ(same.status, 0);
    // This searches the raw text, so unlike the comparison above it depends on the space after the
    // colon.
    EXPECT_NE(same.out.find("\"same\": true"), std::string::npos) << same.out;

    // One path that does not exist and one file whose root element is not closed. Status 2 keeps
    // such failures apart from 1, which means a difference was found.
    for (const std::string& other : {m_dir + "/missing.xml", Write("broken.xml", "<Family>")}) {
        const ToolRun bad = Partfam({"diff", m_old, other});
        EXPECT_EQ(bad.status, 2);
        // rfind with position 0 tests for a prefix: the message must begin with the file at fault,
        // here the second argument.
        EXPECT_EQ(bad.err.rfind("partfam: " + other, 0), 0u) << bad.err;
    }
}

} // namespace
