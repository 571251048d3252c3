// partfam diff on pairs of families that differ in one way each.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CliFixture.h"

namespace {

using partfam::test::Cli;
using partfam::test::ToolRun;

const char kOld[] = R"(<Family DisplayName="Washers" Description="Plain"><FamilyTable><Columns>
  <Column ColumnId="d" ValueType="double" UnitType="mm" KeyWeight="1"/>
  <Column ColumnId="OD" ValueType="double" UnitType="mm" ColumnwideValue="{d}*2"/>
  <Column ColumnId="Note" ValueType="string"/>
</Columns><Rows>
  <Row RowId="w1"><Cell ColumnId="d">3</Cell><Cell ColumnId="Note">flat</Cell></Row>
  <Row RowId="w2"><Cell ColumnId="d">4.5</Cell></Row>
</Rows></FamilyTable></Family>)";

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
    std::string m_old;
};

TEST_F(Diff, OneLinePerDifference) {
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const ToolRun run = Partfam({"diff", m_old, Write("new.xml", Changed(c.from, c.to))});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, std::string(c.line) + "\n");
    }
    const ToolRun same = Partfam({"diff", m_old, Write("same.xml", kOld)});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "");
}

TEST_F(Diff, EvaluatedComparesValues) {
    // A changed key changes the formula column's values too, and names the member by its new key.
    const std::string changed = Write("new.xml", Changed(">3<", ">4<"));
    EXPECT_EQ(Partfam({"diff", m_old, changed}).out, R"(cell w1 (d=4) d: "3" -> "4")"
                                                     "\n");
    const ToolRun evaluated = Partfam({"diff", "--evaluated", m_old, changed});
    EXPECT_EQ(evaluated.status, 1);
    EXPECT_EQ(evaluated.out, "cell w1 (d=4) d: \"3\" -> \"4\"\ncell w1 (d=4) OD: \"6\" -> \"8\"\n");

    // The same values from another formula are no difference when evaluated.
    const std::string rewritten = Write("rewritten.xml", Changed("{d}*2", "{d}+{d}"));
    EXPECT_EQ(Partfam({"diff", m_old, rewritten, "--evaluated"}).out, "column OD formula: \"{d}*2\" -> \"{d}+{d}\"\n");
}

TEST_F(Diff, JsonAndUnusableInput) {
    const std::string changed = Write("new.xml", Changed(">flat<", ">thin<"));
    const ToolRun run = Partfam({"diff", m_old, changed, "--format", "json"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(nlohmann::json::parse(run.out, nullptr, false),
              nlohmann::json::parse(R"({"format": 2, "old": ")" + m_old + R"(", "new": ")" + changed +
                                    R"(", "same": false,
        "differences": [{"kind": "cell", "member": "w1", "keys": {"d": 3}, "column": "Note",
                         "old": "flat", "new": "thin"}]})"))
        << run.out;
    const ToolRun same = Partfam({"diff", m_old, m_old, "--format", "json"});
    EXPECT_EQ(same.status, 0);
    EXPECT_NE(same.out.find("\"same\": true"), std::string::npos) << same.out;

    for (const std::string& other : {m_dir + "/missing.xml", Write("broken.xml", "<Family>")}) {
        const ToolRun bad = Partfam({"diff", m_old, other});
        EXPECT_EQ(bad.status, 2);
        EXPECT_EQ(bad.err.rfind("partfam: " + other, 0), 0u) << bad.err;
    }
}

} // namespace
