// Many families at once: --jobs gives what the serial run gives, a catalog names the families,
// and one family that cannot be read does not stop the rest.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "CliFixture.h"

namespace {

using partfam::test::Cli;
using partfam::test::ToolRun;

// Family n: its own number of members (the first families are the largest, so that with several
// threads later families finish first), and on every third family a formula that fails.
std::string FamilyText(int n) {
    // The row count falls with n: family 0 gets 800 members, family 19 gets 40.
    std::string rows;
    // The key d cycles through 1 to 7, so its values repeat within a family, and every fifth
    // member has a Note.
    for (int r = 0; r < (20 - n) * 40; ++r)
        rows += "<Row RowId=\"m" + std::to_string(r) + "\"><Cell ColumnId=\"d\">" + std::to_string(r % 7 + 1) +
                "</Cell>" + (r % 5 == 0 ? "<Cell ColumnId=\"Note\">n" + std::to_string(r) + "</Cell>" : "") + "</Row>";
    // {Missing} names a column the family does not have, so families 0, 3, 6 and so on fail in
    // Bad, while family 4, for example, gets {d}+4.
    const std::string bad = n % 3 == 0 ? "{Missing}+1" : "{d}+" + std::to_string(n);
    return "<Family DisplayName=\"F" + std::to_string(n) +
           "\"><FamilyTable><Columns>"
           "<Column ColumnId=\"d\" ValueType=\"double\" UnitType=\"mm\" KeyWeight=\"1\"/>"
           "<Column ColumnId=\"OD\" ValueType=\"double\" UnitType=\"mm\" ColumnwideValue=\"{d}*2\"/>"
           "<Column ColumnId=\"Note\" ValueType=\"string\"/>"
           "<Column ColumnId=\"Bad\" ValueType=\"double\" UnitType=\"mm\" ColumnwideValue=\"" +
           bad + "\"/></Columns><Rows>" + rows + "</Rows></FamilyTable></Family>";
}

// Keyed by file name, because a directory iterator gives its entries in no fixed order; two
// folders can then be compared with ==.
std::map<std::string, std::string> FolderFiles(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = partfam::test::ReadFileText(entry.path().string());
    return files;
}

// Builds on Cli, which supplies the tool and the test's folder, and adds a catalog that is written
// anew for each test. m_catalog keeps its full path for the --catalog option.
class Batch : public Cli {
protected:
    // A catalog of 20 families in two folders, family 6 not XML, and a hidden draft.
    void SetUp() override {
        // A skip inside the base SetUp returns from that function alone. Without the check below,
        // this one would go on with an empty m_dir and try to make /cat at the root.
        Cli::SetUp();
        if (IsSkipped())
            return;
        // Write opens a file but makes no folders, so these must exist first.
        std::filesystem::create_directories(m_dir + "/cat/A");
        std::filesystem::create_directories(m_dir + "/cat/B");
        std::string entries, references;
        for (int n = 0; n < 20; ++n) {
            // Two digits keep the names in numeric order when they are sorted as text.
            const std::string name = "f" + std::string(n < 10 ? "0" : "") + std::to_string(n);
            const std::string folder = n % 2 ? "B" : "A";
            // Family 6 has tags that are never closed, so it cannot be parsed.
            Write("cat/" + folder + "/" + name + ".xml", n == 6 ? "<Family><FamilyTable>" : FamilyText(n));
            entries += "<Family InternalName=\"" + name + "\" FolderName=\"" + folder + "\"/>";
            references += "<FamilyReference InternalName=\"" + name + "\"/>";
        }
        // The draft takes the text of family 3, whose Bad formula fails, so a check that includes
        // it has something to report. It lies beside the catalog, as its entry names no folder.
        Write("cat/draft.xml", FamilyText(3));
        m_catalog = Write("cat/catalog.xml", "<TableOfContents><Families>" + entries +
                                                 "<Family InternalName=\"draft\"/></Families><Categories>"
                                                 "<Category InternalName=\"all\">" +
                                                 references +
                                                 "</Category><Category InternalName=\"drafts\" Hidden=\"true\">"
                                                 "<FamilyReference InternalName=\"draft\"/></Category>"
                                                 "</Categories></TableOfContents>");
    }
    std::string m_catalog;
};

// Runs the same command with one job and with four and expects identical status, output, messages
// and files, so the order in which threads finish must not show.
TEST_F(Batch, JobsGiveTheSerialOutputAndTheRestGoOnPastAnUnreadableFamily) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* outDir; // the files there are compared too
    } cases[] = {
        {"check", {"check"}, nullptr},
        {"check json", {"check", "--format", "json"}, nullptr},
        {"eval csv", {"eval", "--format", "csv"}, "eval-csv"},
        {"eval json", {"eval", "--format", "json", "--columns", "OD,d"}, "eval-json"},
        {"export", {"export"}, "export"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Index 0 holds the serial run, index 1 the one with four jobs.
        std::map<std::string, std::string> files[2];
        ToolRun runs[2];
        for (int parallel = 0; parallel < 2; ++parallel) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"--catalog", m_catalog, "--jobs", parallel ? "4" : "1"});
            // The two runs write to folders of their own, such as eval-csv-1 and eval-csv-4, so
            // neither can supply the other's files.
            const std::string outDir = m_dir + "/" + (c.outDir ? c.outDir : "") + (parallel ? "-4" : "-1");
            if (c.outDir)
                args.insert(args.end(), {"--out-dir", outDir});
            runs[parallel] = Partfam(args);
            if (c.outDir)
                files[parallel] = FolderFiles(outDir);
        }
        EXPECT_EQ(runs[1].status, runs[0].status);
        EXPECT_EQ(runs[1].out, runs[0].out);
        EXPECT_EQ(runs[1].err, runs[0].err);
        // One unreadable family makes the whole run 2, even for check, where mere problems in a
        // family give 1.
        EXPECT_EQ(runs[0].status, 2) << runs[0].err;
        EXPECT_NE(runs[0].err.find("cat/A/f06.xml: not an XML document"), std::string::npos) << runs[0].err;
        if (c.outDir) {
            EXPECT_EQ(files[1], files[0]);
            // Twenty families less the unreadable f06; the hidden draft would make it 20 again.
            EXPECT_EQ(files[0].size(), 19u);
            EXPECT_EQ(files[0].count("f06.csv"), 0u);
            // The files hold the paths as the catalog resolves them, the serial run's text.
            const std::string expected = std::string(c.what) == "eval json" ? "f19.json" : "f19.csv";
            EXPECT_EQ(files[0].count(expected), 1u);
        } else {
            // Families before and after the unreadable one, and none of the hidden draft.
            EXPECT_NE(runs[0].out.find("cat/A/f00.xml"), std::string::npos) << runs[0].out;
            EXPECT_NE(runs[0].out.find("cat/B/f15.xml"), std::string::npos) << runs[0].out;
            EXPECT_EQ(runs[0].out.find("draft"), std::string::npos) << runs[0].out;
        }
    }
    // With --hidden the draft is checked too, and its broken formula is reported for the column as
    // a whole, hence "member -".
    const ToolRun all = Partfam({"check", "--catalog", m_catalog, "--hidden", "-j", "3"});
    EXPECT_NE(all.out.find("cat/draft.xml: member -, column Bad"), std::string::npos) << all.out;
    // Operands keep their order, a family named twice is checked twice.
    const std::string f03 = m_dir + "/cat/B/f03.xml", f00 = m_dir + "/cat/A/f00.xml";
    const ToolRun operands = Partfam({"check", f03, f00, f03, "-j", "0"});
    EXPECT_EQ(operands.status, 1);
    // Searching f03 from both ends finds its two reports, with f00 expected between them.
    const size_t first = operands.out.find(f03), second = operands.out.find(f00), third = operands.out.rfind(f03);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(third, std::string::npos);
}

TEST_F(Batch, OutputsThatWouldCollideOrOverwriteAFamilyAreRefusedBeforeAnyWork) {
    Write("other/f00.xml", FamilyText(1));
    // In turn: two families of the same file name sent to one folder, an XML export that would
    // land on its own input, and two families for a single -o file.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"eval", m_dir + "/cat/A/f00.xml", m_dir + "/other/f00.xml", "--out-dir", m_dir + "/x"}, "would both write"},
        {{"eval", m_dir + "/cat/A/f00.xml", "--format", "xml", "--out-dir", m_dir + "/cat/A"}, "is a family"},
        {{"export", m_dir + "/cat/A/f00.xml", m_dir + "/cat/B/f01.xml", "-o", m_dir + "/t.csv"}, "give --out-dir"},
    };
    for (const auto& c : cases) {
        const ToolRun run = Partfam(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        // The first case names this folder; its absence shows that the refusal came before the
        // output folder was made.
        EXPECT_FALSE(std::filesystem::exists(m_dir + "/x"));
    }
    // FamilyText gives the same text for the same n, so this proves the input was not overwritten
    // by the second case.
    EXPECT_EQ(partfam::test::ReadFileText(m_dir + "/cat/A/f00.xml"), FamilyText(0));
}

} // namespace
