// Writes the seed files of the icon fuzz targets when PARTFAM_WRITE_FUZZ_SEEDS names the
// fuzz/corpus folder; otherwise skipped. The seeds are the fixtures the tests use, kept small.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "IconTestSupport.h"

using namespace icontest;

namespace {

TEST(FuzzSeeds, Write) {
    const char* root = std::getenv("PARTFAM_WRITE_FUZZ_SEEDS");
    // An empty value counts as unset, so nothing is written relative to the current folder.
    if (!root || !*root)
        GTEST_SKIP() << "PARTFAM_WRITE_FUZZ_SEEDS is not set";
    const std::filesystem::path corpus(root);
    // The folders must exist before the first seed is written. Those that are already there are
    // left alone.
    for (const char* name : {"icons_ico", "icons_bmp", "icons_pe"})
        std::filesystem::create_directories(corpus / name);
    const auto write = [&](const char* target, const char* name, const std::string& bytes) {
        WriteAll((corpus / target / name).string(), bytes);
    };
    write("icons_ico", "two-images.ico", IcoFile({IconImage(2, 2, 4), IconImage(3, 2, 32)}));
    write("icons_ico", "depths.ico", IcoFile({IconImage(2, 1, 1), IconImage(2, 2, 8), IconImage(1, 1, 24)}));
    // The byte in front is not part of the bitmap, whose "BM" starts at offset 1 of the seed.
    write("icons_bmp", "rgb.bmp",
          "\x05" + BmpFile(Dib24(3, 2, [](uint32_t x, uint32_t y) { return x * 0x10203 + y; })));
    // Header, 16 table entries and two 4-byte rows, without the mask. The height below changes
    // from 4 to 2 to match.
    std::string indexed = IconImage(3, 2, 4).substr(0, 40 + 64 + 8);
    SetU32(indexed, 8, 2);
    write("icons_bmp", "indexed.bmp", "\x81" + BmpFile(indexed));

    using partfam::platform::kResourceGroupIcon;
    using partfam::platform::kResourceIcon;
    partfam::platform::ResourceName one, two, group, named;
    one.id = 1;
    two.id = 2;
    group.id = 5;
    // This group is found by its text, the other resources by number.
    named.isId = false;
    named.name = u"APP";
    const std::string a = IconImage(2, 2, 4), b = IconImage(4, 4, 32);
    // The last number of each group entry is the ID of the icon it refers to, and the size before
    // it is that icon's own. The named group lists both icons, the numbered one only the second.
    write("icons_pe", "module.dll",
          ModuleFile({{kResourceIcon, one, a},
                      {kResourceIcon, two, b},
                      {kResourceGroupIcon, named,
                       IconGroup({{2, 2, 4, uint32_t(a.size()), 1}, {4, 4, 32, uint32_t(b.size()), 2}})},
                      {kResourceGroupIcon, group, IconGroup({{4, 4, 32, uint32_t(b.size()), 2}})}}));
    write("icons_pe", "module32.exe",
          ModuleFile(
              {{kResourceIcon, one, a}, {kResourceGroupIcon, group, IconGroup({{2, 2, 4, uint32_t(a.size()), 1}})}},
              true));
}

} // namespace
