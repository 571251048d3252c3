// The tool's icon command, run as a separate program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "IconTestSupport.h"
#include "icons/Icons.h"
#include "support/ToolRunner.h"
#include "text/Utf.h"

using namespace icontest;

namespace {

using partfam::test::ToolRun;

// Runs the tool against files in a temporary folder. Skipping in SetUp also keeps the test body
// from running, so Partfam isn't called with an empty path.
class IconCommand : public ::testing::Test {
protected:
    void SetUp() override {
        m_cli = partfam::test::ToolPath();
        if (m_cli.empty())
            GTEST_SKIP() << "PARTFAM_CLI is not set";
    }

    ToolRun Partfam(const std::vector<std::string>& args) { return partfam::test::RunTool(m_cli, args, dir.Path("")); }

    TempDir dir;
    std::string m_cli;
};

TEST_F(IconCommand, ListsAndExportsTheImagesOfAnIconFile) {
    const std::string small = IconImage(16, 16, 4), big = IconImage(32, 32, 24);
    WriteAll(dir.Path("app.ico"), IcoFile({small, big}));
    ToolRun run = Partfam({"icon", dir.Path("app.ico"), "--out", dir.Path("bitmaps")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The byte count is that of the whole stored image, with header, colour table and mask, not
    // just the pixels.
    EXPECT_EQ(run.out, "0 16x16 4-bit " + std::to_string(small.size()) + " bytes\n1 32x32 24-bit " +
                           std::to_string(big.size()) + " bytes\n");
    EXPECT_EQ(run.err, "");
    // The exported bitmaps are the images' colour bitmaps.
    CIcons icons;
    // The expected bitmaps come from the library reading the same icon file, so the tool's output
    // can be compared byte for byte. Its files are named after the icon file and the image index,
    // such as app-0.bmp.
    auto resource = icons.ReadIconFromICOFile(partfam::ToUtf16(dir.Path("app.ico")));
    ASSERT_TRUE(resource);
    for (int i = 0; i < 2; ++i) {
        const std::string name = "expected" + std::to_string(i) + ".bmp";
        ASSERT_EQ(icons.IconImageToBMPFile(dir.WidePath(name), &resource->Images[i]), 1);
        EXPECT_EQ(ReadAll(dir.Path("bitmaps/app-" + std::to_string(i) + ".bmp")), ReadAll(dir.Path(name)));
    }

    // And back into an icon file.
    run =
        Partfam({"icon", "--write", dir.Path("new.ico"), dir.Path("bitmaps/app-0.bmp"), dir.Path("bitmaps/app-1.bmp")});
    ASSERT_EQ(run.status, 0) << run.err;
    auto made = icons.ReadIconFromICOFile(dir.WidePath("new.ico"));
    ASSERT_TRUE(made);
    ASSERT_EQ(made->NumImages, 2u);
    EXPECT_EQ(made->Images[0].Width, 16u);
    EXPECT_EQ(made->Images[0].Colors, 4u);
    EXPECT_EQ(made->Images[1].Width, 32u);
    EXPECT_EQ(made->Images[1].Colors, 24u);
    // 32 rows of 32 * 3 = 96 bytes, already a multiple of 4, so this is the complete colour part.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(made->Images[1].ColorRows), 32 * 96),
              std::string(reinterpret_cast<char*>(resource->Images[1].ColorRows), 32 * 96));
}

TEST_F(IconCommand, ListsTheIconGroupOfAnExecutable) {
    WriteAll(dir.Path("app.exe"), SampleModule());
    // Without --group the tool picks MAINICON here, although the module also holds group 101. A
    // leading # asks for a group by number.
    ToolRun run = Partfam({"icon", dir.Path("app.exe")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "group MAINICON\n0 16x16 4-bit " + std::to_string(SampleImage(1).size()) +
                           " bytes\n1 32x32 8-bit " + std::to_string(SampleImage(2).size()) + " bytes\n");
    run = Partfam({"icon", dir.Path("app.exe"), "--group", "#101"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "group #101\n0 16x16 32-bit " + std::to_string(SampleImage(3).size()) + " bytes\n");
}

TEST_F(IconCommand, UnusableInputIsOneLineAndStatus2) {
    // The length is given because the text contains zero bytes, which would otherwise end it at
    // once. The second word is 2, the type of a cursor; an icon has 1.
    WriteAll(dir.Path("cursor.cur"), std::string("\0\0\2\0\1\0", 6));
    WriteAll(dir.Path("text.bmp"), "not a bitmap");
    WriteAll(dir.Path("app.exe"), SampleModule());
    // An icon directory stores the width in one byte, with 0 for 256, so 300 pixels can't be
    // expressed.
    WriteAll(dir.Path("big.bmp"), BmpFile(Dib24(300, 1, [](uint32_t, uint32_t) { return 0u; })));
    // Mixes missing arguments, an unknown option, absent or unusable files and an output folder
    // that doesn't exist. All must end in the same way.
    const std::vector<std::vector<std::string>> cases = {
        {"icon"},
        {"icon", dir.Path("absent.ico")},
        {"icon", dir.Path("cursor.cur")},
        {"icon", dir.Path("app.exe"), "--group", "NONE"},
        {"icon", dir.Path("cursor.cur"), "--out"},
        {"icon", "--bogus", dir.Path("cursor.cur")},
        {"icon", "--write", dir.Path("x.ico")},
        {"icon", "--write", dir.Path("x.ico"), dir.Path("text.bmp")},
        {"icon", "--write", dir.Path("x.ico"), dir.Path("big.bmp")},
        {"icon", "--write", dir.Path("no/folder/x.ico"), dir.Path("absent.bmp")},
    };
    for (const auto& args : cases) {
        ToolRun run = Partfam(args);
        SCOPED_TRACE(args.size() > 1 ? args[1] : args[0]);
        EXPECT_EQ(run.status, 2);
        // A result of 0 means that the text starts with the prefix.
        EXPECT_EQ(run.err.rfind("partfam: ", 0), 0u) << run.err;
        // Exactly one line break, so the user sees one message and no follow-up errors.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    ToolRun cursor = Partfam({"icon", dir.Path("cursor.cur")});
    EXPECT_NE(cursor.err.find("Error when reading header of an icon file!"), std::string::npos) << cursor.err;
    // Three of the cases name x.ico as their output, and a failed write must not leave it behind.
    EXPECT_FALSE(std::filesystem::exists(dir.Path("x.ico")));

    ToolRun help = Partfam({"icon", "--help"});
    // Help that was asked for is a success and goes to standard output.
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: partfam icon", 0), 0u);
}

} // namespace
