// Saving the string documents as files and copying them into the family document.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>

#include "platform/Files.h"
#include "support/ToolRunner.h"
#include "table/TableFixtures.h"

namespace {

using namespace partfam::test;

// Gives the running test an empty folder of its own below the build directory, so files from an
// earlier run cannot be counted. The name comes from the current test's information, which exists
// only while a test runs.
std::string TestFolder() {
    const std::string dir =
        std::string(PARTFAM_BINARY_DIR) + "/strings-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    return dir;
}

// Sorted, because readdir promises no order and the tests compare whole lists. Names that begin
// with a dot are left out, and a folder that cannot be opened gives an empty list.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string.
std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string LittleEndian(const std::u16string& text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// The second FamilyStrings element, inside Extra, is there for the copy test, which must remove
// nested ones too. The file name is escaped because it goes into an attribute.
std::u16string FamilyWithStringsLink(const std::string& fullFileName) {
    return u"<Family InternalName=\"fam\"><FamilyStrings><File FullFileName=\"" +
           Escape(partfam::ToUtf16(fullFileName)) +
           u"\"/></FamilyStrings><FamilyTable><Columns/><Rows/></FamilyTable>"
           u"<Extra><FamilyStrings/></Extra></Family>";
}

const char16_t kEnglish[] = u"<S xml:lang=\"en-US\"><DisplayName>Screws</DisplayName></S>";
const char16_t kGerman[] = u"<S xml:lang=\"de-DE\"><DisplayName>Schrauben \u00e4</DisplayName></S>";

std::u16string XmlOf(const XMLParser& document) {
    std::u16string xml;
    document.GetXml(xml);
    return xml;
}

// Only the folder of the linked file name is used. The files take their names from the language in
// upper case, so de-DE becomes FamilyStrings.DE-DE.xml.
TEST(FamilyStringsFiles, EachLanguageIsSavedAsUtf16InTheFolderOfTheLink) {
    const std::string dir = TestFolder();
    auto family = Open(FamilyWithStringsLink(dir + "/ignored-name.xml"), nullptr, {kEnglish, kGerman});
    ASSERT_TRUE(family->SaveFamilyStringsXMLs());
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"FamilyStrings.DE-DE.xml", "FamilyStrings.EN-US.xml"}));
    XMLParser german;
    ASSERT_TRUE(family->GetStringsFamilyXML(1, german));
    EXPECT_EQ(Bytes(dir + "/FamilyStrings.DE-DE.xml"), LittleEndian(XmlOf(german)))
        << "the text as held in memory, little-endian, without byte-order mark";

    // A second save replaces the files whole.
    family->SetDisplayName(u"Bolts");
    // The german handle was taken before the name changed, yet it has to show the new text,
    // because it refers to the document the family holds and not to a copy.
    ASSERT_TRUE(family->SaveFamilyStringsXMLs());
    EXPECT_EQ(Bytes(dir + "/FamilyStrings.DE-DE.xml"), LittleEndian(XmlOf(german)));
    EXPECT_EQ(FilesIn(dir).size(), 2u) << "no temporary file is left behind";

    // The sub folder does not exist, but with no documents to save it is not needed, and the save
    // counts as a success.
    auto none = Open(FamilyWithStringsLink(dir + "/sub/x.xml"));
    EXPECT_TRUE(none->SaveFamilyStringsXMLs()) << "no string documents: nothing to write";
}

// The saved files carry neither byte-order mark nor, usually, a declaration; both readers must
// still see UTF-16 in them.
TEST(FamilyStringsFiles, SavedFilesReadBackAsTheSameStrings) {
    const std::string dir = TestFolder();
    const std::u16string declared = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
                                    u"<S xml:lang=\"fr-FR\"><DisplayName>Vis \u00e9</DisplayName></S>";
    // U+1F529 lies outside the 16-bit range and is stored as two units, D83D and DD29, so this
    // text shows whether pairs survive the way to disk and back.
    const std::u16string emoji = u"<S xml:lang=\"ja-JP\"><DisplayName>\u30cd\u30b8 \U0001F529</DisplayName></S>";
    auto family = Open(FamilyWithStringsLink(dir + "/x.xml"), nullptr, {kGerman, declared, emoji});
    ASSERT_TRUE(family->SaveFamilyStringsXMLs());
    for (int i = 0; i < family->GetFamStringsCount(); ++i) {
        XMLParser held, loaded;
        ASSERT_TRUE(family->GetStringsFamilyXML(i, held));
        std::string language = partfam::ToUtf8(family->GetLanguages()[i]);
        // The saved file names use the upper-case language, while GetLanguages may give it as
        // written in the document.
        std::transform(language.begin(), language.end(), language.begin(), ::toupper);
        const std::string file = dir + "/FamilyStrings." + language + ".xml";
        ASSERT_TRUE(loaded.LoadXmlDocument(file)) << file;
        EXPECT_EQ(XmlOf(loaded), XmlOf(held)) << file;
    }

    // The second half needs the command-line tool. Without it the test ends as skipped here, after
    // the checks on the library's own reader have run.
    const std::string cli = ToolPath();
    if (cli.empty())
        GTEST_SKIP() << "PARTFAM_CLI names no tool";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the tool opens it.
    std::ofstream(dir + "/family.xml", std::ios::binary)
        << "<Family InternalName=\"fam\"><FamilyTable><Columns/><Rows/></FamilyTable></Family>";
    for (const auto& [language, name] :
         {std::pair{"DE-DE", "Schrauben \xC3\xA4"}, std::pair{"JA-JP", "\xE3\x83\x8D\xE3\x82\xB8 \xF0\x9F\x94\xA9"}}) {
        const ToolRun run =
            RunTool(cli, {"info", dir + "/family.xml", "--strings", dir + "/FamilyStrings." + language + ".xml"}, dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(name), std::string::npos) << run.out;
    }
}

TEST(FamilyStringsFiles, RefusedSavesWriteNothing) {
    const std::string dir = TestFolder();
    struct Case {
        std::u16string family;
        std::vector<std::u16string> strings;
    };
    const Case cases[] = {
        {u"<Family><FamilyTable/></Family>", {kEnglish}},
        {u"<Family><FamilyStrings><File FullFileName=\"\"/></FamilyStrings></Family>", {kEnglish}},
        {u"<Family><FamilyStrings><File FullFileName=\"no-folder.xml\"/></FamilyStrings></Family>", {kEnglish}},
        // A language code is no path: it must not lead the file out of the folder.
        {FamilyWithStringsLink(dir + "/x.xml"), {kEnglish, u"<S xml:lang=\"/../../escaped\"/>"}},
        {FamilyWithStringsLink(dir + "/x.xml"), {kEnglish, u"<S xml:lang=\"a\\b\"/>"}},
    };
    // In the last two cases the English document comes first and is valid. The folder must still
    // be empty, so the language codes have to be checked before the first file is written.
    for (const Case& c : cases) {
        auto family = Open(c.family, nullptr, c.strings);
        EXPECT_FALSE(family->SaveFamilyStringsXMLs()) << partfam::ToUtf8(c.family);
        EXPECT_TRUE(FilesIn(dir).empty());
    }
    EXPECT_FALSE(partfam::platform::FileExists(dir + "/../../escaped.xml"));
}

// One target cannot be replaced, so the save must return false. No order of writing is assumed:
// the English file may be old or new, but never a mixture or cut short.
TEST(FamilyStringsFiles, ASaveThatFailsPartWayReportsFailureAndBreaksNoFile) {
    const std::string dir = TestFolder();
    const std::string oldEnglish = "old English file";
    std::ofstream(dir + "/FamilyStrings.EN-US.xml", std::ios::binary) << oldEnglish;
    // A folder where the German file belongs: that file cannot be renamed into place.
    ::mkdir((dir + "/FamilyStrings.DE-DE.xml").c_str(), 0755);
    auto family = Open(FamilyWithStringsLink(dir + "/x.xml"), nullptr, {kEnglish, kGerman});
    EXPECT_FALSE(family->SaveFamilyStringsXMLs());
    XMLParser english;
    ASSERT_TRUE(family->GetStringsFamilyXML(0, english));
    const std::string englishNow = Bytes(dir + "/FamilyStrings.EN-US.xml");
    EXPECT_TRUE(englishNow == oldEnglish || englishNow == LittleEndian(XmlOf(english)))
        << "either the old file or the whole new one";
    // The German entry is the folder made above. A temporary file left over from the failed rename
    // would appear here as a third name.
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"FamilyStrings.DE-DE.xml", "FamilyStrings.EN-US.xml"}));
}

// The copy is the family document with its FamilyStrings elements taken out and the root of each
// string document added at the end, in index order.
TEST(FamilyStringsFiles, TheCopyCarriesEveryStringRootAndNoLink) {
    auto family = Open(FamilyWithStringsLink("/tmp/x.xml"), nullptr, {kEnglish, kGerman});
    XMLParser english, german;
    ASSERT_TRUE(family->GetStringsFamilyXML(0, english));
    ASSERT_TRUE(family->GetStringsFamilyXML(1, german));
    // Equal XML would not reveal a write that put the same text back, so the revision numbers are
    // compared as well.
    const uint64_t revisions[] = {english.GetRevision(), german.GetRevision()};
    const std::u16string familyBefore = XmlOf(family->GetFamilyXML());

    XMLParser copy;
    ASSERT_TRUE(family->GetFamilyXMLCopyWithStrings(copy));
    XMLNode root = copy.GetRootNode();
    XMLNodeArray children, found;
    root.GetChildNodes(children);
    ASSERT_GE(children.GetSize(), 2);
    // The string roots are the last two children of the copy's root, English before German as they
    // were passed in.
    XMLNode tail[] = {children[children.GetSize() - 2], children[children.GetSize() - 1]};
    std::u16string language;
    EXPECT_TRUE(tail[0].GetProperty(u"xml:lang", language));
    EXPECT_EQ(language, u"en-US");
    EXPECT_TRUE(tail[1].GetProperty(u"xml:lang", language));
    EXPECT_EQ(language, u"de-DE");
    std::u16string text;
    tail[1].GetNodeText(text);
    EXPECT_EQ(text, u"Schrauben \u00e4");
    EXPECT_TRUE(root.SelectChildNodes(u"//FamilyStrings", found));
    EXPECT_EQ(found.GetSize(), 0) << "every FamilyStrings element goes, nested ones too";

    // The family's own documents are read, never touched: the string indexes stay valid.
    EXPECT_EQ(XmlOf(family->GetFamilyXML()), familyBefore);
    EXPECT_EQ(english.GetRevision(), revisions[0]);
    EXPECT_EQ(german.GetRevision(), revisions[1]);
    // Writing to the copy must not reach the German document, which shows that its nodes were
    // duplicated and not shared.
    tail[1].SetNodeText(u"changed in the copy");
    EXPECT_EQ(XmlOf(german).find(u"changed"), std::u16string::npos);

    // A family without a document has nothing to copy and says so by returning false.
    CEncapFamily empty(new CountingProvider, false);
    EXPECT_FALSE(empty.GetFamilyXMLCopyWithStrings(copy));
}

} // namespace
