// The writing commands of the partfam tool: what they write, where, and what they refuse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/ToolRunner.h"

namespace {

using partfam::test::ReadFileText;
using partfam::test::ToolRun;

// Runs the commands that write a family (set, add-member, delete-member, add-column, delete-column
// and import) and checks status, messages and the files left behind. The fixture writes this
// family to washers.xml in a directory of the test's own; a command then writes to out.xml through
// -o or over its input through --in-place, and the result is read back as raw text or through
// eval. Tests compare washers.xml with this constant byte for byte to prove that an input was left
// alone. The first test is a chain in which each step edits the result of the one before, so its
// steps cannot be reordered.
const char kFamily[] = R"(<Family DisplayName="Washers"><FamilyTable><Columns>
  <Column ColumnId="d" ValueType="double" UnitType="mm" KeyWeight="1"/>
  <Column ColumnId="OD" ValueType="double" UnitType="mm" ColumnwideValue="{d}*2"/>
  <Column ColumnId="Flat" ValueType="boolean"/>
</Columns><Rows>
  <Row RowId="w1"><Cell ColumnId="d">3</Cell></Row>
  <Row RowId="w2"><Cell ColumnId="d">4.5</Cell></Row>
</Rows></FamilyTable></Family>)";

class EditCommands : public ::testing::Test {
protected:
    void SetUp() override {
        m_cli = partfam::test::ToolPath();
        // GTEST_SKIP returns from SetUp, and the test body is then not run, so a build without the
        // tool skips these tests instead of failing them.
        if (m_cli.empty())
            GTEST_SKIP() << "PARTFAM_CLI names no tool";
        // The test's name is part of the path, so tests of this fixture running at the same time
        // do not share files.
        m_dir = std::string(PARTFAM_BINARY_DIR) + "/edit-test-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Leftovers must go first: a test that ends by writing out.xml would otherwise find it on
        // its next run, where its opening checks expect no output. The directory remains after the
        // test.
        std::system(("rm -rf " + partfam::test::ShellQuote(m_dir) + " && mkdir -p " + partfam::test::ShellQuote(m_dir))
                        .c_str());
        m_family = m_dir + "/washers.xml";
        // Binary mode keeps the bytes equal to kFamily. The temporary stream closes at the end of
        // the statement, so the file is complete before the tool reads it.
        std::ofstream(m_family, std::ios::binary) << kFamily;
        m_out = m_dir + "/out.xml";
    }
    ToolRun Partfam(const std::vector<std::string>& args) { return partfam::test::RunTool(m_cli, args, m_dir); }
    // The evaluated table of a family, as CSV.
    std::string Eval(const std::string& path) { return Partfam({"eval", path, "--format", "csv"}).out; }

    // m_family is the input and exists once SetUp is done; m_out is a path only, and the file
    // appears when a command writes it.
    std::string m_cli, m_dir, m_family, m_out;
};

TEST_F(EditCommands, EachCommandWritesItsChangeToTheOutputAndSaysWhatChanged) {
    ToolRun run = Partfam({"set", m_family, "--member", "w1", "--column", "d", "5", "-o", m_out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "member w1, column d: '3' -> '5'\n");
    // d becomes 5 and OD, which is {d}*2, evaluates to 10.
    EXPECT_NE(Eval(m_out).find("w1,5,10,"), std::string::npos) << "the formula follows";
    EXPECT_EQ(ReadFileText(m_family), kFamily) << "the input stays as it was";

    run = Partfam({"add-member", m_out, "--after", "w1", "d=7", "Flat=true", "--in-place"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The command line gives no id for the new member, so just the start of the message can be
    // checked.
    EXPECT_EQ(run.out.rfind("added member ", 0), 0u);
    const std::string csv = Eval(m_out);
    // The new row is found by its values instead: d=7, OD 7*2 = 14, and Flat. If it is missing,
    // find gives npos, the largest size_t, and added < w2 fails.
    const size_t w1 = csv.find("w1,"), added = csv.find(",7,14,true"), w2 = csv.find("w2,");
    EXPECT_TRUE(w1 < added && added < w2) << csv;

    run = Partfam({"add-member", m_out, "--copy-of", "w2", "--in-place"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("a copy of w2"), std::string::npos);

    // W2 finds the member stored as w2, and the message uses the stored spelling.
    run = Partfam({"delete-member", m_out, "--member", "W2", "--in-place"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "deleted member w2\n");
    EXPECT_EQ(Eval(m_out).find("w2,"), std::string::npos);

    run = Partfam(
        {"add-column", m_out, "--id", "ID", "--type", "double", "--unit", "mm", "--formula", "{OD}-{d}", "--in-place"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The values follow the column order d, OD, Flat, ID. w1 has no Flat cell, which evaluates to
    // the error text, and ID is 10-5 = 5.
    EXPECT_NE(Eval(m_out).find("w1,5,10,#EvalInvalidValue,5"), std::string::npos) << Eval(m_out);

    // ID reads OD: deleting OD would break it, so that takes --force.
    run = Partfam({"delete-column", m_out, "--column", "od", "--in-place"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("column OD is read by the formulas of ID; --force"), std::string::npos) << run.err;
    // The request ran with --in-place, so the column still being there shows that the refusal came
    // before any write.
    EXPECT_NE(ReadFileText(m_out).find("\"OD\""), std::string::npos) << "a refused request writes nothing";
    // --id and --column both name the column here. With --force OD goes even though the formula of
    // ID reads it.
    run = Partfam({"delete-column", m_out, "--id", "od", "--force", "--in-place"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "deleted column OD\n");
    // The quotes in the search text matter: they match an attribute naming the column, not a
    // mention as {OD} inside a formula.
    EXPECT_EQ(ReadFileText(m_out).find("\"OD\""), std::string::npos);
}

TEST_F(EditCommands, RefusedRequestsExitTwoWithOneLineAndWriteNothing) {
    // Covers unknown members and columns, values that do not fit the column's type, a formula that
    // is not closed, reads a missing column or reads its own, an id that is taken or starts with a
    // digit, and an unknown type. The last case deletes d, which the formula of OD reads, without
    // --force.
    const std::vector<std::vector<std::string>> refused = {
        {"set", m_family, "--member", "nope", "--column", "d", "1"},
        {"set", m_family, "--member", "w1", "--column", "nope", "1"},
        {"set", m_family, "--member", "w1", "--column", "d", "ten"},
        {"set", m_family, "--member", "w1", "--column", "Flat", "maybe"},
        {"add-member", m_family, "--after", "nope"},
        {"add-member", m_family, "--copy-of", "nope"},
        {"add-member", m_family, "nope=1"},
        {"add-member", m_family, "d=ten"},
        {"delete-member", m_family, "--member", "nope"},
        {"add-column", m_family, "--id", "X", "--type", "double", "--formula", "{d"},
        {"add-column", m_family, "--id", "X", "--type", "double", "--formula", "{nope}*2"},
        {"add-column", m_family, "--id", "X", "--type", "double", "--formula", "{X}+1"},
        {"add-column", m_family, "--id", "OD", "--type", "double"},
        {"add-column", m_family, "--id", "1X", "--type", "double"},
        {"add-column", m_family, "--id", "X", "--type", "float"},
        {"delete-column", m_family, "--id", "nope"},
        {"delete-column", m_family, "--column", "d"},
    };
    // Taken by value because the output option is appended to the arguments.
    for (std::vector<std::string> args : refused) {
        args.insert(args.end(), {"-o", m_out});
        const ToolRun run = Partfam(args);
        EXPECT_EQ(run.status, 2) << args[0] << " " << args[2];
        // Exactly one newline: a refusal that also printed a usage text over several lines would
        // fail.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(m_family), std::string::npos) << run.err;
        // Relies on ReadFileText giving an empty string for a file that does not exist.
        EXPECT_TRUE(ReadFileText(m_out).empty()) << args[0] << " " << args[2] << " wrote its output";
        EXPECT_EQ(ReadFileText(m_family), kFamily);
    }
}

// set, add-member and import apply the library's one check of a value against its column, and
// refuse in the same words.
TEST_F(EditCommands, EveryWritePathRefusesAValueTheColumnRefuses) {
    // Row r1 has no cell for d, which is why the reports further down start from an empty old
    // value.
    const std::string family = R"(<Family DisplayName="Nuts"><FamilyTable><Columns>
  <Column ColumnId="N" ValueType="integer"/><Column ColumnId="d" ValueType="double" UnitType="mm"/>
</Columns><Rows><Row RowId="r1"><Cell ColumnId="N">2</Cell></Row></Rows></FamilyTable></Family>)";
    std::ofstream(m_family, std::ios::binary | std::ios::trunc) << family;
    const std::string csv = m_dir + "/t.csv";
    std::ofstream(csv, std::ios::binary) << "RowId,N\r\nr1,2.5\r\n";
    // The expected text is searched for within the message. set names the member as well as the
    // column, while for add-member and import just the column part is checked.
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"set", m_family, "--member", "r1", "--column", "N", "2.5"}, "member r1, column N: not an integer: '2.5'"},
        {{"set", m_family, "--member", "r1", "--column", "d", "{d}*2"}, "member r1, column d: not a valid formula"},
        {{"add-member", m_family, "N=2.5"}, "column N: not an integer: '2.5'"},
        {{"import", m_family, csv}, "column N: not an integer: '2.5'"},
    };
    for (auto c : cases) {
        c.args.insert(c.args.end(), {"-o", m_out});
        const ToolRun run = Partfam(c.args);
        EXPECT_EQ(run.status, 2) << c.args[0];
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
        EXPECT_TRUE(ReadFileText(m_out).empty()) << c.args[0] << " wrote its output";
    }
    // What set then reports is what a read of the stored cell gives, and the text it stored.
    const std::pair<const char*, const char*> stored[] = {
        {"2 * 3 mm", "member r1, column d: '' -> '6' (stored as '2 * 3 mm', read in mm)\n"},
        {"5 in", "member r1, column d: '' -> '127' (stored as '5 in', read in mm)\n"},
        {"7", "member r1, column d: '' -> '7'\n"},
        // A comma is a decimal comma whatever the locale says, never a thousands separator.
        {"1,000", "member r1, column d: '' -> '1.000'\n"},
    };
    const char* locale = std::getenv("LC_ALL");
    // Copied before setenv, since changing the environment may invalidate the pointer that getenv
    // returned.
    const std::string saved = locale ? locale : "";
    setenv("LC_ALL", "C", 1);
    for (const auto& [value, line] : stored) {
        const ToolRun run = Partfam({"set", m_family, "--member", "r1", "--column", "d", value, "-o", m_out});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, line);
    }
    // An unset variable is removed again, not set to an empty string, so that later tests in this
    // process see the environment as it was.
    if (locale)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

// A deleted member's texts leave its string documents, so that they name no member the family
// lacks: beside the output with -o, over themselves with --in-place.
TEST_F(EditCommands, DeletingAMemberTakesItsStringsAlong) {
    const std::string strings = m_dir + "/washers.en-US.xml";
    // Both members have a text in column Flat, so each deletion below has one text to remove and
    // one to keep.
    std::ofstream(strings, std::ios::binary) << R"(<LocalizedStrings xml:lang="en-US"><Table>
<ColumnStrings ColumnId="Flat"><Title>Flat</Title><Rows><CellString RowId="w1">one</CellString>
<CellString RowId="w2">two</CellString></Rows></ColumnStrings></Table></LocalizedStrings>)";
    const std::string original = ReadFileText(strings);
    ToolRun run = Partfam({"delete-member", m_family, "--member", "w2", "--strings", strings, "-o", m_out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFileText(strings), original) << "the input's strings are not changed without --in-place";
    // The strings go beside the output under its name, with the language before the extension:
    // out.xml gives out.en-US.xml.
    const std::string written = ReadFileText(m_dir + "/out.en-US.xml");
    EXPECT_NE(written.find("RowId=\"w1\""), std::string::npos) << written;
    EXPECT_EQ(written.find("RowId=\"w2\""), std::string::npos) << written;
    run = Partfam({"info", m_out, "--strings", m_dir + "/out.en-US.xml"});
    EXPECT_EQ(run.err, "") << "no strings of members the family lacks";

    // The first run left both inputs as they were, so this one starts again from two members and
    // two texts. It deletes the other member, w1, and w2's text must survive.
    run = Partfam({"delete-member", m_family, "--member", "w1", "--strings", strings, "--in-place"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFileText(strings).find("RowId=\"w1\""), std::string::npos);
    EXPECT_NE(ReadFileText(strings).find("RowId=\"w2\""), std::string::npos);
}

// A refused formula says where it stops being one and what is wrong there.
TEST_F(EditCommands, FormulaSyntaxErrorsAreLocated) {
    // Characters count from 1. "{d}*(2" has six, so the missing bracket is reported at 7, just
    // past the end; in "{d} + * 2" the '*' is itself the seventh. The last formula is well formed,
    // so its message names no position.
    const std::pair<const char*, const char*> cases[] = {
        {"{d}*(2", "has a syntax error at character 7: ')' is missing at the end"},
        {"{d} + * 2", "has a syntax error at character 7: an operand is missing before '*'"},
        {"{d", "has a syntax error at character 1: '{' is not closed"},
        {"{nope}*2", "names a column the family does not have"},
    };
    for (const auto& [formula, message] : cases) {
        const ToolRun run =
            Partfam({"add-column", m_family, "--column", "X", "--type", "double", "--formula", formula, "-o", m_out});
        EXPECT_EQ(run.status, 2) << formula;
        EXPECT_NE(run.err.find(std::string("the formula '") + formula + "' " + message), std::string::npos) << run.err;
    }
}

TEST_F(EditCommands, TheInputIsOnlyOverwrittenOnRequest) {
    // Without -o or --in-place there is no place to write to, and the command refuses instead of
    // choosing the input.
    const ToolRun run = Partfam({"delete-member", m_family, "--member", "w1"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(ReadFileText(m_family), kFamily);
    // Giving both is refused as well, since they name two different targets.
    EXPECT_EQ(Partfam({"delete-member", m_family, "--member", "w1", "-o", m_out, "--in-place"}).status, 2);
    ASSERT_EQ(Partfam({"delete-member", m_family, "--member", "w1", "--in-place"}).status, 0);
    EXPECT_EQ(ReadFileText(m_family).find("w1"), std::string::npos);
    // Help succeeds although the arguments that set needs are absent.
    EXPECT_EQ(Partfam({"set", m_family, "--help"}).status, 0);
}

} // namespace
