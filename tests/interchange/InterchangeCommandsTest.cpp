// The tool's export, import and import-bolts commands: what they write, and that a refused or
// unreadable table writes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/ToolRunner.h"

namespace {

using partfam::test::ReadFileText;
using partfam::test::ShellQuote;
using partfam::test::ToolRun;

const std::string kExample = std::string(PARTFAM_SOURCE_DIR) + "/examples/hexscrew.xml";

// Gives each test the tool's path, an empty folder of its own and an output path in it, m_out,
// which does not exist until the tool writes it.
class InterchangeCommands : public ::testing::Test {
protected:
    void SetUp() override {
        m_cli = partfam::test::ToolPath();
        // The skip also leaves SetUp, so no folder is made, and the test body does not run.
        if (m_cli.empty())
            GTEST_SKIP() << "PARTFAM_CLI names no tool";
        // The test's name is part of the path, so tests running side by side do not overwrite each
        // other's files.
        m_dir = std::string(PARTFAM_BINARY_DIR) + "/interchange-test-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Removing the old folder matters for OutWritten: an out.xml left by an earlier run would
        // look like one written now.
        std::system(("rm -rf " + ShellQuote(m_dir) + " && mkdir -p " + ShellQuote(m_dir)).c_str());
        m_out = m_dir + "/out.xml";
    }
    ToolRun Partfam(const std::vector<std::string>& args) { return partfam::test::RunTool(m_cli, args, m_dir); }
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = m_dir + "/" + name;
        // Binary mode keeps line ends and zero bytes as given. The temporary stream closes at the
        // end of the statement, so the file is complete before a command reads it.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    bool OutWritten() const { return std::ifstream(m_out).good(); }

    std::string m_cli, m_dir, m_out;
};

TEST_F(InterchangeCommands, UnchangedTableWritesTheFamilyByteForByte) {
    const std::string table = m_dir + "/table.csv";
    const ToolRun exported = Partfam({"export", kExample, "-o", table});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const ToolRun imported = Partfam({"import", kExample, table, "-o", m_out});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "0 cells changed, 0 members added, 0 deleted, 0 columns added\n");
    // Compares with the input file itself, so a change in mere layout, such as white space, fails
    // as well.
    EXPECT_EQ(ReadFileText(m_out), ReadFileText(kExample));

    const std::string workbook = m_dir + "/table.xlsx";
    ASSERT_EQ(Partfam({"export", kExample, "-o", workbook}).status, 0);
    // A workbook is a ZIP archive, and those begin with "PK". Only the kind of file is checked
    // here, not its cells.
    EXPECT_EQ(ReadFileText(workbook).substr(0, 2), "PK");
}

TEST_F(InterchangeCommands, DryRunPrintsTheChangesAndWritesNothing) {
    // "-" as the output sends the table to standard output.
    std::string csv = Partfam({"export", kExample, "-o", "-"}).out;
    // Finds the first member whose l is 10 and whose designation is empty. Replacing the four
    // characters ",10," changes only l and leaves the fields after it in place.
    const size_t cell = csv.find(",10,,Active");
    ASSERT_NE(cell, std::string::npos);
    csv.replace(cell, 4, ",12,");
    const ToolRun run = Partfam({"import", kExample, Write("edited.csv", csv), "--dry-run"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "row 2, member c25445b4-4ed9-4127-b8fa-f6737981fb8c, column l: '10' -> '12'\n"
                       "dry run: 1 cells changed, 0 members added, 0 deleted, 0 columns added; nothing written\n");
}

TEST_F(InterchangeCommands, RefusedCellsAreEachListedAndNothingIsWritten) {
    // The table mixes faults with a good edit, l = 12 in row 2. The last row has no ID, yet its
    // cells are checked like the others.
    const std::string table =
        Write("bad.csv", "RowId,d,l,Grade\r\nc25445b4-4ed9-4127-b8fa-f6737981fb8c,three,12,A\r\n,4,x,B\r\n");
    const ToolRun run = Partfam({"import", kExample, table, "-o", m_out});
    EXPECT_EQ(run.status, 2);
    // The unknown column is reported at row 1, the header, and does not keep the cells below from
    // being checked, so the user sees all three refusals in one run.
    EXPECT_EQ(run.err, "partfam: " + table + ": row 1, column Grade: the family has no such column\n" +
                           "partfam: " + table + ": row 2, column d: not a number: 'three'\n" + "partfam: " + table +
                           ": row 3, column l: not a number: 'x'\n" + "partfam: " + kExample +
                           ": nothing written: 3 refused (--add-columns adds unknown columns)\n");
    EXPECT_FALSE(OutWritten());
}

TEST_F(InterchangeCommands, HostileTablesAreRefusedInOneLine) {
    const std::string header = "RowId,d,k,s,e,l,designation,STATUS,MEMBER_REVISION\r\n";
    // Texts with zero bytes are built with an explicit length, since a plain literal would end at
    // the first of them.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"unbalanced.csv", header + "\"c25445b4,3,2,5.5,,10,,Active,x\r\n"},
        {"huge.csv", header + "a,\"" + std::string(10 << 20, '9') + "\",,,,,,,\r\n"},
        {"nul.csv", header + std::string("a,3\0,,,,,,,\r\n", 14)},
        {"columns.csv", header + "a,3,2\r\n"},
        {"latin1.csv", header + "a,3,2,5.5,,10,Schraube gro\xDF,Active,x\r\n"},
        {"utf16.csv", std::string("\xFF\xFER\0o\0w\0I\0d\0", 12)},
        {"empty.csv", ""},
    };
    for (const auto& c : cases) {
        const std::string table = Write(c.name, c.text);
        const ToolRun run = Partfam({"import", kExample, table, "-o", m_out});
        EXPECT_EQ(run.status, 2) << c.name;
        // rfind from position 0 tests for a beginning: the message has to name the table first.
        EXPECT_EQ(run.err.rfind("partfam: " + table + ": ", 0), 0u) << c.name << ": " << run.err;
        // Exactly one line end, so neither a second message nor the oversized field's text spills
        // into the output.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
        // All cases share m_out and nothing deletes it between them, so a file written by one case
        // would fail the later ones too.
        EXPECT_FALSE(OutWritten()) << c.name;
    }
}

// A supplier's table: no RowId, ';' separators, the key columns l and d in its own order.
TEST_F(InterchangeCommands, TableWithoutIdsIsMatchedByKey) {
    const std::string table = Write("supplier.csv", "l;d;k\r\n10;3;2.1\r\n60;24;15\r\n");
    const ToolRun dry = Partfam({"import", kExample, table, "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, "row 2: member c25445b4-4ed9-4127-b8fa-f6737981fb8c, matched by its key\n"
                       "row 2, member c25445b4-4ed9-4127-b8fa-f6737981fb8c, column k: '2' -> '2.1'\n"
                       "row 3: new member (new ID)\n"
                       "dry run: 1 cells changed, 1 members added, 0 deleted, 0 columns added; nothing written\n");
    const ToolRun run = Partfam({"import", kExample, table, "-o", m_out});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string exported = Partfam({"export", m_out, "-o", "-"}).out;
    EXPECT_NE(exported.find(",3,2.1,5.5,,10,"), std::string::npos) << exported;
    EXPECT_NE(exported.find(",24,15,,,60,"), std::string::npos) << exported;

    // The separator given, where the header line alone would say ','.
    const std::string given = Write("given.csv", "l;d,k\r\n10;3,2.1\r\n");
    const ToolRun semicolon = Partfam({"import", kExample, given, "--dry-run", "--delimiter", ";"});
    EXPECT_EQ(semicolon.status, 2);
    EXPECT_NE(semicolon.err.find("row 1, column d,k: the family has no such column"), std::string::npos)
        << semicolon.err;
}

TEST_F(InterchangeCommands, KeyRefusalsAreOneLineAndWriteNothing) {
    const std::string shared = Write("shared.xml", R"(<Family><FamilyTable><Columns>
  <Column ColumnId="d" ValueType="double" KeyWeight="1"/><Column ColumnId="l" ValueType="double" KeyWeight="2"/>
</Columns><Rows>
  <Row RowId="a"><Cell ColumnId="d">3</Cell><Cell ColumnId="l">10</Cell></Row>
  <Row RowId="b"><Cell ColumnId="d">4</Cell><Cell ColumnId="l">10</Cell></Row>
  <Row RowId="c"><Cell ColumnId="d">4</Cell><Cell ColumnId="l">10</Cell></Row>
</Rows></FamilyTable></Family>)");
    const std::string before = ReadFileText(shared);
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"missing.csv", "d\r\n3\r\n", "row 1: the table has no RowId column"},
        {"empty.csv", "d;l\r\n3;\r\n", "row 2, column l: the key cell is empty"},
        {"shared.csv", "d;l\r\n4;10\r\n", "row 2: its key (d=4, l=10) matches several members: b and c"},
    };
    for (const auto& c : cases) {
        const std::string table = Write(c.name, c.text);
        for (const char* write : {"-o", "--in-place"}) {
            std::vector<std::string> args = {"import", shared, table, write};
            if (std::string(write) == "-o")
                args.push_back(m_out);
            const ToolRun run = Partfam(args);
            EXPECT_EQ(run.status, 2) << c.name;
            EXPECT_EQ(run.err.rfind("partfam: " + table + ": " + c.message, 0), 0u) << c.name << ": " << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.name << ": " << run.err;
            EXPECT_FALSE(OutWritten()) << c.name;
            EXPECT_EQ(ReadFileText(shared), before) << c.name;
        }
    }
    const ToolRun delimiter = Partfam({"import", shared, Write("t.csv", "d\r\n"), "--dry-run", "--delimiter", "x"});
    EXPECT_EQ(delimiter.status, 2);
    EXPECT_EQ(delimiter.err, "partfam: --delimiter 'x': use ',', ';', '|' or a tab\n");
}

TEST_F(InterchangeCommands, BoltsClassBecomesAFamily) {
    const std::string nuts = std::string(PARTFAM_SOURCE_DIR) + "/../shared/data/bolts/nut.blt";
    if (!std::ifstream(nuts).good())
        GTEST_SKIP() << "no BOLTS tables at " << nuts;
    const ToolRun run = Partfam({"import-bolts", nuts, "--class", "hexagonnut1", "-o", m_out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "hexagonnut1: 49 members, 5 columns\n");
    const ToolRun eval = Partfam({"eval", m_out, "--format", "csv", "--columns", "key,d1,s"});
    ASSERT_EQ(eval.status, 0) << eval.err;
    // The leading comma and the line end pin whole fields: key M8, d1 8 and s 13, with nothing
    // after them.
    EXPECT_NE(eval.out.find(",M8,8,13\r\n"), std::string::npos) << eval.out;

    const ToolRun unknown = Partfam({"import-bolts", nuts, "--class", "washer", "-o", m_dir + "/w.xml"});
    EXPECT_EQ(unknown.status, 2);
    // The message also offers the classes that do exist; the comma at the end of the expected part
    // shows that more than one is listed.
    EXPECT_NE(unknown.err.find("no class 'washer' (classes: hexagonthinnut1,"), std::string::npos) << unknown.err;
}

TEST_F(InterchangeCommands, HostileBoltsFilesAreRefusedInOneLine) {
    const std::string cls = "    parameters:\n      types: {key: Table Index, d: Length (mm)}\n"
                            "      tables: {index: key, columns: [d], data: {M3: [3]}}\n";
    std::string aliased = "classes:\n  - &c\n    id: c\n" + cls;
    for (int k = 0; k < 5000; ++k)
        aliased += "  - *c\n";
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"latin1.blt", "classes:\n  - id: c\n    names: {name: Gro\xDF}\n" + cls, "line 3: the text is not UTF-8"},
        {"surrogate.blt", "classes:\n  - id: c\n    names: {name: \xED\xA0\x80}\n" + cls,
         "line 3: the text is not UTF-8"},
        {"aliased.blt", aliased, "class 'c': the file has more than one class 'c'"},
    };
    for (const auto& c : cases) {
        const std::string file = Write(c.name, c.text);
        const ToolRun run = Partfam({"import-bolts", file, "--class", "c", "-o", m_out});
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_EQ(run.err.rfind("partfam: " + file + ": " + c.message, 0), 0u) << c.name << ": " << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.name << ": " << run.err;
        EXPECT_FALSE(OutWritten()) << c.name;
    }
    // An empty ID names no class (it must not fall back to the first one).
    const ToolRun empty =
        Partfam({"import-bolts", Write("one.blt", "classes:\n  - id: c\n" + cls), "--class", "", "-o", m_out});
    EXPECT_EQ(empty.status, 2) << empty.out;
    EXPECT_FALSE(OutWritten());
}

} // namespace
