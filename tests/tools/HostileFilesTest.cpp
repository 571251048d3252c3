// Files an attacker or an unlucky user hands the tool: every command refuses each of them with exit
// status 2 and one line on standard error, at once. Nothing here measures time: CTest gives these
// tests a short timeout (tests/CMakeLists.txt), so a command that hangs or crawls fails them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ToolRunner.h"

namespace {

using partfam::test::ToolRun;

class HostileFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_cli = partfam::test::ToolPath();
        if (m_cli.empty())
            GTEST_SKIP() << "PARTFAM_CLI names no tool";
        m_dir = std::string(PARTFAM_BINARY_DIR) + "/hostile-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir + "/files");
    }
    void TearDown() override {
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }

    // The corpus, and what cannot live in a repository: a pipe, a folder, a device, a sparse file
    // beyond the size bound, and a 2 MB family whose one entity is referenced 600,000 times.
    std::vector<std::string> Files() const {
        std::vector<std::string> files;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(PARTFAM_SOURCE_DIR) + "/tests/data/hostile"))
            if (entry.is_regular_file()) // bounded/ holds files that load
                files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        const std::string made = m_dir + "/files/";
        EXPECT_EQ(::mkfifo((made + "pipe.xml").c_str(), 0600), 0);
        std::filesystem::create_directory(made + "folder.xml");
        std::ofstream(made + "huge.xml").close();
        EXPECT_EQ(::truncate((made + "huge.xml").c_str(), off_t(3) << 30), 0);
        std::ofstream amplified(made + "amplified.xml", std::ios::binary);
        amplified << "<!DOCTYPE Family [<!ENTITY e '" << std::string(100000, 'x') << "'>]><Family><FamilyTable>"
                  << "<Columns><Column ColumnId='a' ValueType='string'/></Columns><Rows><Row RowId='r'>"
                  << "<Cell ColumnId='a'>";
        for (int i = 0; i < 600000; ++i)
            amplified << "&e;";
        amplified << "</Cell></Row></Rows></FamilyTable></Family>";
        amplified.close();
        for (const char* name : {"pipe.xml", "folder.xml", "huge.xml", "amplified.xml"})
            files.push_back(made + name);
        files.push_back("/dev/zero");
        return files;
    }

    std::string m_cli, m_dir;
};

TEST_F(HostileFiles, EveryCommandRefusesEachWithOneLine) {
    const std::string family = std::string(PARTFAM_SOURCE_DIR) + "/examples/hexscrew.xml";
    for (const std::string& file : Files()) {
        const std::string out = m_dir + "/out.xml";
        const std::vector<std::vector<std::string>> runs = {
            {"info", file},
            {"eval", file},
            {"check", file},
            {"toc", file},
            {"icon", file},
            {"eval", family, "--strings", file}, // as a string document
            {"link", file, family, "-o", out},
            {"link", family, file, "-o", out},
            {"unlink", file, "-o", out},
            {"diff", file, family},
            {"diff", family, file},
            {"graph", file},
            {"set", file, "--member", "w1", "--column", "d", "1", "-o", out},
            {"add-member", file, "-o", out},
            {"delete-member", file, "--member", "w1", "-o", out},
            {"add-column", file, "--id", "X", "--type", "string", "-o", out},
            {"delete-column", file, "--id", "d", "-o", out},
        };
        for (const auto& args : runs) {
            std::string shown;
            for (const std::string& arg : args)
                shown += arg + " ";
            SCOPED_TRACE(shown);
            const ToolRun run = partfam::test::RunTool(m_cli, args, m_dir);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_EQ(run.err.rfind("partfam: ", 0), 0u) << run.err;
            const std::string name = std::filesystem::path(file).filename().string();
            EXPECT_NE(run.err.find(name), std::string::npos) << "the message names the file: " << run.err;
            EXPECT_FALSE(std::filesystem::exists(out)) << "a refused request writes nothing";
        }
    }
}

TEST_F(HostileFiles, TheSizeBoundIsAnOption) {
    const std::string family = std::string(PARTFAM_SOURCE_DIR) + "/examples/hexscrew.xml"; // some 30 KiB
    struct Case {
        const char* size;
        int status;
        const char* error; // the end of the one line, when refused
    };
    for (const Case& c : {Case{"1K", 2, "hexscrew.xml: larger than 1 KiB"}, Case{"1kib", 2, "larger than 1 KiB"},
                          Case{"2048", 2, "larger than 2 KiB"}, Case{"1M", 0, nullptr}, Case{"4G", 0, nullptr},
                          Case{"0", 2, "not '0'; usage: partfam info FAMILY.xml"},
                          Case{"12Q", 2, "not '12Q'; usage: partfam info FAMILY.xml"},
                          Case{"99999999999999999T", 2, "usage: partfam info"}}) {
        SCOPED_TRACE(c.size);
        const ToolRun run = partfam::test::RunTool(m_cli, {"info", family, "--max-size", c.size}, m_dir);
        EXPECT_EQ(run.status, c.status);
        if (c.error) {
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
    }
    // A writing command refused by the bound writes nothing.
    const std::string out = m_dir + "/out.xml";
    const ToolRun run = partfam::test::RunTool(
        m_cli, {"set", family, "--member", "x", "--column", "s", "1", "-o", out, "--max-size", "1K"}, m_dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(HostileFiles, ADotThatFailsEarlyIsReportedInItsOwnWords) {
    // A graph far larger than a pipe holds, and a dot that stops before reading any of it.
    std::ofstream family(m_dir + "/wide.xml");
    family << "<Family><FamilyTable><Columns><Column ColumnId='c0' ValueType='double'/>";
    for (int i = 1; i < 3000; ++i)
        family << "<Column ColumnId='c" << i << "' ValueType='double' ColumnwideValue='{c" << i - 1 << "}+1'/>";
    family << "</Columns><Rows/></FamilyTable></Family>";
    family.close();
    const std::string bin = m_dir + "/bin";
    std::filesystem::create_directories(bin);
    struct Case {
        const char* script;
        int status;
        const char* out;
        const char* err;
    };
    for (const Case& c :
         {Case{"echo 'Error: <stdin>: syntax error in line 1' >&2; exit 1", 2, "",
               "wide.xml: Graphviz's dot could not render the graph: Error: <stdin>: syntax error in line 1\n"},
          Case{"exit 3", 2, "", "wide.xml: Graphviz's dot could not render the graph: exit status 3\n"},
          Case{"cat >/dev/null; echo '<svg/>'", 0, "<svg/>\n", ""}}) {
        SCOPED_TRACE(c.script);
        std::ofstream(bin + "/dot") << "#!/bin/sh\n" << c.script << "\n";
        std::filesystem::permissions(bin + "/dot", std::filesystem::perms::owner_all);
        const ToolRun run = partfam::test::RunTool(
            "/usr/bin/env", {"PATH=" + bin + ":/usr/bin:/bin", m_cli, "graph", m_dir + "/wide.xml", "--format", "svg"},
            m_dir);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, *c.err ? "partfam: " + m_dir + "/" + c.err : "");
    }
}

// Files that load but would cost without bound to evaluate: each is answered at once, its cost cut
// off with a reason.
TEST_F(HostileFiles, EvaluationsStayBoundedAndSayWhy) {
    const std::string bounded = std::string(PARTFAM_SOURCE_DIR) + "/tests/data/hostile/bounded/";
    // c40 joins c39 to itself, and so on down to 64 characters in c0: 64 TiB of text.
    const std::string doubling = bounded + "doubling-text.xml";
    const std::string reason = "the text derived in column c13 is longer than 1 MiB";
    ToolRun run = partfam::test::RunTool(m_cli, {"eval", doubling, "--columns", "c12,c40"}, m_dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("#EvalFailed"), std::string::npos);
    EXPECT_EQ(run.err, "partfam: " + doubling + ": member r1, column c40: " + reason + "\n");
    run = partfam::test::RunTool(m_cli, {"check", doubling}, m_dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(": column c40: EvalFailed (cell): " + reason + ": 1 member (r1)\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("column c12:"), std::string::npos) << "a text within the budget is no problem";
}

} // namespace
