// The partfam tool, run as a user would: its output, its messages and its exit statuses.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "CliFixture.h"
#include "partfam.h"

namespace {

using partfam::test::Cli;
using partfam::test::kFamily;
using partfam::test::ToolRun;

// Passes two language files to info and looks for the title, the languages in the order given, a
// formula as written, and the headings of the member part.
TEST_F(Cli, InfoShowsHeaderColumnsAndMembers) {
    // --strings takes one file each time; "--strings a b" would make b an operand.
    const ToolRun run = Partfam({"info", Example("hexscrew.xml"), "--strings", Example("hexscrew.en-US.xml"),
                                 "--strings", Example("hexscrew.de-DE.xml")});
    // The error text is streamed into the failure message, so a refused command line explains
    // itself in the test log.
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* text : {"Hexagon head screw ISO 4017", "en-US, de-DE", "{s}/cos(30 deg)", "Members", "status"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
}

// Evaluates the small washers family in CSV, XML and the default text table, then an example
// family with German strings. A cell that fails is shown as #EvalFailed and does not change the
// exit status.
TEST_F(Cli, EvalFormats) {
    const std::string family = Write("washers.xml", kFamily);
    const ToolRun csv = Partfam({"eval", family, "--format", "csv", "--columns", "d,OD,Note,Bad"});
    // For w1, OD is 3*2 = 6 and Bad fails because {Missing} is no column. For w2, OD is 4.5*2 = 9,
    // Note is empty, and its own cell 1 takes the place of the broken formula. Lines end in CRLF,
    // and the Note field is quoted because it holds a comma and quotes.
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, "RowId,d,OD,Note,Bad\r\nw1,3,6,\"flat, \"\"thin\"\"\",#EvalFailed\r\n"
                       "w2,4.5,9,,1\r\n");

    // The library's evaluated export, written as UTF-8.
    const ToolRun xml = Partfam({"eval", family, "--format=xml"});
    EXPECT_EQ(xml.status, 0) << xml.err;
    // The same family is loaded through the library with no strings, so the tool's XML can be
    // compared with what the library itself exports.
    CEncapFamily loaded(partfam::ToUtf16(kFamily), {}, u"", new CDefaultEvaluatorProvider, false);
    std::u16string exported;
    ASSERT_TRUE(loaded.GetEncapFamilyTable()->GetEvaluatedXml(exported));
    std::string expected = partfam::ToUtf8(exported);
    // The export declares UTF-16 in its XML declaration, while the tool writes UTF-8 and has to
    // say so. The replaced text is 6 characters long; were it absent, replace would throw and fail
    // the test.
    expected.replace(expected.find("UTF-16"), 6, "UTF-8");
    EXPECT_EQ(xml.out, expected);
    // Besides equality with the library, these two look at actual values, so an error shared by
    // the tool and the library call would still show.
    EXPECT_NE(xml.out.find("<Row RowId=\"w1\"><Cell ColumnId=\"d\">3</Cell>"), std::string::npos) << xml.out;
    EXPECT_NE(xml.out.find("<Cell ColumnId=\"OD\">6</Cell>"), std::string::npos) << xml.out;

    // Without --format the output is the text table, and the failed cell is visible there as well.
    const ToolRun table = Partfam({"eval", family});
    EXPECT_EQ(table.status, 0);
    EXPECT_NE(table.out.find("#EvalFailed"), std::string::npos) << table.out;

    // Both the strings file and --lang are given, so the designation is put together with the
    // German strings. The comma after M3x10 shows that e follows in the order asked for by
    // --columns.
    const ToolRun german = Partfam({"eval", Example("hexscrew.xml"), "--strings", Example("hexscrew.de-DE.xml"),
                                    "--lang", "de-DE", "--format", "csv", "--columns", "designation,e"});
    EXPECT_EQ(german.status, 0) << german.err;
    EXPECT_NE(german.out.find("ISO 4017 M3x10,6.350853"), std::string::npos) << german.out;
}

// The members of a family with a key, a value without units, a broken formula and a text beyond
// ASCII, numbered from `first`.
std::string StreamedFamily(int first, int last) {
    // A range with last below first adds no rows, which gives a family with columns and no
    // members; the JSON check uses that with (1, 0).
    std::string rows;
    for (int i = first; i <= last; ++i)
        rows += "<Row RowId=\"m" + std::to_string(i) + "\"><Cell ColumnId=\"d\">" + std::to_string(i) +
                "</Cell><Cell ColumnId=\"Name\">N\u00e4" + std::to_string(i) + "</Cell></Row>";
    // A multiplies two lengths in a length column, so its values come out with a warning about
    // units. S lacks its closing parenthesis and fails for every member.
    return R"(<Family><FamilyTable><Columns>
  <Column ColumnId="d" ValueType="double" UnitType="mm" KeyWeight="1"/>
  <Column ColumnId="A" ValueType="double" UnitType="mm" ColumnwideValue="{d}*{d}"/>
  <Column ColumnId="S" ValueType="double" UnitType="mm" ColumnwideValue="{d}*(2"/>
  <Column ColumnId="Name" ValueType="string"/>
</Columns><Rows>)" +
           rows + "</Rows></FamilyTable></Family>";
}

// CSV goes out as the members are evaluated, in pieces; standard output, -o and --out-dir get the
// same bytes, and the messages come once every member is in.
TEST_F(Cli, EvalGivesTheSameTextStreamedAsHeld) {
    const int members = 4000; // well beyond one piece of output
    // The full path that Write returns is kept, because the warning below begins with the family
    // as it was named on the command line.
    const std::string many = Write("many.xml", StreamedFamily(1, members));
    std::string expected = "RowId,d,A,S,Name\r\n";
    for (int i = 1; i <= members; ++i)
        expected += "m" + std::to_string(i) + "," + std::to_string(i) + "," + std::to_string(i * i) +
                    ",#EvalFailed,N\u00e4" + std::to_string(i) + "\r\n";
    // One line stands for all 4000 values: the count, the first three members, then dots. The
    // failures in S add no line here, as they are visible in the cells.
    const std::string warning =
        "partfam: warning: " + many + ": column A: 4000 values evaluated without units (m1, m2, m3, ...)\n";
    const ToolRun streamed = Partfam({"eval", many, "--format", "csv"});
    EXPECT_EQ(streamed.status, 0);
    EXPECT_EQ(streamed.out, expected);
    EXPECT_EQ(streamed.err, warning);
    // The output gets another name than many.xml in the same folder, so the family stays intact
    // for the runs that follow.
    const std::string out = m_dir + "/many.out.csv";
    const ToolRun toFile = Partfam({"eval", many, "--format", "csv", "-o", out});
    EXPECT_EQ(toFile.status, 0);
    EXPECT_EQ(toFile.err, warning);
    EXPECT_EQ(partfam::test::ReadFileText(out), expected);
    // The test does not make the csv folder, so the tool has to. The file takes the family's name
    // with the extension of the format: many.xml becomes many.csv.
    const ToolRun toFolder = Partfam({"eval", many, "--format", "csv", "--out-dir", m_dir + "/csv"});
    EXPECT_EQ(toFolder.status, 0);
    EXPECT_EQ(toFolder.out, "");
    EXPECT_EQ(toFolder.err, warning);
    EXPECT_EQ(partfam::test::ReadFileText(m_dir + "/csv/many.csv"), expected);

    // JSON, written a member at a time, is the document as it would be written whole.
    const ToolRun json = Partfam({"eval", many, "--format", "json"});
    EXPECT_EQ(json.status, 0);
    // The ordered variant keeps the keys in the order read, which the comparison below depends on.
    // The last argument turns off exceptions, so bad JSON gives a discarded value that the next
    // line reports.
    const auto parsed = nlohmann::ordered_json::parse(json.out, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << json.out.substr(0, 2000);
    // Parsing and dumping with an indent of 2 must reproduce the output exactly, so commas,
    // indentation and escapes written piece by piece match those of the whole document.
    EXPECT_EQ(json.out, parsed.dump(2) + "\n");
    ASSERT_EQ(parsed["members"].size(), static_cast<size_t>(members));
    // The last member, m4000, sits at index 3999, and its A is 4000*4000.
    EXPECT_EQ(parsed["members"][members - 1]["values"]["A"], members * members);
    EXPECT_EQ(parsed["members"][members - 1]["warnings"]["A"], "EvalUnitless");
    // JSON carries the warnings inside each member, so nothing is said on standard error, unlike
    // CSV and the text table.
    EXPECT_EQ(json.err, "");
    // With no members the array has to close on the same line. Comparing from "members" to the end
    // also fixes the closing brace and the final newline.
    const ToolRun none = Partfam({"eval", Write("none.xml", StreamedFamily(1, 0)), "--format", "json"});
    EXPECT_EQ(none.out.substr(none.out.find("\"members\"")), "\"members\": []\n}\n");

    // The text table is held for its widths: characters are counted, not bytes, and numbers are
    // aligned to the right.
    const std::string few = Write("few.xml", StreamedFamily(8, 11));
    const ToolRun table = Partfam({"eval", few});
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(table.out, "#  d   A    S            Name\n"
                         "-  --  ---  -----------  ----\n"
                         "1  8   64   #EvalFailed  N\u00e48\n"
                         "2  9   81   #EvalFailed  N\u00e49\n"
                         "3  10  100  #EvalFailed  N\u00e410\n"
                         "4  11  121  #EvalFailed  N\u00e411\n");
    // Four members are affected and three are named, so the dots appear as soon as there is one
    // more than the list shows.
    EXPECT_EQ(table.err,
              "partfam: warning: " + few + ": column A: 4 values evaluated without units (m8, m9, m10, ...)\n");

    // An output that cannot be written is a failure, however little of it there is.
    if (std::filesystem::exists("/dev/full"))
        for (const std::string& args :
             {partfam::test::ShellQuote(many) + " --format csv", partfam::test::ShellQuote(few) + " --format csv",
              partfam::test::ShellQuote(few), partfam::test::ShellQuote(few) + " --format json"}) {
            // Writes to /dev/full fail with "no space left". The shell is needed for the
            // redirection, since the tool would otherwise write to the runner. The small outputs
            // may sit in a buffer until the end, so the error must also be noticed when the last
            // of it is flushed.
            const ToolRun full = partfam::test::RunTool(
                "/bin/sh", {"-c", partfam::test::ShellQuote(m_cli) + " eval " + args + " > /dev/full"}, m_dir);
            EXPECT_EQ(full.status, 2) << args;
            EXPECT_NE(full.err.find("partfam: cannot write the output (No space left on device)"), std::string::npos)
                << args << "\n"
                << full.err;
        }
}

// Whatever the command, output lost on its way out makes the run a failure with the reason.
TEST_F(Cli, AnOutputThatCannotBeWrittenIsAFailure) {
    // The device exists on Linux but not on every system, so the test is skipped where it is
    // missing.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    const std::string washers = Write("washers.xml", kFamily);
    // The washers family has problems, so check would normally end with 1; the lost output has to
    // turn that into 2. The --help case shows that the rule also holds without any family.
    for (const std::string& args : {"info " + partfam::test::ShellQuote(Example("hexscrew.xml")),
                                    "check " + partfam::test::ShellQuote(washers), std::string("--help")}) {
        const ToolRun full = partfam::test::RunTool(
            "/bin/sh", {"-c", partfam::test::ShellQuote(m_cli) + " " + args + " > /dev/full"}, m_dir);
        EXPECT_EQ(full.status, 2) << args;
        EXPECT_NE(full.err.find("partfam: cannot write the output (No space left on device)"), std::string::npos)
            << args << "\n"
            << full.err;
    }
}

// Covers the three outcomes of check on whole families: silence and 0 for one without problems, a
// summary and 1 for one with a broken column, and the same problems by member with --all.
TEST_F(Cli, CheckReportsEveryProblemAndItsStatus) {
    // A family without problems prints nothing at all, so scripts can test for empty output as
    // well as for the status.
    const ToolRun clean = Partfam({"check", Example("hexscrew.xml")});
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
    EXPECT_EQ(clean.out, "");

    const std::string washers = Write("washers.xml", kFamily);
    // The broken formula is reported once for the column, as "member -", and then once for the
    // cells that fail because of it, with their number and names.
    const ToolRun problems = Partfam({"check", washers});
    EXPECT_EQ(problems.status, 1);
    EXPECT_EQ(problems.out, washers + ": member -, column Bad: EvalInvalidReference (formula)\n" + washers +
                                ": column Bad: EvalFailed (cell): 1 member (w1)\n")
        << "w2 overrides the broken formula";
    // With --all the summary line of the cells is replaced by a line for the member concerned,
    // here w1.
    const ToolRun all = Partfam({"check", washers, "--all"});
    EXPECT_EQ(all.status, 1);
    EXPECT_NE(all.out.find("member w1, column Bad: EvalFailed (cell)"), std::string::npos) << all.out;
}

// An area formula in a length column, keys that two members share, a unit nobody knows, a formula
// that is not one, and a family that names itself as its source.
const char kTrial[] = R"(<Family InternalName="fam-1" FromSource="lib" SourceMoniker="FAM-1"><FamilyTable><Columns>
  <Column ColumnId="d" ValueType="double" UnitType="mm" KeyWeight="1"/>
  <Column ColumnId="A" ValueType="double" UnitType="mm" ColumnwideValue="{d}*{d}"/>
  <Column ColumnId="len" ValueType="double" UnitType="furlong"/>
  <Column ColumnId="S" ValueType="double" UnitType="mm" ColumnwideValue="{d}*(2"/>
</Columns><Rows>
  <Row RowId="r1"><Cell ColumnId="d">3</Cell><Cell ColumnId="S">1</Cell></Row>
  <Row RowId="r2"><Cell ColumnId="d">4</Cell><Cell ColumnId="S">1</Cell></Row>
  <Row RowId="r3"><Cell ColumnId="d">3</Cell><Cell ColumnId="S">1</Cell></Row>
  <Row RowId="r4"><Cell ColumnId="d">5</Cell><Cell ColumnId="S">1</Cell></Row>
  <Row RowId="r5"><Cell ColumnId="d">6</Cell><Cell ColumnId="S">1</Cell></Row>
</Rows></FamilyTable></Family>)";

// Checks the exact text and order of a summary with one of each problem, then mends the problems
// one by one until the unit warning is left, to see how the options treat warnings.
TEST_F(Cli, CheckSumsUpByColumnAndCauseAndCountsUnitlessValuesAsWarnings) {
    const std::string trial = Write("trial.xml", kTrial);
    const ToolRun run = Partfam({"check", trial});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // The formula {d}*(2 has six characters, so the missing parenthesis is reported at character
    // 7, just past its end. Every member has its own cell in S, so the broken formula causes no
    // failed cells. The link to itself is found although the moniker is written FAM-1 and the name
    // fam-1. Warnings come last.
    const std::string expected[] = {
        ": member -, column S: formula syntax error at character 7: ')' is missing at the end ({d}*(2)\n",
        ": member -, column len: unit 'furlong' is not known to the evaluator\n",
        ": the family is linked to itself (fam-1)\n",
        ": members r1, r3: equal keys (d=3)\n",
        ": warning: column A: EvalUnitless (evaluated without units): 5 members (r1, r2, r3, ...)\n",
    };
    std::string all;
    for (const std::string& line : expected)
        all += trial + line;
    EXPECT_EQ(run.out, all);

    // Warnings alone pass, unless --strict; --quiet leaves the verdict to the exit status.
    std::string onlyUnitless = kTrial;
    // These edits take away the four errors in turn: the link to itself, the unknown unit, the
    // open parenthesis and the shared key. The lengths must match the text searched for, e.g. 22
    // for the attribute with its leading space. Changing r3 from 3 to 7 makes its key differ from
    // 3, 4, 5 and 6.
    onlyUnitless.replace(onlyUnitless.find(" SourceMoniker=\"FAM-1\""), 22, "");
    onlyUnitless.replace(onlyUnitless.find("furlong"), 7, "in");
    onlyUnitless.replace(onlyUnitless.find("{d}*(2"), 6, "{d}*2");
    onlyUnitless.replace(onlyUnitless.find("r3\"><Cell ColumnId=\"d\">3"), 24, "r3\"><Cell ColumnId=\"d\">7");
    const std::string warned = Write("warned.xml", onlyUnitless);
    // Five members lack units: the summary needs one line for them, --all needs five. --strict
    // changes the status but not the text, and --quiet drops the text but keeps the status, for
    // errors and for warnings.
    const struct {
        std::vector<std::string> args;
        int status;
        size_t lines;
    } runs[] = {
        {{"check", warned}, 0, 1},          {{"check", warned, "--strict"}, 1, 1},
        {{"check", warned, "--all"}, 0, 5}, {{"check", warned, "--quiet", "--strict"}, 1, 0},
        {{"check", trial, "-q"}, 1, 0},
    };
    for (const auto& c : runs) {
        const ToolRun result = Partfam(c.args);
        EXPECT_EQ(result.status, c.status) << c.args.back() << "\n" << result.out << result.err;
        EXPECT_EQ(static_cast<size_t>(std::count(result.out.begin(), result.out.end(), '\n')), c.lines)
            << c.args.back() << "\n"
            << result.out;
    }
    // In the full listing a warning names its member first and then the column, unlike the
    // summary, which starts with the column.
    EXPECT_NE(Partfam({"check", warned, "--all"}).out.find(warned + ": warning: member r2, column A: EvalUnitless"),
              std::string::npos);

    // eval shows the values and says so on standard error.
    const ToolRun eval = Partfam({"eval", warned, "--format", "csv", "--column", "d,A"});
    EXPECT_EQ(eval.status, 0);
    EXPECT_NE(eval.out.find("r1,3,9\r\n"), std::string::npos) << eval.out;
    EXPECT_NE(eval.err.find("column A: 5 values evaluated without units (r1, r2, r3, ...)"), std::string::npos)
        << eval.err;
}

// Custom columns L and W; the file name (mapped to the file name parameter) misses W.
const char kPins[] = R"(<Family DisplayName="Pins"><ParameterMap><MemberParametersMap><ParamsToColumn>
  <ParamToColumn TableColumn="FN"><CategoryParameterRef CategoryParameter="8b46a4cc-9585-4fed-90c3-899f57e09a73"/></ParamToColumn>
</ParamsToColumn></MemberParametersMap></ParameterMap><FamilyTable><Columns>
  <Column ColumnId="d" ValueType="double" UnitType="mm"/>
  <Column ColumnId="n" ValueType="integer"/>
  <Column ColumnId="L" Title="Length" ValueType="double" UnitType="mm" Custom="true" ColumnwideValue="[10;50;5;20]"/>
  <Column ColumnId="W" Title="Width" ValueType="double" UnitType="mm" Custom="true" ColumnwideValue="[1;5;;]"/>
  <Column ColumnId="FN" ValueType="string" ColumnwideValue="&quot;PIN-&quot; &amp; {d} &amp; &quot;-&quot; &amp; {L}"/>
</Columns><Rows>
  <Row RowId="p1"><Cell ColumnId="d">3</Cell><Cell ColumnId="n">2</Cell></Row>
  <Row RowId="p2"><Cell ColumnId="d">4</Cell><Cell ColumnId="n">2.5</Cell><Cell ColumnId="L">12</Cell></Row>
</Rows></FamilyTable></Family>)";

// Uses --all on a family whose values break their column's rules and whose custom parts could
// share a file name. The problem of the column comes first, then those of the members.
TEST_F(Cli, CheckReportsRefusedValuesAndSharedCustomPartFileNames) {
    const std::string pins = Write("pins.xml", kPins);
    const ToolRun run = Partfam({"check", pins, "--all"});
    EXPECT_EQ(run.status, 1);
    // FN is built from d and L, so two custom parts that differ in W alone would get the same
    // name, and W is reported while L is not. For p2, 2.5 does not fit the integer column n, and
    // 12 is refused by the range of L.
    const std::string expected[] = {
        pins + ": member -, column W: custom-part file name is not unique (FN does not depend on it)\n",
        pins + ": member p2, column n: value \"2.5\" refused: not an integer\n",
        pins + ": member p2, column L: value \"12\" refused: not in the column's range '[10;50;5;20]'\n",
    };
    std::string all;
    for (const std::string& line : expected)
        all += line;
    EXPECT_EQ(run.out, all);

    std::string overridden = kPins;
    // The 29 characters of the cell for n give way to a cell for FN. Its fixed text "own" contains
    // neither L nor W, so custom parts of p2 would all share that name, which is reported for the
    // member itself.
    overridden.replace(overridden.find("<Cell ColumnId=\"n\">2.5</Cell>"), 29, "<Cell ColumnId=\"FN\">own</Cell>");
    const ToolRun own = Partfam({"check", Write("own.xml", overridden), "--all"});
    EXPECT_EQ(own.status, 1);
    EXPECT_NE(own.out.find("member p2, column FN: custom-part file name is not unique (the member has its own)"),
              std::string::npos)
        << own.out;
}

// Groups in the order of their keys, not of their first members; members in the table's order; a
// member that shares only some keys is in no group.
TEST_F(Cli, CheckGroupsMembersOfEqualKeysInTheOrderOfTheKeys) {
    // Two key columns give r2 and r4 the keys 3 and 2, and r1, r3 and r6 the keys 5 and 1. r5 has
    // 3 and 1, which agrees with others in one column at a time and never in both.
    const std::string bolts = Write("bolts.xml", R"(<Family><FamilyTable><Columns>
  <Column ColumnId="d" ValueType="double" UnitType="mm" KeyWeight="1"/>
  <Column ColumnId="l" ValueType="double" UnitType="mm" KeyWeight="2"/>
</Columns><Rows>
  <Row RowId="r1"><Cell ColumnId="d">5</Cell><Cell ColumnId="l">1</Cell></Row>
  <Row RowId="r2"><Cell ColumnId="d">3</Cell><Cell ColumnId="l">2</Cell></Row>
  <Row RowId="r3"><Cell ColumnId="d">5</Cell><Cell ColumnId="l">1</Cell></Row>
  <Row RowId="r4"><Cell ColumnId="d">3</Cell><Cell ColumnId="l">2</Cell></Row>
  <Row RowId="r5"><Cell ColumnId="d">3</Cell><Cell ColumnId="l">1</Cell></Row>
  <Row RowId="r6"><Cell ColumnId="d">5</Cell><Cell ColumnId="l">1</Cell></Row>
</Rows></FamilyTable></Family>)");
    const ToolRun run = Partfam({"check", bolts});
    EXPECT_EQ(run.status, 1) << run.err;
    // The group with d=3 is printed first although r1, the first row of the table, belongs to the
    // group with d=5.
    EXPECT_EQ(run.out, bolts + ": members r2, r4: equal keys (d=3, l=2)\n" + bolts +
                           ": members r1, r3, r6: equal keys (d=5, l=1)\n");

    // Keys are the values in the family's own language (its first strings), whichever --lang
    // the cells are checked in.
    const std::string named = Write("named.xml", R"(<Family><FamilyTable><Columns>
  <Column ColumnId="name" ValueType="string" Hidden="false" KeyWeight="1"/>
</Columns><Rows><Row RowId="r1"/><Row RowId="r2"/></Rows></FamilyTable></Family>)");
    // Writes a strings file for one language that gives the name of r1 and of r2. The rows of the
    // family have no cells, so these strings are their only source for the key.
    const auto strings = [&](const std::string& language, const char* first, const char* second) {
        return Write("named." + language + ".xml",
                     "<S xml:lang='" + language +
                         "'><Table><ColumnStrings ColumnId='name'><Rows><CellString RowId='r1'>" + first +
                         "</CellString><CellString RowId='r2'>" + second +
                         "</CellString></Rows></ColumnStrings></Table></S>");
    };
    // The English names are equal and the German ones differ, so the result tells which language
    // the keys were taken from.
    const std::string english = strings("en-US", "pin", "pin"), german = strings("de-DE", "Stift", "Bolzen");
    // Whatever --lang says, English first gives the pair pin and pin, and German first gives no
    // equal keys and status 0. Had the keys followed --lang, one of the two languages would break
    // each expectation.
    for (const char* language : {"en-US", "de-DE"}) {
        const ToolRun keys = Partfam({"check", named, "--strings", english, "--strings", german, "--lang", language});
        EXPECT_EQ(keys.out, named + ": members r1, r2: equal keys (name=pin)\n") << language;
        const ToolRun reversed =
            Partfam({"check", named, "--strings", german, "--strings", english, "--lang", language});
        EXPECT_EQ(reversed.status, 0) << language << "\n" << reversed.out;
    }
}

// Feeds the tool input it cannot work with, from missing files to unknown words, and expects
// status 2 with a message that begins with the tool's name.
TEST_F(Cli, UnusableInputIsOneLineAndStatusTwo) {
    // The three files stand for different stages: text that does not parse, XML whose root is not
    // a family, and a good family that lets the later cases fail for another reason.
    const std::string notXml = Write("notxml.xml", "this is < not xml");
    const std::string notFamily = Write("other.xml", "<Catalog/>");
    const std::string family = Write("washers.xml", kFamily);
    // The cases start with unusable families, go on to strings files, then to option values such
    // as an unknown column or --columns together with XML, and end with missing operands, an
    // unknown command and an unknown option.
    const std::vector<std::vector<std::string>> cases = {
        {"info", m_dir + "/missing.xml"},
        {"eval", notXml},
        {"check", notFamily},
        {"eval", family, "--strings", m_dir + "/missing.de-DE.xml"},
        {"eval", family, "--strings", notXml},
        {"eval", family, "--columns", "d,nope"},
        {"eval", family, "--format", "pdf"},
        {"eval", family, "--format", "xml", "--columns", "d"},
        {"eval"},
        {"frobnicate"},
        {"info", family, "--bogus"},
    };
    for (const auto& args : cases) {
        const ToolRun run = Partfam(args);
        // Two cases consist of the command alone, so the second word is looked up for the message
        // only if there is one.
        EXPECT_EQ(run.status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        ASSERT_FALSE(run.err.empty());
        // With a start position of 0, rfind can match at the very beginning or nowhere, which
        // makes this a test for the prefix.
        EXPECT_EQ(run.err.rfind("partfam: ", 0), 0u) << run.err;
    }
}

// The family to link to. Its members a and b carry revisions that differ from those in the copy,
// so a copied revision can be told from the copy's own.
const char kSource[] = R"(<Family InternalName="src" Library="lib"><FamilyTable><Columns>
  <Column ColumnId="d" ValueType="double" UnitType="mm"/>
  <Column ColumnId="MEMBER_REVISION" ValueType="string" Hidden="true"/>
</Columns><Rows>
  <Row RowId="a"><Cell ColumnId="MEMBER_REVISION">rev-a</Cell></Row>
  <Row RowId="b"><Cell ColumnId="MEMBER_REVISION">rev-b</Cell></Row>
</Rows></FamilyTable></Family>)";
// The family that gets linked. It lists b before a, the reverse of the source, so members paired
// by position instead of RowId would end up with the wrong revision. Its parameter map ties p-d to
// a column and p-const to the constant Steel, which info is asked to show.
const char kCopy[] = R"(<Family InternalName="copy"><Categories><Category InternalName="c" Hidden="false">
  <CategoryParameter InternalName="p-d"/><CategoryParameter InternalName="p-const"/></Category></Categories>
<ParameterMap><MemberParametersMap><ParamsToColumn>
  <ParamToColumn TableColumn="d"><CategoryParameterRef CategoryParameter="p-d"/></ParamToColumn>
</ParamsToColumn></MemberParametersMap><FamilyParametersMap><ParamsToTemplate>
  <ParamTemplateValue ConstantValue="Steel"><CategoryParameterRef CategoryParameter="p-const"/></ParamTemplateValue>
</ParamsToTemplate></FamilyParametersMap></ParameterMap>
<FamilyTable><Columns>
  <Column ColumnId="d" ValueType="double" UnitType="mm"/>
  <Column ColumnId="MEMBER_REVISION" ValueType="string" Hidden="true"/>
</Columns><Rows>
  <Row RowId="b"><Cell ColumnId="MEMBER_REVISION">mine-b</Cell></Row>
  <Row RowId="a"><Cell ColumnId="MEMBER_REVISION">mine-a</Cell></Row>
</Rows></FamilyTable></Family>)";

// Links the copy to the source, reads the result back as XML, removes the link again and finally
// prints the parameter map of the untouched copy.
TEST_F(Cli, LinkAndUnlinkWriteTheOutputAndLeaveTheInput) {
    const std::string source = Write("source.xml", kSource), copy = Write("copy.xml", kCopy);
    // The result goes to a new file, which the unlink step below then uses as its input, so this
    // has to succeed before anything else makes sense.
    const ToolRun link = Partfam({"link", source, copy, "--inactive", "-o", m_dir + "/linked.xml"});
    ASSERT_EQ(link.status, 0) << link.err;
    EXPECT_EQ(partfam::test::ReadFileText(copy), kCopy) << "the input is never changed without --in-place";
    // The file is parsed and not searched as text, so the checks do not depend on the order of
    // attributes or on white space.
    XMLParser linked;
    ASSERT_TRUE(linked.LoadXmlDocument(m_dir + "/linked.xml"));
    XMLNode root, cell;
    linked.GetNode(root);
    std::u16string value;
    // The link is made through the InternalName of the source, here src, and --inactive is
    // recorded as SrcActive="false".
    root.GetProperty("SourceMoniker", value);
    EXPECT_EQ(value, u"src");
    root.GetProperty("SrcActive", value);
    EXPECT_EQ(value, u"false");
    // The new column takes the source's revision for the member of the same RowId. Row a is second
    // in the copy and first in the source, so rev-a proves the pairing by name; by position it
    // would be rev-b.
    ASSERT_TRUE(root.GetChildNode(u"FamilyTable/Rows/Row[@RowId='a']/Cell[@ColumnId='SOURCE_MEMBER_REVISION']", cell));
    cell.GetNodeText(value);
    EXPECT_EQ(value, u"rev-a");

    // Here the input is meant to change: --in-place writes back to linked.xml, and the file read
    // next is the same one.
    const ToolRun unlink = Partfam({"unlink", m_dir + "/linked.xml", "--in-place"});
    ASSERT_EQ(unlink.status, 0) << unlink.err;
    const std::string unlinked = partfam::test::ReadFileText(m_dir + "/linked.xml");
    // A plain text search is enough, as neither the attribute nor the column's name may occur
    // anywhere in the file.
    EXPECT_EQ(unlinked.find("SourceMoniker"), std::string::npos);
    EXPECT_EQ(unlinked.find("SOURCE_MEMBER_REVISION"), std::string::npos);

    // The runs of spaces are part of the match, so the kind of mapping has to start at the same
    // place for both parameters, whatever the length of their names.
    const ToolRun info = Partfam({"info", copy});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("p-d                                    column    d"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("p-const                                constant  Steel"), std::string::npos) << info.out;
}

// Runs link and unlink with input or output that must be refused and checks after each case that
// no output file appeared and that the copy still has its first content.
TEST_F(Cli, RefusedLinksWriteNothing) {
    const std::string source = Write("source.xml", kSource), copy = Write("copy.xml", kCopy);
    // Offset 8 lies just behind "<Family ", so the insertion adds a FromSource attribute. The
    // source then looks like a family that is itself linked to another.
    const std::string linkedSource =
        Write("linked-source.xml", std::string(kSource).replace(8, 0, "FromSource=\"x\" "));
    const std::string out = m_dir + "/out.xml";
    // The first cases have an unsuitable source or a missing copy. The others are about the
    // output: none given, two given at once, or one that is the input itself. The washers family
    // carries no InternalName.
    const std::vector<std::vector<std::string>> cases = {
        {"link", linkedSource, copy, "-o", out},
        {"link", Write("washers.xml", kFamily), copy, "-o", out},
        {"link", source, m_dir + "/missing.xml", "-o", out},
        {"link", source, copy},
        {"link", source, source, "-o", out}, // a family cannot be its own source
        {"link", source, copy, "-o", out, "--in-place"},
        {"link", source, copy, "-o", copy},
        {"unlink", Write("notxml.xml", "not < xml"), "-o", out},
        {"unlink", copy},
    };
    for (const auto& args : cases) {
        const ToolRun run = Partfam(args);
        EXPECT_EQ(run.status, 2) << args[1] << " " << args[2];
        EXPECT_EQ(run.err.rfind("partfam: ", 0), 0u) << run.err;
        // The message has to be exactly one line, so a script can pass it on unchanged.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // A stream that cannot be opened shows that the file does not exist. All cases share the
        // same name, so a file left by one would make the later ones fail too.
        EXPECT_FALSE(std::ifstream(out).good()) << args[1] << " " << args[2];
        // This matters most for the case that names the copy as its own output.
        EXPECT_EQ(partfam::test::ReadFileText(copy), kCopy);
    }
}

// -o on the commands that print: the file gets exactly what standard output would, and a run that
// fails leaves the file that was there.
TEST_F(Cli, PrintingCommandsWriteToAFile) {
    // All three commands write to the same file one after another, so each run also has to replace
    // what the previous one left.
    const std::string family = Write("washers.xml", kFamily), out = m_dir + "/printed.txt";
    const std::vector<std::vector<std::string>> commands = {
        {"eval", family, "--format", "csv"}, {"info", family, "--format", "json"}, {"graph", family}};
    // The argument list is taken by value, because -o is appended to it after the first run.
    for (std::vector<std::string> args : commands) {
        const ToolRun printed = Partfam(args);
        args.insert(args.end(), {"-o", out});
        const ToolRun written = Partfam(args);
        EXPECT_EQ(written.status, 0) << args[0] << written.err;
        EXPECT_EQ(written.out, "") << args[0];
        // The first run printed to standard output and the second wrote to the file; comparing the
        // two needs no expected text here, which stays right when the format of a command changes.
        EXPECT_EQ(partfam::test::ReadFileText(out), printed.out) << args[0];
    }
    // The file is given known content first, so that the refused column below can be shown to
    // leave it alone, neither emptied nor removed.
    Write("printed.txt", "kept");
    EXPECT_EQ(Partfam({"eval", family, "--column", "nope", "-o", out}).status, 2);
    EXPECT_EQ(partfam::test::ReadFileText(out), "kept");
}

// Strings or languages that do not quite fit bring one warning, while the command still prints its
// result and ends with 0.
TEST_F(Cli, DoubtfulStringsAndLanguagesAreWarnedAboutButUsed) {
    const std::string english = Example("hexscrew.en-US.xml"), german = Example("hexscrew.de-DE.xml");
    const std::string washers = Write("washers.xml", kFamily);
    // The same English strings under a second file name, to give the language en-US twice.
    const std::string copy = Write("copy.en-US.xml", partfam::test::ReadFileText(english));
    // The first case writes the language as de-de and must be matched with de-DE without a word.
    // The others ask for a language with no strings, for one in a family without any strings,
    // repeat a language, and use the strings of another family.
    const struct {
        std::vector<std::string> args;
        const char* warning; // null: no warning at all
    } cases[] = {
        {{"eval", Example("hexscrew.xml"), "--strings", english, "--strings", german, "--lang", "de-de"}, nullptr},
        {{"eval", Example("hexscrew.xml"), "--strings", english, "--lang", "xx-YY"},
         "no strings for the language 'xx-YY'"},
        {{"eval", washers, "--lang", "en-US"}, "(it has none)"},
        {{"info", Example("hexscrew.xml"), "--strings", english, "--strings", copy}, "repeats the language 'en-US'"},
        {{"info", washers, "--strings", english}, "members that the family does not have"},
    };
    for (const auto& c : cases) {
        // The second and the last argument are enough to tell the cases apart in a failure
        // message.
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        const ToolRun run = Partfam(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(run.out.empty());
        if (!c.warning) {
            EXPECT_EQ(run.err, "");
            continue;
        }
        // The line must begin with the warning prefix and be the only one, so a second, unexpected
        // warning would fail the case.
        EXPECT_EQ(run.err.rfind("partfam: warning: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

TEST_F(Cli, FilesInTheEncodingTheyDeclareAreRead) {
    // The bytes FC, F6 and DF are single characters in ISO-8859-1 and not valid UTF-8 here. The
    // literal is split before the "e" because a hex escape takes all hex digits that follow, so
    // \xDFe would be read as one number.
    const std::string latin = Write("latin.xml", "<?xml version='1.0' encoding='ISO-8859-1'?>"
                                                 "<Family DisplayName='M\xFCller'><FamilyTable><Columns>"
                                                 "<Column ColumnId='a' ValueType='string'/></Columns><Rows>"
                                                 "<Row RowId='r'><Cell ColumnId='a'>Gr\xF6\xDF"
                                                 "e</Cell></Row>"
                                                 "</Rows></FamilyTable></Family>");
    const ToolRun run = Partfam({"eval", latin, "--format", "csv"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The output is UTF-8 whatever the input was: F6 becomes C3 B6 and DF becomes C3 9F.
    EXPECT_EQ(run.out, "RowId,a\r\nr,Gr\xC3\xB6\xC3\x9F"
                       "e\r\n");
}

// The general help must mention each command in the list, and each of them must answer --help with
// its own usage and status 0, without needing a family.
TEST_F(Cli, HelpForTheToolAndEachCommand) {
    const ToolRun tool = Partfam({"--help"});
    EXPECT_EQ(tool.status, 0);
    for (const char* command : {"info", "eval", "check", "toc", "icon", "link", "unlink", "diff", "graph"}) {
        EXPECT_NE(tool.out.find(command), std::string::npos) << command;
        const ToolRun help = Partfam({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_NE(help.out.find(std::string("partfam ") + command), std::string::npos) << help.out;
    }
}

// Tries many command lines, good and bad, and compares the status and a piece of the text. The
// rows are independent except for edited.xml, which successful rows overwrite in turn.
TEST_F(Cli, CommandLinesAsPeopleWriteThem) {
    const std::string family = Write("washers.xml", kFamily);
    // A file whose name starts with "-", as an operand must name it: relative to the working folder.
    const std::string dashed = "-cli-test-dashed.xml";
    // The file goes into the working folder and not into m_dir, because a full path would begin
    // with "/" and the leading "-" would be lost.
    std::ofstream(dashed, std::ios::binary) << kFamily;
    const std::string en = Example("hexscrew.en-US.xml"), de = Example("hexscrew.de-DE.xml");
    const std::string screws = Example("hexscrew.xml");
    const std::string edited = m_dir + "/edited.xml";
    // Lists may be given with commas or by repeating the option, and their order is kept. After
    // "--" a word is an operand even if it starts with "-", so the dashed file and the value -5
    // are accepted there, while the dashed file alone is a usage error. Options are not completed
    // from a beginning: --form is refused, with --format suggested. In the eval and check rows,
    // --all and --hidden both need --catalog.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* output; // in standard output when the status is 0, else in the error line
    } cases[] = {
        {{"eval", "--strings", en, screws, "--columns", "designation"}, 0, "ISO 4017 M3x10"},
        {{"eval", "--format", "csv", "--columns=d", screws}, 0, "RowId,d\r\n"},
        {{"info", screws, "--strings", en + "," + de}, 0, "en-US, de-DE"},
        {{"info", "--strings", de, "--strings=" + en, screws}, 0, "de-DE, en-US"},
        {{"eval", "--format", "csv", "--columns", "d", "--columns", "OD", family}, 0, "RowId,d,OD\r\n"},
        {{"eval", "--format", "csv", "--columns", "d", "--", dashed}, 0, "w2,4.5"},
        {{"--version"}, 0, "partfam "},
        {{"info", "-h"}, 0, "usage: partfam info FAMILY.xml"},
        {{"diff", "--help"}, 0, "usage: partfam diff A.xml B.xml"},
        {{"check", family, "--help"}, 0, "usage: partfam check"},
        {{"eval", family, "--bogus"}, 2, "unknown option '--bogus'; usage: partfam eval FAMILY.xml"},
        {{"eval", "-x", family}, 2, "usage: partfam eval"},
        {{"eval", dashed}, 2, "usage: partfam eval"},
        {{"eval", family, family}, 2, "several families write one file each: give --out-dir DIR"},
        {{"eval", "--strings", en}, 2, "name the families: FAMILY.xml... or --catalog CATALOG.xml"},
        {{"export", family, "-o", edited, "--out-dir", m_dir}, 2, "either -o TABLE or --out-dir DIR"},
        {{"check", family, "--catalog", family}, 2, "either FAMILY.xml operands or --catalog"},
        {{"check", family, "--hidden"},
         2,
         "--hidden (--all) selects the catalog's hidden families: it needs --catalog"},
        {{"eval", family, "--all"}, 2, "--hidden (--all) selects the catalog's hidden families: it needs --catalog"},
        {{"eval", family, "--strings"}, 2, "--strings"},
        {{"info", family, "--format", "yaml"}, 2, "yaml"},
        {{"diff", family}, 2, "usage: partfam diff"},
        {{"check", "--cache-dir", m_dir + "/cache", family, family}, 2, "one FAMILY.xml"},
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        // A slip of the keyboard gets the word that was meant; a word nothing like any gets none.
        {{"chek", family}, 2, "unknown command 'chek' (did you mean 'check'?)"},
        {{"delete-colum", family}, 2, "(did you mean 'delete-column'?)"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate' (see 'partfam --help')"},
        {{"--verison"}, 2, "(did you mean '--version'?)"},
        {{"check", family, "--stirct"}, 2, "unknown option '--stirct' (did you mean '--strict'?)"},
        {{"eval", family, "--form=json"}, 2, "(did you mean '--format'?)"},
        {{"eval", family, "--zzzzzz"}, 2, "unknown option '--zzzzzz'; usage"},
        // One name for a column everywhere; the older spellings still work.
        {{"eval", family, "--column", "d", "--format", "csv"}, 0, "RowId,d"},
        {{"eval", family, "--columns", "d", "--format", "csv"}, 0, "RowId,d"},
        {{"add-column", family, "--column", "X", "--type", "string", "-o", edited}, 0, "added column X"},
        // The writing commands: options anywhere, a value after "--", the usage on a refused line.
        {{"set", "--member", "w1", "-o", edited, family, "--column", "d", "5"}, 0, "'3' -> '5'"},
        {{"set", family, "--member", "w1", "--column", "d", "-o", edited, "--", "-5"}, 0, "'3' -> '-5'"},
        {{"add-member", family, "d=7", "--after", "w1", "-o", edited}, 0, "at position 2"},
        {{"add-column", "-o", edited, "--type", "string", family, "--id", "X"}, 0, "added column X (string)"},
        {{"delete-member", "-h"}, 0, "usage: partfam delete-member FAMILY.xml --member ID"},
        {{"delete-column", family, "--help"}, 0, "usage: partfam delete-column FAMILY.xml --column C"},
        {{"set", family, "--member", "w1", "--column", "d", "-o", edited}, 2, "VALUE is required; usage: partfam set"},
        {{"delete-member", family, "-o", edited}, 2, "--member is required; usage: partfam delete-member"},
        {{"add-column", family, "--id", "X", "-o", edited}, 2, "--type is required; usage: partfam add-column"},
        {{"delete-column", family, "--id", "OD", "--bogus", "-o", edited},
         2,
         "unknown option '--bogus'; usage: partfam delete-column"},
    };
    for (const auto& c : cases) {
        // The words are joined into one line, so a failing row is named by the command it ran.
        std::string line;
        for (const std::string& arg : c.args)
            line += arg + " ";
        SCOPED_TRACE(line);
        const ToolRun run = Partfam(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        // A good line must show the text on standard output. A refused one must print nothing
        // there and explain itself in a single prefixed line on standard error.
        if (c.status == 0) {
            EXPECT_NE(run.out.find(c.output), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err.rfind("partfam: ", 0), 0u) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_NE(run.err.find(c.output), std::string::npos) << run.err;
        }
    }
    // The file lies outside the test's folder, so it is removed here. The loop uses EXPECT checks,
    // which do not leave the test, and so this line is reached after failures too.
    std::remove(dashed.c_str());
}

// Runs the same evaluation repeatedly with one cache folder, changes the family in between, and
// checks that the values always belong to the current family.
TEST_F(Cli, SecondRunReadsTheDiskCache) {
    const std::string family = Write("washers.xml", kFamily);
    const std::string cache = m_dir + "/cache";
    // The arguments are kept and used three times, so the runs differ in nothing but the state of
    // the cache and the content of the file.
    const std::vector<std::string> eval = {"eval", family, "--cache-dir", cache, "--format", "csv", "--columns", "OD"};
    const ToolRun first = Partfam(eval);
    ASSERT_EQ(first.status, 0) << first.err;
    // The folder is not made by the test, so listing it also shows that the first run created it.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(cache))
        files.push_back(entry.path().filename().string());
    EXPECT_FALSE(files.empty()) << "the first run leaves its values in the cache folder";
    const ToolRun second = Partfam(eval);
    EXPECT_EQ(second.out, first.out);
    // The check uses the folder that eval has filled and must still report the broken column Bad
    // with status 1.
    EXPECT_EQ(Partfam({"check", family, "--cache-dir", cache}).status, 1);

    // A changed family is evaluated afresh, never answered from the old family's values.
    std::string changed = kFamily;
    // The path stays the same and just the factor changes, so a cache that went by the file's name
    // would answer with the old values.
    changed.replace(changed.find("{d}*2"), 5, "{d}*3");
    Write("washers.xml", changed);
    const ToolRun third = Partfam(eval);
    // With the new factor OD is 3*3 = 9 and 4.5*3 = 13.5; the values left by the earlier runs were
    // 6 and 9.
    EXPECT_EQ(third.out, "RowId,OD\r\nw1,9\r\nw2,13.5\r\n");

    EXPECT_EQ(Partfam({"eval", family, "--cache-dir", family}).status, 2) << "a file is no cache folder";
}

// Draws a family in which A and B refer to each other, and compares the complete text, including
// the order of nodes and edges.
TEST_F(Cli, GraphDrawsDependenciesAndCycles) {
    const std::string family = Write("loop.xml", R"(<Family DisplayName="Loop &quot;x&quot;"><FamilyTable><Columns>
  <Column ColumnId="d" ValueType="double" UnitType="mm" KeyWeight="1"/>
  <Column ColumnId="OD" ValueType="double" UnitType="mm" ColumnwideValue="{d}*2"/>
  <Column ColumnId="A" ValueType="double" ColumnwideValue="{B}+{OD}"/>
  <Column ColumnId="B" ValueType="double" ColumnwideValue="{A}+1"/>
</Columns><Rows><Row RowId="w1"><Cell ColumnId="d">3</Cell></Row></Rows></FamilyTable></Family>)");
    // The text for Graphviz is the default output and needs no Graphviz to be installed. A cycle
    // is something to draw and no error, so the status is 0.
    const ToolRun dot = Partfam({"graph", family});
    EXPECT_EQ(dot.status, 0) << dot.err;
    // The quotes in the title are escaped. The key d is drawn bold, and columns with a formula are
    // ellipses. A and B and the two edges between them are red; OD feeds into the cycle but does
    // not depend on it, so its edge to A stays plain. Edges follow the column they start from, in
    // the table's order.
    EXPECT_EQ(dot.out, R"(digraph "Loop \"x\"" {
  rankdir=LR;
  node [shape=box, fontname="Helvetica"];
  "d" [style=bold, peripheries=2];
  "OD" [shape=ellipse];
  "A" [shape=ellipse, color=red, fontcolor=red];
  "B" [shape=ellipse, color=red, fontcolor=red];
  "d" -> "OD";
  "OD" -> "A";
  "A" -> "B" [color=red];
  "B" -> "A" [color=red];
}
)");
    // Without Graphviz on the path, svg says what is missing instead of printing nothing.
    const ToolRun noDot =
        partfam::test::RunTool("/usr/bin/env", {"PATH=/nonexistent", m_cli, "graph", family, "--format", "svg"}, m_dir);
    // The tool was started through env with a search path that holds no programs, so this outcome
    // is the same on machines that do have Graphviz.
    EXPECT_EQ(noDot.status, 2);
    EXPECT_NE(noDot.err.find("not installed"), std::string::npos) << noDot.err;
    // The real drawing is tested just where the shell finds dot; elsewhere this part is left out
    // and the test still passes.
    if (std::system("command -v dot >/dev/null 2>&1") == 0) {
        const ToolRun svg = Partfam({"graph", family, "--format", "svg"});
        EXPECT_EQ(svg.status, 0) << svg.err;
        EXPECT_NE(svg.out.find("<svg"), std::string::npos);
    }
}

// Both texts are printed by the tool itself, so a command missing from either is noticed here.
TEST_F(Cli, ManPageAndCompletionCoverEveryCommand) {
    const ToolRun man = Partfam({"--man-page"});
    const ToolRun completion = Partfam({"--bash-completion"});
    ASSERT_EQ(man.status, 0);
    ASSERT_EQ(completion.status, 0);
    for (const char* command : {"check", "diff", "eval", "graph", "icon", "info", "toc"}) {
        // In the manual each command opens a subsection, .SS, and in the completion script it is a
        // branch of a case statement. The line break after the name keeps a longer name with the
        // same beginning from matching.
        EXPECT_NE(man.out.find(std::string(".SS ") + command + "\n"), std::string::npos) << command;
        EXPECT_NE(completion.out.find(std::string("    ") + command + ")\n"), std::string::npos) << command;
    }
    // The values offered after --format have to be these four in this order.
    EXPECT_NE(completion.out.find(R"(--format) COMPREPLY=($(compgen -W "table csv xml json")"), std::string::npos);
    const std::string script = Write("partfam.bash", completion.out);
    // With -n, bash reads the script and checks its syntax without running it, so the test does
    // not alter any shell settings.
    EXPECT_EQ(std::system(("bash -n " + partfam::test::ShellQuote(script)).c_str()), 0) << completion.out;
}

} // namespace
