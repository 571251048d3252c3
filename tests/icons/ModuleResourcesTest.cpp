// Icons in the resources of Windows modules, read from a PE image that the test writes.
#include <gtest/gtest.h>

#include "IconTestSupport.h"
#include "icons/Icons.h"
#include "platform/IconHandle.h"
#include "platform/ModuleResources.h"

using namespace icontest;
namespace platform = partfam::platform;

namespace {

// Takes the length from NumBytes, so zero bytes inside the image are kept and a comparison with
// SampleImage covers size as well as contents. Bits must point at no fewer than NumBytes readable
// bytes.
std::string ImageBytes(const ICONIMAGE& image) {
    return std::string(reinterpret_cast<const char*>(image.Bits), image.NumBytes);
}

TEST(ModuleIcons, ReadsAnIconGroupByNameOrId) {
    // The whole body runs once for each header format, with a folder, reader and message list of
    // its own; the trace names the format in a failure.
    for (bool pe32 : {false, true}) {
        SCOPED_TRACE(pe32 ? "PE32" : "PE32+");
        TempDir dir;
        WriteAll(dir.Path("app.exe"), SampleModule(pe32));
        CIcons icons;
        MessageCapture capture;
        auto resource = icons.ReadIconFromEXEFile(dir.WidePath("app.exe"), u"MAINICON");
        ASSERT_TRUE(resource);
        EXPECT_EQ(std::u16string(resource->ModuleFileName), dir.WidePath("app.exe"));
        EXPECT_EQ(resource->IcoFileName[0], u'\0');
        EXPECT_EQ(resource->Changed, 0u);
        ASSERT_EQ(resource->NumImages, 2u);
        EXPECT_EQ(ImageBytes(resource->Images[0]), SampleImage(1));
        EXPECT_EQ(ImageBytes(resource->Images[1]), SampleImage(2));
        EXPECT_EQ(resource->Images[1].Width, 32u);
        EXPECT_EQ(resource->Images[1].Height, 32u);
        EXPECT_EQ(resource->Images[1].Colors, 8u);
        // The colour rows begin behind a 40-byte bitmap header and the colour table: 8 bits per
        // pixel give 256 colours of 4 bytes each, 1024 bytes.
        EXPECT_EQ(resource->Images[1].ColorRows, resource->Images[1].Bits + 40 + 1024);

        // Names match without regard to case; IDs as "#n" or as integer resources.
        EXPECT_TRUE(icons.ReadIconFromEXEFile(dir.WidePath("app.exe"), u"mainIcon"));
        // Both spellings must reach the same group, the one whose single image is sample 3.
        for (const char16_t* id : {static_cast<const char16_t*>(u"#101"), platform::MakeIntResource(101)}) {
            auto group = icons.ReadIconFromEXEFile(dir.WidePath("app.exe"), id);
            ASSERT_TRUE(group);
            ASSERT_EQ(group->NumImages, 1u);
            EXPECT_EQ(ImageBytes(group->Images[0]), SampleImage(3));
        }
        EXPECT_EQ(icons.ReadIconFromEXEFile(dir.WidePath("app.exe"), nullptr), nullptr);
        EXPECT_EQ(icons.ReadIconFromEXEFile(dir.WidePath("app.exe"), u"OTHER"), nullptr);
        EXPECT_EQ(icons.ReadIconFromEXEFile(dir.WidePath("app.exe"), u"#102"), nullptr);
        // Covers all the reads above: asking a readable module for a null, unknown or unused name
        // gives null and reports nothing.
        EXPECT_TRUE(capture.messages.empty());

        // The written icon file holds the group's images.
        ASSERT_EQ(icons.WriteIconToICOFile(resource.get(), dir.WidePath("app.ico")), 1);
        auto back = icons.ReadIconFromICOFile(dir.WidePath("app.ico"));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->NumImages, 2u);
    }
}

TEST(ModuleIcons, FailuresAndTheirMessages) {
    TempDir dir;
    CIcons icons;
    MessageCapture capture;
    // The text starts with the two letters of an executable but has no headers after them, so the
    // letters alone must not be enough.
    WriteAll(dir.Path("text.exe"), "MZ but nothing else");
    // A file that is no module and a file that does not exist end in the same message, with the
    // path as its second text.
    for (const char* name : {"text.exe", "absent.exe"}) {
        EXPECT_EQ(icons.ReadIconFromEXEFile(dir.WidePath(name), u"MAINICON"), nullptr);
        ASSERT_FALSE(capture.messages.empty());
        EXPECT_EQ(capture.messages.back().first, u"Error when loading a file - Please select a WIN32 DLL or EXE file!");
        EXPECT_EQ(capture.messages.back().second, dir.WidePath(name));
    }
    // Emptied so that the checks below count only the messages of the three modules that follow.
    capture.messages.clear();

    using platform::kResourceGroupIcon;
    using platform::kResourceIcon;
    platform::ResourceName one, group;
    one.id = 1;
    group.id = 7;
    const std::string image = IconImage(16, 16, 4);
    // A group naming an icon the module lacks: null, no message.
    WriteAll(dir.Path("missing.dll"),
             ModuleFile({{kResourceGroupIcon, group, IconGroup({{16, 16, 4, 0, 9}})}, {kResourceIcon, one, image}}));
    // The last number of a group entry is the icon's ID. This group asks for icon 9 while the
    // module holds only icon 1.
    EXPECT_EQ(icons.ReadIconFromEXEFile(dir.WidePath("missing.dll"), u"#7"), nullptr);
    // A group whose entries do not fit in it: null, no message.
    WriteAll(dir.Path("short.dll"),
             ModuleFile({{kResourceGroupIcon, group, IconGroup({{16, 16, 4, 0, 1}}).substr(0, 10)},
                         {kResourceIcon, one, image}}));
    // A group is a 6-byte header and 14 bytes for each entry. Cut to 10 bytes, it still announces
    // one entry but holds only 4 bytes of it.
    EXPECT_EQ(icons.ReadIconFromEXEFile(dir.WidePath("short.dll"), u"#7"), nullptr);
    EXPECT_TRUE(capture.messages.empty());
    // An icon whose data is not an icon image.
    WriteAll(dir.Path("broken.dll"), ModuleFile({{kResourceGroupIcon, group, IconGroup({{16, 16, 4, 0, 1}})},
                                                 {kResourceIcon, one, image.substr(0, 100)}}));
    // A 4-bit image starts with a 40-byte header and 16 colours of 4 bytes, 104 bytes together, so
    // the cut at 100 falls inside its colour table.
    EXPECT_EQ(icons.ReadIconFromEXEFile(dir.WidePath("broken.dll"), u"#7"), nullptr);
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_EQ(capture.messages[0].first, u"Error when transforming to inner format of an icon!");
}

TEST(ModuleIcons, AGroupNamingOneImageManyTimesHasABudget) {
    TempDir dir;
    CIcons icons;
    MessageCapture capture;
    platform::ResourceName one, group;
    one.id = 1;
    group.id = 7;
    const std::string image = IconImage(1024, 1024, 32); // 4 MiB
    for (size_t entries : {2000, 7}) {
        SCOPED_TRACE(entries);
        WriteAll(dir.Path("many.dll"),
                 ModuleFile({{platform::kResourceGroupIcon, group,
                              IconGroup(std::vector<GroupEntry>(entries, GroupEntry{0, 0, 32, 0, 1}))},
                             {platform::kResourceIcon, one, image}}));
        capture.messages.clear();
        auto resource = icons.ReadIconFromEXEFile(dir.WidePath("many.dll"), u"#7");
        if (entries == 7) {
            ASSERT_NE(resource, nullptr);
            EXPECT_EQ(resource->NumImages, 7u);
            EXPECT_TRUE(capture.messages.empty());
        } else {
            EXPECT_EQ(resource, nullptr);
            ASSERT_EQ(capture.messages.size(), 1u);
            EXPECT_EQ(capture.messages[0].first, u"The images of this icon would take more than 64 MiB!");
        }
    }
}

TEST(ModuleIcons, IconFromInstancePicksTheDisplaySize) {
    platform::ModuleHandle module = platform::LoadModuleFromBytes(SampleModule());
    // Stops the test here, because everything below up to FreeModule works on this handle.
    ASSERT_NE(module, nullptr);
    CIcons icons;
    CIcons::IconHandle icon = icons.GetIconFromInstance(module, u"MAINICON");
    // The decoded image is examined while the icon still exists; keep DestroyIcon after these
    // checks.
    const platform::DecodedIcon* decoded = platform::GetIconImage(icon);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->width, platform::kDisplayIconSize);
    EXPECT_EQ(decoded->bitsPerPixel, 8u);
    platform::DestroyIcon(icon);
    EXPECT_EQ(icons.GetIconFromInstance(module, u"NONE"), nullptr);
    EXPECT_EQ(icons.GetIconFromInstance(module, nullptr), nullptr);
    EXPECT_EQ(icons.GetIconFromInstance(nullptr, u"MAINICON"), nullptr);

    const std::vector<platform::ResourceName> groups =
        platform::ListResourceNames(module, platform::kResourceGroupIcon);
    // Named resources come before numbered ones in a resource directory, which fixes the order
    // expected here.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(platform::FormatResourceName(groups[0]), u"MAINICON");
    EXPECT_EQ(platform::FormatResourceName(groups[1]), u"#101");
    platform::FreeModule(module);
}

TEST(ModuleIcons, ChoosesTheNearestSizeThenTheMostColours) {
    // Each entry gives width, height, bits per pixel, a zero and the icon ID. In icon directories
    // a width or height of 0 stands for 256.
    const std::string group =
        IconGroup({{16, 16, 32, 0, 1}, {32, 32, 4, 0, 2}, {32, 32, 32, 0, 3}, {0, 0, 32, 0, 4}, {48, 48, 8, 0, 5}});
    // Both 32-pixel entries beat 16, 48 and 256; of those two, 32 bits per pixel beats 4, so the
    // answer is ID 3 although ID 2 comes first.
    EXPECT_EQ(platform::LookupIconIdFromDirectory(reinterpret_cast<const uint8_t*>(group.data()), group.size()), 3);
    // With 20 bytes only the header and the first entry are there, so ID 1 is the sole candidate,
    // however many entries the header announces.
    EXPECT_EQ(platform::LookupIconIdFromDirectory(reinterpret_cast<const uint8_t*>(group.data()), 6 + 14), 1);
    // Five bytes do not even hold the header; 0 means that no icon was found.
    EXPECT_EQ(platform::LookupIconIdFromDirectory(reinterpret_cast<const uint8_t*>(group.data()), 5), 0);
}

TEST(ModuleIcons, HostileModulesNeverReadOutOfBounds) {
    // Every prefix of the module and single-byte changes all over its headers and resource
    // directory: loading and looking up must fail cleanly or succeed, never read outside the file.
    const std::string good = SampleModule();
    std::vector<std::string> variants;
    // Cuts at each byte of the first 0x400, then at every seventh to keep the number of variants
    // down.
    for (size_t n = 0; n < good.size(); n += (n < 0x400 ? 1 : 7))
        variants.push_back(good.substr(0, n));
    // 0x340 = 832 positions with three values each give 2496 variants. The sample module must be
    // longer than that, since s[at] does no range check.
    for (size_t at = 0; at < 0x200 + 0x140; ++at)
        for (int v : {0x00, 0x80, 0xFF}) {
            std::string s = good;
            s[at] = static_cast<char>(v);
            variants.push_back(s);
        }
    CIcons icons;
    for (const std::string& bytes : variants) {
        platform::ModuleHandle module = platform::LoadModuleFromBytes(bytes);
        // Refusing a damaged module is a valid outcome, and there is then nothing to look up or
        // free.
        if (!module)
            continue;
        for (const platform::ResourceName& name : platform::ListResourceNames(module, platform::kResourceGroupIcon)) {
            const std::u16string text = platform::FormatResourceName(name);
            // The result is not compared with anything, and it may be null. The loop proves its
            // point by running through; a small read outside the buffer shows reliably only under
            // a memory checker such as AddressSanitizer.
            platform::DestroyIcon(icons.GetIconFromInstance(module, text.c_str()));
        }
        // Looked up even when the damaged directory no longer lists that name, so the search by
        // name runs on each module that loads.
        platform::DestroyIcon(icons.GetIconFromInstance(module, u"MAINICON"));
        platform::FreeModule(module);
    }
}

} // namespace
