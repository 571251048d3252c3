// The tool's toc command, run as a separate program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TocFixtures.h"
#include "support/ToolRunner.h"

namespace {

using partfam::test::ReadFileText;
using partfam::test::ToolRun;

// Counts newline characters, so a last line without one is not counted.
size_t LineCount(const std::string& text) {
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

// Each oddity here serves a test: f-nut and c-nuts have no display name, f-gone is referenced but
// not declared, and two families share the name Twin. f-bolt is listed in a visible and in a
// hidden category. c-older has no Hidden attribute of its own but lies below c-old, which has.
const char kCatalogText[] = R"(<TableOfContents>
  <Families>
    <Family InternalName="f-bolt" DisplayName="Hex bolt"/>
    <Family InternalName="f-nut"/>
    <Family InternalName="f-pin" DisplayName="Dowel pin"/>
    <Family InternalName="f-twin" DisplayName="Twin"/>
    <Family InternalName="f-twin2" DisplayName="Twin"/>
  </Families>
  <Categories>
    <Category InternalName="c-fast" DisplayName="Fasteners">
      <Category InternalName="c-screws" DisplayName="Screws">
        <FamilyReference InternalName="f-bolt"/>
      </Category>
      <Category InternalName="c-nuts">
        <FamilyReference InternalName="f-nut"/>
        <FamilyReference InternalName="f-gone"/>
      </Category>
    </Category>
    <Category InternalName="c-old" DisplayName="Old" Hidden="true">
      <FamilyReference InternalName="f-bolt"/>
      <Category InternalName="c-older" DisplayName="Older">
        <FamilyReference InternalName="f-pin"/>
      </Category>
    </Category>
  </Categories>
</TableOfContents>
)";

// Gives each test its own temporary directory holding catalog.xml, and runs the tool's toc command
// on files in it.
class TocCommand : public ::testing::Test {
protected:
    void SetUp() override {
        m_cli = partfam::test::ToolPath();
        // The skip leaves SetUp at once, so m_dir stays empty and the test body does not run.
        if (m_cli.empty())
            GTEST_SKIP() << "PARTFAM_CLI is not set";
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/partfam-toc-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Set only once the directory exists, because TearDown deletes whatever m_dir names.
        m_dir = pattern;
        Write("catalog.xml", kCatalogText);
    }
    void TearDown() override {
        // TearDown also runs after a skip or a failed SetUp, when there is no directory to remove.
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    void Write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the tool is started.
        std::ofstream(Path(name), std::ios::binary) << text;
    }

    ToolRun Toc(std::vector<std::string> args) const {
        // The arguments are taken by value, so putting the subcommand in front leaves the caller's
        // list alone.
        args.insert(args.begin(), "toc");
        return partfam::test::RunTool(m_cli, args, m_dir);
    }

    std::string m_cli, m_dir;
};

TEST_F(TocCommand, PrintsTheCategoryTreeWithItsFamilies) {
    ToolRun run = Toc({Path("catalog.xml")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Each level indents by two spaces, and families sit one level below their category behind a
    // dash. Without a display name only the bracketed internal name is printed. The hidden mark
    // stands on c-old alone, not on c-older below it.
    EXPECT_EQ(run.out, "Fasteners [c-fast]\n"
                       "  Screws [c-screws]\n"
                       "    - Hex bolt [f-bolt]\n"
                       "  [c-nuts]\n"
                       "    - [f-nut]\n"
                       "    - [f-gone] (not in Families)\n"
                       "Old [c-old] (hidden)\n"
                       "  - Hex bolt [f-bolt]\n"
                       "  Older [c-older]\n"
                       "    - Dowel pin [f-pin]\n");

    run = Toc({Path("catalog.xml"), "--hide-hidden"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The whole subtree of c-old goes, c-older included, while f-bolt stays under Screws.
    EXPECT_EQ(run.out, "Fasteners [c-fast]\n"
                       "  Screws [c-screws]\n"
                       "    - Hex bolt [f-bolt]\n"
                       "  [c-nuts]\n"
                       "    - [f-nut]\n"
                       "    - [f-gone] (not in Families)\n");
}

TEST_F(TocCommand, PrintsThePathOfOneCategory) {
    // A category is found by internal name or by display name, with the same output: the path from
    // the top, without families or sibling categories.
    for (const char* name : {"c-screws", "Screws"}) {
        ToolRun run = Toc({Path("catalog.xml"), "--category", name});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "Fasteners [c-fast]\n  Screws [c-screws]\n");
    }
    // The option also takes its value after an equals sign. Asking for a category below a hidden
    // one works as long as --hide-hidden is not given.
    ToolRun run = Toc({Path("catalog.xml"), "--category=c-older"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Old [c-old] (hidden)\n  Older [c-older]\n");
}

TEST_F(TocCommand, PrintsTheCategoriesThatListOneFamily) {
    ToolRun run = Toc({Path("catalog.xml"), "--family", "Hex bolt"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Old comes first though it is later in the catalog, so these lines do not follow document
    // order.
    EXPECT_EQ(run.out, "Hex bolt [f-bolt]\n"
                       "  Old [c-old] (hidden)\n"
                       "  Fasteners [c-fast] / Screws [c-screws]\n");
    run = Toc({Path("catalog.xml"), "--family", "f-bolt", "--hide-hidden"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Hex bolt [f-bolt]\n  Fasteners [c-fast] / Screws [c-screws]\n");
    // Below a hidden category counts as hidden.
    run = Toc({Path("catalog.xml"), "--family", "f-pin", "--hide-hidden"});
    ASSERT_EQ(run.status, 0) << run.err;
    // f-pin is listed only in c-older. Having no visible category left is a normal answer with
    // status 0, not an error.
    EXPECT_EQ(run.out, "Dowel pin [f-pin]\n  (listed in no category)\n");
    // Referenced, though missing from Families.
    run = Toc({Path("catalog.xml"), "--family", "f-gone"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "[f-gone] (not in Families)\n  Fasteners [c-fast] / [c-nuts]\n");
}

TEST_F(TocCommand, ShowsTheExampleCatalog) {
    const std::string examples = std::string(PARTFAM_SOURCE_DIR) + "/examples/";
    // The expected names below are read from the family file, so the test follows the example when
    // its names change.
    ToolRun run = Toc({examples + "catalog.xml"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The catalog lists the example family under its own internal name.
    XMLParser family(partfam::ToUtf16(ReadFileText(examples + "hexscrew.xml")));
    std::u16string internal, display;
    family.GetRootNode().GetProperty("InternalName", internal);
    family.GetRootNode().GetProperty("DisplayName", display);
    // An empty name would make the searched line and the --family argument below meaningless.
    ASSERT_FALSE(internal.empty());
    const std::string line = "- " + partfam::ToUtf8(display) + " [" + partfam::ToUtf8(internal) + "]\n";
    EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("(hidden)"), std::string::npos);

    run = Toc({examples + "catalog.xml", "--family", partfam::ToUtf8(internal), "--hide-hidden"});
    ASSERT_EQ(run.status, 0) << run.err;
    // One line is the family's heading, which leaves exactly one line below it.
    EXPECT_EQ(LineCount(run.out), 2u) << run.out;
}

TEST_F(TocCommand, UnusableInputIsOneLineAndStatusTwo) {
    Write("broken.xml", "<TableOfContents><Families>");
    Write("family.xml", "<Family InternalName='x'><FamilyTable/></Family>");
    // This document is well formed, but 5000 nested categories are too deep for the parser. It
    // must be refused with the same message as broken XML instead of crashing the tool.
    std::string deep = "<TableOfContents><Categories>";
    for (int i = 0; i < 5000; ++i)
        deep += "<Category InternalName='c" + std::to_string(i) + "'>";
    for (int i = 0; i < 5000; ++i)
        deep += "</Category>";
    Write("deep.xml", deep + "</Categories></TableOfContents>");
    // Twin fails because two families share that display name. c-older exists but counts as hidden
    // through its parent. The last name holds both kinds of quote, so it cannot be written as one
    // quoted XPath literal, and it must still be searched for and reported unchanged.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{Path("missing.xml")}, "cannot open"},
        {{Path("broken.xml")}, "not an XML document"},
        {{Path("deep.xml")}, "not an XML document"},
        {{Path("family.xml")}, "not a catalog"},
        {{Path("catalog.xml"), "--category", "nowhere"}, "no category named 'nowhere'"},
        {{Path("catalog.xml"), "--category", "c-older", "--hide-hidden"}, "hidden"},
        {{Path("catalog.xml"), "--family", "nobody"}, "no family named 'nobody'"},
        {{Path("catalog.xml"), "--family", "Twin"}, "more than one family named 'Twin'"},
        {{Path("catalog.xml"), "--family", "a\"b'c"}, "no family named 'a\"b'c'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        ToolRun run = Toc(c.args);
        EXPECT_EQ(run.status, 2);
        // Errors go to the error stream alone, so a script reading the output gets nothing half
        // printed.
        EXPECT_EQ(run.out, "");
        // A result of 0 means the text starts with the prefix; finding it further on would not do.
        EXPECT_EQ(run.err.rfind("partfam: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(LineCount(run.err), 1u) << run.err;
    }
}

TEST_F(TocCommand, BadArgumentsShowTheUsage) {
    // In order: no catalog, two catalogs, an unknown option, an option without its value, and two
    // options that exclude each other. In the last case both names exist, so the refusal comes
    // from the combination.
    const std::vector<std::string> cases[] = {
        {},
        {Path("catalog.xml"), Path("catalog.xml")},
        {Path("catalog.xml"), "--colour"},
        {Path("catalog.xml"), "--family"},
        {Path("catalog.xml"), "--family", "f-nut", "--category", "c-nuts"},
    };
    for (const auto& args : cases) {
        ToolRun run = Toc(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind("partfam: ", 0), 0u) << run.err;
        // The usage follows the error message on the error stream, so unlike unusable input this
        // takes more than one line.
        EXPECT_NE(run.err.find("usage: partfam toc"), std::string::npos);
    }
    // Help that was asked for is a success: the usage goes to standard output, starts it without
    // the program prefix, and the status is 0.
    ToolRun help = Toc({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: partfam toc CATALOG.xml", 0), 0u);
}

} // namespace
