// Writes that keep the file: an edit changes its own cells and nothing else in any layout, writers
// at once never lose each other's changes, an output is never one of the inputs, and "-" is
// standard input and output.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "CliFixture.h"
#include "partfam.h"
#include "support/FamilyGenerator.h"

namespace partfam::test {
namespace {

// The smallest family that shows a changed revision: two members, each row on one line, with a
// MEMBER_REVISION cell behind the d cell. CellText finds cells by this exact spelling of the
// attributes.
const char kCompact[] =
    "<Family DisplayName=\"W\"><FamilyTable><Columns><Column ColumnId=\"d\" ValueType=\"double\" UnitType=\"mm\" "
    "KeyWeight=\"1\"/><Column ColumnId=\"MEMBER_REVISION\" ValueType=\"string\"/></Columns><Rows>\n"
    "<Row RowId=\"w1\"><Cell ColumnId=\"d\">3</Cell><Cell ColumnId=\"MEMBER_REVISION\">r1</Cell></Row>\n"
    "<Row RowId=\"w2\"><Cell ColumnId=\"d\">4</Cell><Cell ColumnId=\"MEMBER_REVISION\">r2</Cell></Row>\n"
    "</Rows></FamilyTable></Family>\n";

// Where the text of a member's cell lies in a family's text.
std::pair<size_t, size_t> CellText(const std::string& text, const std::string& member, const std::string& column) {
    // The closing quote is part of the search, so that w1 does not find w10. The row comes first
    // because every row repeats the same column names.
    const size_t row = text.find("RowId=\"" + member + "\"");
    const std::string opening = "ColumnId=\"" + column + "\">";
    // The search starts at the row but does not stop at its end, so ask only for cells the member
    // has.
    const size_t cell = row == std::string::npos ? row : text.find(opening, row);
    if (cell == std::string::npos)
        return {std::string::npos, std::string::npos};
    // The span runs from the first character of the text to just before the closing tag: for a
    // cell holding 3 the second number is the first plus one.
    const size_t begin = cell + opening.size();
    return {begin, text.find("</Cell>", begin)};
}

// The text is taken by value, so the caller's copy stays as it was. The span's second number is an
// end, not a length, and a span that was not found makes the string throw.
std::string Replace(std::string text, std::pair<size_t, size_t> span, const std::string& with) {
    return text.replace(span.first, span.second - span.first, with);
}

// The file after an edit of one cell must be the file before with that cell's text and the
// member's revision (which every edit renews) replaced, byte for byte.
void ExpectOnlyCellChanged(const std::string& before, const std::string& after, const std::string& member,
                           const std::string& column, const std::string& value, const std::string& layout) {
    // The new revision cannot be foretold, so it is read from the result and put into the expected
    // text. Everything else is compared with the old file.
    const auto revision = CellText(after, member, "MEMBER_REVISION");
    ASSERT_NE(revision.second, std::string::npos) << layout;
    const std::string newRevision = after.substr(revision.first, revision.second - revision.first);
    // The order matters: a new value of another length moves what lies behind it. With 3 replaced
    // by 17 the revision starts one character later, so its place is looked up again in the
    // changed text instead of being reused.
    std::string expected = Replace(before, CellText(before, member, column), value);
    expected = Replace(expected, CellText(expected, member, "MEMBER_REVISION"), newRevision);
    EXPECT_EQ(after, expected) << layout;
}

std::string FirstMember(const std::string& text) {
    // 7 is the length of the searched text, up to and including the opening quote. The family must
    // have at least one row.
    const size_t at = text.find("RowId=\"") + 7;
    return text.substr(at, text.find('"', at) - at);
}

// The generated family all on one line, as the library writes a document without indenting it.
std::string OneLine(const std::string& text) {
    // Reading the text and writing it back through the library drops the generator's indentation,
    // which gives the same family in a second layout.
    XMLParser parser;
    std::string xml;
    parser.SetXml(text);
    parser.GetXml(xml);
    return xml;
}

class KeptFiles : public Cli {
protected:
    // The tests share names such as f.xml and need an empty folder: making a link fails when its
    // name is taken, and the writers' status.txt is appended to, so lines left from an earlier run
    // would be counted as well.
    void SetUp() override {
        Cli::SetUp();
        // With an error code given, a folder that does not exist yields no entries instead of an
        // exception.
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir, ignored))
            std::filesystem::remove_all(entry.path(), ignored);
    }
    std::string Bytes(const std::string& name) { return ReadFileText(P(name)); }
    std::string P(const std::string& name) const { return m_dir + "/" + name; }
};

TEST_F(KeptFiles, AnEditChangesItsCellAndTheRevisionInEveryLayout) {
    bench::FamilyShape shape;
    shape.members = 200;
    // Without languages and without a localized column the family is complete in its one XML text.
    shape.languages.clear();
    shape.localizedColumn = false;
    const std::string generated = bench::GenerateFamily(shape).familyXml;
    // The same edit is tried in four layouts. The key column is d in the first two and D in the
    // generated ones, so each layout names its own.
    const struct {
        const char* name;
        std::string text;
        const char* column;
    } layouts[] = {
        {"the bundled example", ReadFileText(Example("hexscrew.xml")), "d"},
        {"rows on one line each", kCompact, "d"},
        {"the generator's indented layout", generated, "D"},
        {"everything on one line", OneLine(generated), "D"},
    };
    for (const auto& layout : layouts) {
        Write("f.xml", layout.text);
        const std::string member = FirstMember(layout.text);
        // Only the first member is edited. 17 has to differ from the value the cell holds, or the
        // edit would prove nothing.
        const ToolRun set =
            Partfam({"set", P("f.xml"), "--member", member, "--column", layout.column, "17", "--in-place"});
        ASSERT_EQ(set.status, 0) << layout.name << ": " << set.err;
        ExpectOnlyCellChanged(layout.text, Bytes("f.xml"), member, layout.column, "17", layout.name);

        // An unchanged table imported back writes nothing, and says so.
        const std::string edited = Bytes("f.xml");
        ASSERT_EQ(Partfam({"export", P("f.xml"), "-o", P("t.csv")}).status, 0) << layout.name;
        // The table was exported after the edit, so its values equal the file's and the import
        // finds nothing to do.
        const ToolRun import = Partfam({"import", P("f.xml"), P("t.csv"), "--in-place"});
        EXPECT_EQ(import.status, 0) << layout.name << ": " << import.err;
        // The message is checked besides the bytes, because equal bytes alone cannot tell a file
        // left alone from one written again with the same content.
        EXPECT_NE(import.out.find("unchanged; nothing written"), std::string::npos) << layout.name << import.out;
        EXPECT_EQ(Bytes("f.xml"), edited) << layout.name;
    }
}

TEST_F(KeptFiles, NewAndRemovedMembersTakeTheirLinesAlong) {
    const std::string before = ReadFileText(Example("hexscrew.xml"));
    Write("f.xml", before);
    const std::string member = FirstMember(before);
    // The new member goes right behind the first one, so its row is the first to open after the
    // first closing row tag. The search below relies on that.
    const ToolRun added = Partfam({"add-member", P("f.xml"), "--after", member, "d=5", "l=12", "--in-place"});
    ASSERT_EQ(added.status, 0) << added.err;
    const std::string after = Bytes("f.xml");
    // The new member's lines look like its neighbours': each cell on a line of its own, indented alike.
    const size_t row = after.find("<Row RowId=\"", after.find("</Row>"));
    ASSERT_NE(row, std::string::npos);
    // Seven characters from the line break before the row: the break and six spaces. The cells are
    // one step deeper, so nine characters are compared for them.
    EXPECT_EQ(after.substr(after.rfind('\n', row), 7), "\n      ");
    EXPECT_EQ(after.substr(after.find('>', row) + 1, 9), "\n        ");
    // The tool chooses the new member's id, so it is read from the file. 12 is the length of the
    // row's opening up to the quote before the id.
    const std::string id = after.substr(row + 12, after.find('"', row + 12) - row - 12);
    ASSERT_EQ(Partfam({"delete-member", P("f.xml"), "--member", id, "--in-place"}).status, 0);
    // Deleting it again gives the file back byte for byte.
    EXPECT_EQ(Bytes("f.xml"), before);
}

TEST_F(KeptFiles, TextWithCommentsAndCdataStaysAsWrittenThroughOtherEdits) {
    // Spellings that an edit elsewhere must not tidy up: a value split by a comment, CDATA
    // followed by an escaped ampersand, the same column twice in one row, and a cell holding one
    // space. There is no revision column, so the edited cell is all that may change.
    const std::string family = "<Family DisplayName=\"W\"><FamilyTable><Columns>\n"
                               "  <Column ColumnId=\"d\" ValueType=\"double\" UnitType=\"mm\" KeyWeight=\"1\"/>\n"
                               "  <Column ColumnId=\"STATUS\" ValueType=\"string\"/>\n"
                               "  <Column ColumnId=\"Note\" ValueType=\"string\"/>\n"
                               "</Columns><Rows>\n"
                               "  <Row RowId=\"w1\">\n"
                               "    <Cell ColumnId=\"d\">3</Cell>\n"
                               "    <Cell ColumnId=\"STATUS\">Act<!-- r -->ive</Cell>\n"
                               "    <Cell ColumnId=\"Note\"><![CDATA[<thin>]]> &amp; flat</Cell>\n"
                               "    <Cell ColumnId=\"Note\"> </Cell>\n"
                               "  </Row>\n"
                               "  <Row RowId=\"w2\"><Cell ColumnId=\"d\">4</Cell></Row>\n"
                               "</Rows></FamilyTable></Family>\n";
    Write("f.xml", family);
    // Ten runs on the same file, each starting from what the last one wrote, so that a small
    // change per write would add up. The values go from 10 to 19.
    for (int i = 0; i < 10; ++i) {
        const ToolRun set =
            Partfam({"set", P("f.xml"), "--member", "w2", "--column", "d", std::to_string(10 + i), "--in-place"});
        ASSERT_EQ(set.status, 0) << set.err;
    }
    std::string expected = family;
    // Skips the bracket and replaces the single character 4 by the last value written.
    expected.replace(expected.find(">4<") + 1, 1, "19");
    EXPECT_EQ(Bytes("f.xml"), expected);
    // The comment splits the text only in the file: its two parts, Act and ive, are read as one
    // value.
    const ToolRun eval = Partfam({"eval", P("f.xml"), "--format", "csv", "--columns", "STATUS"});
    EXPECT_NE(eval.out.find("Active"), std::string::npos) << eval.out;
}

TEST_F(KeptFiles, WritersAtOnceEachLandTheirChangeOrSaySo) {
    std::string family = "<Family DisplayName=\"W\"><FamilyTable><Columns>\n"
                         "  <Column ColumnId=\"d\" ValueType=\"double\" UnitType=\"mm\" KeyWeight=\"1\"/>\n"
                         "</Columns><Rows>\n";
    // One writer for each member. As no two change the same cell, a cell still holding 1 after a
    // reported success means that another writer's file replaced the change.
    const int writers = 20;
    for (int i = 0; i < writers; ++i)
        family += "  <Row RowId=\"m" + std::to_string(i) + "\"><Cell ColumnId=\"d\">1</Cell></Row>\n";
    family += "</Rows></FamilyTable></Family>\n";
    Write("f.xml", family);
    // Processes, all started before any is waited for; each records its exit status.
    std::string script =
        "cd " + ShellQuote(m_dir) + " && for i in $(seq 0 " + std::to_string(writers - 1) + "); do ( " +
        ShellQuote(m_cli) +
        " set f.xml --member m$i --column d $((100 + i)) --in-place --wait 60 >/dev/null 2>>errors.txt;"
        " echo \"$i $?\" >> status.txt ) & done; wait";
    // The shell's wait without arguments returns 0 whatever the writers returned. Their own
    // results are in status.txt, one line each.
    ASSERT_EQ(std::system(script.c_str()), 0);
    std::istringstream status(Bytes("status.txt"));
    int member = 0, exit = 0, landed = 0, seen = 0;
    XMLParser parsed;
    ASSERT_TRUE(parsed.SetXml(Bytes("f.xml"))) << "the file parses";
    // The lines come in the order the writers finished, so each names its member: "7 0" says that
    // writer 7 succeeded.
    while (status >> member >> exit) {
        ++seen;
        XMLNode cell;
        ASSERT_TRUE(parsed.GetRootNode().GetChildNode(
            u"FamilyTable/Rows/Row[@RowId='m" + ToUtf16(std::to_string(member)) + u"']/Cell", cell));
        std::string value;
        cell.GetNodeText(value);
        if (exit == 0) {
            // Writer 7 set 107, for example. A success must be visible in the final file, after
            // all the others have written too.
            EXPECT_EQ(value, std::to_string(100 + member)) << "writer " << member << " reported a change it lost";
            ++landed;
        } else {
            // A writer may fail only with status 2, the same as for a locked file in the next
            // test.
            EXPECT_EQ(exit, 2);
        }
    }
    // Guards the loop above, which would pass without checking anything if status.txt were empty.
    EXPECT_EQ(seen, writers);
    EXPECT_EQ(landed, writers) << "a minute is time enough for each to get the lock: " << Bytes("errors.txt");
}

TEST_F(KeptFiles, ALockedFileIsRefusedWithOneLineAndKept) {
    Write("f.xml", kCompact);
    const int fd = ::open((m_dir + "/f.xml").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The lock belongs to this opening of the file, so it also stands against a process started
    // from here that opens the file itself. A descriptor for reading is enough for an exclusive
    // lock. It is held until the close after the run.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // A fifth of a second keeps the test short; the lock is not released in that time, so the tool
    // has to give up.
    const ToolRun set =
        Partfam({"set", P("f.xml"), "--member", "w1", "--column", "d", "5", "--in-place", "--wait", "0.2"});
    ::close(fd);
    EXPECT_EQ(set.status, 2);
    EXPECT_EQ(std::count(set.err.begin(), set.err.end(), '\n'), 1) << set.err;
    EXPECT_NE(set.err.find("lock"), std::string::npos) << set.err;
    EXPECT_EQ(Bytes("f.xml"), kCompact);
}

TEST_F(KeptFiles, AnOutputThatIsAnInputIsRefused) {
    Write("f.xml", kCompact);
    Write("source.xml", kCompact);
    // A symbolic link's target is read relative to the link's own folder, so the bare name is
    // enough here and for the loop.
    ASSERT_EQ(::symlink("f.xml", (m_dir + "/link.xml").c_str()), 0);
    // A hard link is the same file under a second name with nothing to resolve, so comparing paths
    // cannot reveal it.
    ASSERT_EQ(::link((m_dir + "/f.xml").c_str(), (m_dir + "/hard.xml").c_str()), 0);
    // Two links that point at each other: the path exists as a link but never leads to a file.
    ASSERT_EQ(::symlink("loop-b", (m_dir + "/loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", (m_dir + "/loop-b").c_str()), 0);
    // Commands that change a family and commands that only report on it are both tried. The last
    // entry differs: standard input has no file that could be rewritten in place.
    const std::vector<std::vector<std::string>> refused = {
        {"set", P("f.xml"), "--member", "w1", "--column", "d", "5", "-o", P("f.xml")},
        {"set", P("f.xml"), "--member", "w1", "--column", "d", "5", "-o", P("link.xml")},
        {"set", P("f.xml"), "--member", "w1", "--column", "d", "5", "-o", P("hard.xml")},
        {"set", P("f.xml"), "--member", "w1", "--column", "d", "5", "-o", P("loop-a")},
        {"link", P("source.xml"), P("f.xml"), "-o", P("source.xml")},
        {"export", P("f.xml"), "-o", P("hard.xml")},
        {"info", P("f.xml"), "-o", P("link.xml")},
        {"eval", P("f.xml"), "-o", P("hard.xml")},
        {"graph", P("f.xml"), "-o", P("loop-a")},
        {"set", "-", "--member", "w1", "--column", "d", "5", "--in-place"},
    };
    for (const auto& args : refused) {
        const ToolRun run = Partfam(args);
        EXPECT_EQ(run.status, 2) << args[0] << " " << args.back() << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // The bytes of f.xml also speak for link.xml and hard.xml, which are the same file.
    EXPECT_EQ(Bytes("f.xml"), kCompact);
    EXPECT_EQ(Bytes("source.xml"), kCompact);
    // access follows links and so fails as long as the loop is there. It would succeed if an
    // output had been written in place of loop-a.
    EXPECT_EQ(::access((m_dir + "/loop-a").c_str(), F_OK), -1) << "the loop stays a loop";
}

TEST_F(KeptFiles, DashIsStandardInputAndOutput) {
    Write("f.xml", kCompact);
    const std::string folder = ShellQuote(m_dir), tool = ShellQuote(m_cli);
    // Each command overwrites out.txt and err.txt, so they must be looked at before the next one
    // runs. The result is the raw status of std::system: 0 means success, any other value has to
    // be decoded first.
    const auto shell = [&](const std::string& command) {
        return std::system(("cd " + folder + " && " + command + " >out.txt 2>err.txt").c_str());
    };
    EXPECT_EQ(shell(tool + " info - < f.xml"), 0) << Bytes("err.txt");
    EXPECT_NE(Bytes("out.txt").find("Members          2"), std::string::npos) << Bytes("out.txt");
    // The status of a pipeline is that of its last command, here diff, and 0 means that it found
    // no difference between the file and its own copy on standard input.
    EXPECT_EQ(WEXITSTATUS(shell("cat f.xml | " + tool + " diff - f.xml")), 0) << Bytes("err.txt");
    EXPECT_EQ(shell(tool + " set - --member w1 --column d 5 -o - < f.xml"), 0) << Bytes("err.txt");
    // Standard output must hold the document and nothing else, or it could not be piped on; a
    // report printed there would break this comparison.
    ExpectOnlyCellChanged(kCompact, Bytes("out.txt"), "w1", "d", "5", "-o -");
    EXPECT_NE(Bytes("err.txt").find("'3' -> '5'"), std::string::npos) << "the report goes to standard error";
}

} // namespace
} // namespace partfam::test
